#include "engine/api/gpu_capacities.h"

#include "core/log.h"

#include <algorithm>

GpuCapacities gpuCapacities;

void gpuCapacitiesClamp(GpuCapacities& capacities, uint64_t maxStorageBufferRange, uint64_t maxMemoryAllocationSize)
{
    struct Entry
    {
        const char* name;
        uint64_t* bytes;
        bool storage;
    };
    const Entry entries[] = {
        {"internal staging buffer", &capacities.internalStagingBytes, false},
        {"GPU-only allocator pool", &capacities.allocatorPoolBytes, true},
        {"constant ring buffer", &capacities.constRingBytes, false},
        {"indirect ring buffer", &capacities.indirectRingBytes, true},
        {"storage ring buffer", &capacities.storageRingBytes, true},
        {"staging ring buffer", &capacities.stagingRingBytes, false},
    };
    for (const Entry& e : entries)
    {
        uint64_t limit = maxMemoryAllocationSize;
        if (e.storage)
            limit = std::min(limit, maxStorageBufferRange);
        if (*e.bytes > limit)
        {
            LOG_WARN("gpuCapacitiesClamp", __LINE__, "%s: %llu bytes exceed the device limit, clamped to %llu", e.name,
                     (unsigned long long)*e.bytes, (unsigned long long)limit);
            *e.bytes = limit;
        }
    }
}
