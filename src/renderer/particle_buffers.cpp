#include "renderer/particle_buffers.h"

#include <algorithm>
#include <limits>

int32_t particleCapacityFor(int64_t requested, uint64_t maxStorageBufferRange)
{
    const uint64_t fitting =
        std::min<uint64_t>(maxStorageBufferRange / kParticleStateBytes, uint64_t(std::numeric_limits<int32_t>::max()));
    return int32_t(std::clamp<int64_t>(requested, 0, int64_t(fitting)));
}
