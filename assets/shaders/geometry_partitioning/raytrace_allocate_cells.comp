#version 460
// Gives every cell that the count pass marked its run of face-list nodes: {capacity, filled, faces...}. One
// thread per brick of 4 x 4 x 4 cells (the 16 x 16 x 128 groups reach 64 x 64 x 128 bricks; the upper half in z
// has nothing to do), so that empty bricks cost one marker read. A brick whose runs do not fit the list stays
// empty.
#define RT_GRID_MARKERS
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(local_size_x = 4, local_size_y = 4, local_size_z = 1) in;
void mainAllocateMemoryForCells()
{
	ivec3 brick = ivec3(gl_GlobalInvocationID);
	if (brick.z >= RT_GRID_CELLS / 4 || !rt_brick_marked(s_grid_marker, brick * 4))
		return;
	// One allocation per brick: the runs of its cells lie one after another.
	uint need = 0u;
	for (int i = 0; i < 64; i++)
	{
		ivec3 cell = brick * 4 + ivec3(i & 3, (i >> 2) & 3, i >> 4);
		uint count = rt_cell_marked(s_grid_marker, cell) ? faces_linked_list_tails[rt_cell_index(cell)] : 0u;
		need += count > 0u ? count + 2u : 0u;
	}
	if (need == 0u)
		return;
	uint start = atomicAdd(faces_linked_list[0], need);
	bool fits = start + need <= min(bbox_words[RT_BBOX_NODE_LIMIT], rt_node_capacity());
	for (int i = 0; i < 64; i++)
	{
		ivec3 cell = brick * 4 + ivec3(i & 3, (i >> 2) & 3, i >> 4);
		if (!rt_cell_marked(s_grid_marker, cell))
			continue;
		uint index = rt_cell_index(cell);
		uint count = faces_linked_list_tails[index];
		if (count == 0u)
			continue;
		if (!fits)
		{
			faces_linked_list_tails[index] = 0u;
			continue;
		}
		uint run = 1u + start;
		faces_linked_list[run] = count;
		faces_linked_list[run + 1u] = 0u;
		faces_linked_list_tails[index] = run;
		start += count + 2u;
	}
}
