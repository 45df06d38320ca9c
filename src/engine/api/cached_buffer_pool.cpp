/*
 * Hands out equally sized GPU-only buffers for exclusive use, taking the first idle pool entry and
 * growing the pool by one when none is idle.
 */
#include "engine/api/cached_buffer_pool.h"

#include <fmt/format.h>

std::vector<CachedBufferEntry> cachedBufferPool;

GpuBufferHandle* cachedBufferAcquire()
{
    for (CachedBufferEntry& entry : cachedBufferPool)
        if (!entry.inUse && entry.buffer->size == kCachedBufferBytes)
        {
            entry.inUse = 1;
            return entry.buffer;
        }
    GpuBufferHandle* buffer =
        gpubufferCreateGPUOnly(fmt::format("CachedBuffer {0}", cachedBufferPool.size()), kCachedBufferBytes);
    // Enters the pool already in use, so the next acquire passes over it.
    cachedBufferPool.push_back({buffer, 1});
    return buffer;
}

void cachedBufferRelease(const GpuBufferHandle* buffer)
{
    for (CachedBufferEntry& entry : cachedBufferPool)
        if (entry.buffer == buffer)
            entry.inUse = 0;
}
