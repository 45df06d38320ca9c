// The GPU-only allocator's pool as the programs that place geometry in it see it. Each frame every geometry
// takes its words after those of the geometries placed before it; nothing travels back to the CPU.
#ifndef GEOMETRY_POOL_GLSL
#define GEOMETRY_POOL_GLSL

#include <shaders/geometry_information.glsl>

buffer GPUOnlyMemoryAllocatorInfoBuffer
{
    uint allocatorUsedWords;
    uint allocatorAllocations;
    uint allocatorPoolWords;
    uint allocatorReserved;
};

// Places the record's attribute slots (vertex count x stride words each) and, with indices, its surfaces'
// triangles one after another. A geometry that does not fit is emptied, with no vertices and no triangles, so
// that no pass reads or writes past the pool. Run by one invocation at a time.
bool geometryPoolReserve(inout GeometryRecord record, bool withIndices)
{
    uint start = min(allocatorUsedWords, allocatorPoolWords);
    uint room = allocatorPoolWords - start;
    // Every step is checked against the room left, so that no product or sum wraps.
    bool fits = record.vertexCount <= room;
    uint needed = 0u;
    for (int slot = 0; slot < GEOMETRY_SLOT_COUNT && fits; slot++)
    {
        uint stride = record.slots[slot].y;
        fits = stride == 0u || record.vertexCount <= (room - needed) / stride;
        needed += fits ? record.vertexCount * stride : 0u;
    }
    uint surfaces = min(record.surfaceCount, uint(GEOMETRY_MAX_SURFACES));
    uint indexWords = 0u;
    for (uint s = 0u; s < surfaces && withIndices && fits; s++)
    {
        fits = record.triangleCounts[s] <= (room - needed - indexWords) / 3u;
        indexWords += fits ? record.triangleCounts[s] * 3u : 0u;
    }
    if (!fits)
    {
        record.vertexCount = 0u;
        for (int s = 0; s < GEOMETRY_MAX_SURFACES; s++)
            record.triangleCounts[s] = 0u;
        record.meshPoolBytes = 0u;
        record.totalPoolBytes = start * 4u;
        return false;
    }
    uint offset = start;
    for (int slot = 0; slot < GEOMETRY_SLOT_COUNT; slot++)
    {
        uint stride = record.slots[slot].y;
        record.slots[slot].x = stride == 0u ? 0u : offset;
        offset += record.vertexCount * stride;
    }
    if (withIndices)
    {
        record.indexBase = offset;
        record.indexInPool = 1u;
        offset += indexWords;
    }
    allocatorUsedWords = offset;
    allocatorAllocations += 1u;
    record.meshPoolBytes = (offset - start) * 4u;
    record.totalPoolBytes = offset * 4u;
    return true;
}

#endif
