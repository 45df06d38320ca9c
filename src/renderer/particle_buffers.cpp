#include "renderer/particle_buffers.h"

#include "engine/api/gpu_prefix_scan.h"

#include <algorithm>

int32_t particleCapacityFor(int64_t requested, uint64_t maxStorageBufferRange)
{
    // The scan that ranks the free slots of a step takes at most its largest count (below the largest int32).
    const uint64_t fitting = std::min<uint64_t>(maxStorageBufferRange / kParticleStateBytes, GpuPrefixScan::kMaxCount);
    return int32_t(std::clamp<int64_t>(requested, 0, int64_t(fitting)));
}
