#pragma once
#include "engine/api/gpu_buffer.h"

#include <cstdint>
#include <vector>

// Large scratch storage buffers shared between users. The pool never shrinks; its buffers live for the run.
struct CachedBufferEntry
{
    GpuBufferHandle* buffer = nullptr;
    uint8_t inUse = 0;
};
extern std::vector<CachedBufferEntry> cachedBufferPool;

// 16 MiB plus a 16-byte header.
constexpr uint64_t kCachedBufferBytes = 0x1000010;

// A free pooled buffer, held exclusively by the caller until it releases it.
GpuBufferHandle* cachedBufferAcquire();
// Frees the entry that holds the buffer; a buffer the pool does not hold is left alone.
void cachedBufferRelease(const GpuBufferHandle* buffer);
