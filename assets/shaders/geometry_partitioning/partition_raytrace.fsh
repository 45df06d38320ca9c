#version 460
// One fragment per column of grid cells that a face covers. The counting pass
// (PARTITION_RAYTRACE_COUNTING_PASS) counts the face in each cell of the column it touches and marks those
// cells and their bricks; the insert pass writes the face into the runs that the allocation gave the cells.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(location = 0) in vec3 partitionGrid;
layout(location = 1) flat in uint partitionFace;
layout(location = 2) flat in uint partitionAxis;
layout(location = 3) flat in vec4 partitionPixelBox;
layout(location = 4) flat in vec3 partitionDepth;

#ifdef PARTITION_RAYTRACE_COUNTING_PASS
layout(r32ui) uniform uimage3D imGridMarkers0;
layout(r32ui) uniform uimage3D imGridMarkers2;
#endif

ivec3 fromAxisLast(ivec3 c, uint axis) { return axis == 0u ? c.zxy : (axis == 1u ? c.yzx : c); }

void main()
{
    vec2 xy = partitionGrid.xy;
    if (any(lessThan(xy, partitionPixelBox.xy)) || any(greaterThan(xy, partitionPixelBox.zw)))
        return;
    int first = int(floor(max(partitionGrid.z - partitionDepth.z, partitionDepth.x)));
    int last = int(floor(min(partitionGrid.z + partitionDepth.z, partitionDepth.y)));
    for (int d = first; d <= last && d < first + 4; d++)
    {
        ivec3 cell = fromAxisLast(ivec3(ivec2(floor(xy)), d), partitionAxis);
        if (!rt_cell_inside(cell))
            continue;
        uint index = rt_cell_index(cell);
#ifdef PARTITION_RAYTRACE_COUNTING_PASS
        atomicAdd(faces_linked_list_tails[index], 1u);
        imageAtomicOr(imGridMarkers0, rt_marker_texel(cell), rt_marker_bit(cell));
        ivec3 brick = rt_brick_of(cell);
        imageAtomicOr(imGridMarkers2, rt_marker_texel(brick), rt_marker_bit(brick));
#else
        uint run = rt_cell_run(index);
        if (run == 0u)
            continue;
        uint slot = atomicAdd(faces_linked_list[run + 1u], 1u);
        if (slot < faces_linked_list[run])
            faces_linked_list[run + 2u + slot] = partitionFace;
#endif
    }
}
