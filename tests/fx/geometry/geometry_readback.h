#pragma once
// Reads a geometry back from the GPU as the frame left it: its record and, for storage in the GPU-only pool,
// its attributes and triangles at the places the record gives. Waits for the GPU.
#include "engine/api/gpu_only_allocator.h"
#include "engine/api/gpu_test_helpers.h"
#include "scene/geometry_information.h"

#include <array>
#include <cstring>
#include <vector>

struct GeometryReadback
{
    GeometryRecord record;
    std::vector<uint32_t> pool;                   // the pool up to the end of this geometry's storage
    std::vector<std::vector<uint32_t>> triangles; // three indices a triangle, per surface

    uint32_t vertexCount() const { return record.vertexCount; }
    uint32_t mask() const { return record.attributeMask; }
    uint32_t triangleCount(uint32_t surface) const { return record.triangleCounts[surface]; }
    bool has(uint32_t slot) const { return (mask() >> slot) & 1; }
    // Component k of the vertex's attribute slot.
    float value(uint32_t slot, uint32_t vertex, uint32_t k) const
    {
        const uint32_t at = record.slots[slot][0] + vertex * record.slots[slot][1] + k;
        float f = 0;
        memcpy(&f, &pool.at(at), 4);
        return f;
    }
    std::array<float, 3> vec3(uint32_t slot, uint32_t vertex) const
    {
        return {value(slot, vertex, 0), value(slot, vertex, 1), value(slot, vertex, 2)};
    }
};

// For a geometry of the pool; triangles kept in a source's own index buffers come from their CPU copies.
inline GeometryReadback readGeometry(const GeometryInformation* geometry)
{
    GeometryReadback out;
    const std::vector<uint8_t> record = readBack(geometry->gpuRecord, kGeometryRecordBytes);
    memcpy(&out.record, record.data(), sizeof(out.record));
    const uint32_t used = out.record.totalPoolBytes;
    if (used > 0)
    {
        const std::vector<uint8_t> pool = readBack(GPUOnlyMemoryAllocator::data, used);
        out.pool.resize(used / 4);
        memcpy(out.pool.data(), pool.data(), used);
    }
    uint32_t first = out.record.indexBase;
    for (uint32_t s = 0; s < std::min<uint32_t>(out.record.surfaceCount, kGeometryMaxSurfaces); ++s)
    {
        const uint32_t count = out.triangleCount(s) * 3;
        std::vector<uint32_t>& indices = out.triangles.emplace_back(count);
        if (out.record.indexInPool != 0)
        {
            for (uint32_t i = 0; i < count; ++i)
                indices[i] = out.pool.at(first + i);
            first += count;
        }
        else if (const GpuBufferHandle* buffer = geometry->surfaces[s]->indexBuffer; buffer && buffer->shadow && count)
            memcpy(indices.data(), buffer->shadow.get(), std::min<uint64_t>(count * 4ull, buffer->size));
    }
    return out;
}
