/*
 * Fits the configured buffer sizes to one device's limits by editing the caller's struct in place.
 * A local table pairs pointers to the size fields with the limit that applies and, for two of
 * them, an element count. One loop then tests, scales, logs and overwrites them.
 */
#include "engine/api/gpu_capacities.h"

#include "core/log.h"

#include <algorithm>
#include <fmt/format.h>
#include <string>

GpuCapacities gpuCapacities;

void gpuCapacitiesClamp(GpuCapacities& capacities, uint64_t maxStorageBufferRange, uint64_t maxMemoryAllocationSize)
{
    capacities.storageBufferRange = maxStorageBufferRange;
    struct Entry
    {
        const char* name;
        uint64_t* bytes;
        bool storage;
        // Null for sizes that have no element count tied to them.
        uint64_t* scaledCount = nullptr;
    };
    const Entry entries[] = {
        {"internal staging buffer", &capacities.internalStagingBytes, false},
        {"GPU-only allocator pool", &capacities.allocatorPoolBytes, true},
        {"constant ring buffer", &capacities.constRingBytes, false},
        {"indirect ring buffer", &capacities.indirectRingBytes, true},
        {"storage ring buffer", &capacities.storageRingBytes, true},
        {"staging ring buffer", &capacities.stagingRingBytes, false},
        {"storage buffer range", &capacities.storageRangeBytes, true},
        {"GeometryRaytrace", &capacities.partitionGeometryBytes, true, &capacities.partitionVertexLimit},
        {"GeometryIndicesList", &capacities.partitionFaceListBytes, true, &capacities.partitionNodeLimit},
    };
    for (const Entry& e : entries)
    {
        uint64_t limit = maxMemoryAllocationSize;
        if (e.storage)
            limit = std::min(limit, maxStorageBufferRange);
        // A size equal to the limit passes, so a second call with the same limits changes and logs
        // nothing.
        if (*e.bytes <= limit)
            continue;
        const double kept = double(limit) / double(*e.bytes);
        std::string scaled;
        if (e.scaledCount)
        {
            // Needs the old byte size, so it runs before the size is overwritten. Multiplying
            // first keeps the integer ratio from truncating to 0: with a limit of 134217728,
            // 30000000 vertices in 320000000 bytes become 12582912.
            const uint64_t count = *e.scaledCount * limit / *e.bytes;
            scaled = fmt::format(", its limit {0} scaled to {1}", *e.scaledCount, count);
            *e.scaledCount = count;
        }
        LOG_WARN("gpuCapacitiesClamp", __LINE__,
                 "%s: %llu bytes exceed the device limit, clamped to %llu (%.1f%% kept%s)", e.name,
                 (unsigned long long)*e.bytes, (unsigned long long)limit, kept * 100.0, scaled.c_str());
        *e.bytes = limit;
    }
}
