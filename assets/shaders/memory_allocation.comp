#version 460
// Hands out space of the GPU-only pool to one geometry: every attribute the record describes gets
// vertexCount x stride words from the running counter. A geometry that does not fit gets nothing and its
// vertex count is set to 0, so that no pass reads or writes past the pool.

#include <shaders/geometry_information.glsl>

layout(local_size_x = 1) in;

buffer GeometryInformationBuffer
{
    GeometryRecord geometryRecord;
};

buffer GPUOnlyMemoryAllocatorInfoBuffer
{
    uint allocatorUsedWords;
    uint allocatorAllocations;
    uint allocatorPoolWords;
    uint allocatorReserved;
};

#if defined(GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE)
void GPU_MEMORY_ALLOCATION_MAIN_ALLOCATE()
{
    uint vertexCount = geometryRecord.vertexCount;
    uint start = min(allocatorUsedWords, allocatorPoolWords);
    // A vertex count beyond the pool cannot fit; it would also overflow the products below.
    uint needed = 0xFFFFFFFFu;
    if (vertexCount <= allocatorPoolWords)
    {
        needed = 0u;
        for (int slot = 0; slot < GEOMETRY_SLOT_COUNT; slot++)
            needed += vertexCount * geometryRecord.slots[slot].y;
    }
    if (needed > allocatorPoolWords - start)
    {
        geometryRecord.vertexCount = 0u;
        geometryRecord.meshPoolBytes = 0u;
        geometryRecord.totalPoolBytes = start * 4u;
        return;
    }
    uint offset = start;
    for (int slot = 0; slot < GEOMETRY_SLOT_COUNT; slot++)
    {
        uint stride = geometryRecord.slots[slot].y;
        geometryRecord.slots[slot].x = stride == 0u ? 0u : offset;
        offset += vertexCount * stride;
    }
    allocatorUsedWords = offset;
    allocatorAllocations += 1u;
    geometryRecord.meshPoolBytes = needed * 4u;
    geometryRecord.totalPoolBytes = offset * 4u;
}
#endif
