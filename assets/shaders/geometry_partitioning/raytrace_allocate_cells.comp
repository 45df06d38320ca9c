#version 460
// Gives every cell that the count pass marked its run of face-list nodes: {capacity, filled, faces...}. One
// thread per cell; a cell whose run does not fit the list stays empty.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

uniform usampler3D s_grid_marker;

layout(local_size_x = 16, local_size_y = 16, local_size_z = 2) in;
void mainAllocateMemoryForCells()
{
	ivec3 cell = ivec3(gl_GlobalInvocationID);
	if (!rt_cell_inside(cell) || !rt_brick_marked(s_grid_marker, cell) || !rt_cell_marked(s_grid_marker, cell))
		return;
	uint index = rt_cell_index(cell);
	uint count = faces_linked_list_tails[index];
	if (count == 0u)
		return;
	uint start = atomicAdd(faces_linked_list[0], count + 2u);
	if (start + count + 2u > min(bbox_words[RT_BBOX_NODE_LIMIT], rt_node_capacity()))
	{
		faces_linked_list_tails[index] = 0u;
		return;
	}
	uint run = 1u + start;
	faces_linked_list[run] = count;
	faces_linked_list[run + 1u] = 0u;
	faces_linked_list_tails[index] = run;
}
