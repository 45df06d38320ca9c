#version 460
// Hands out space of the GPU-only pool to one geometry: its vertices and the triangles its record counts.

#include <shaders/geometry_pool.glsl>

layout(local_size_x = 1) in;

buffer GeometryInformationBuffer
{
    GeometryRecord geometryRecord;
};

#if defined(GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE)
void GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE()
{
    geometryPoolReserve(geometryRecord, true);
}
#endif
