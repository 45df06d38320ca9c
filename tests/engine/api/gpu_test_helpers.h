#pragma once
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_compute.h"

#include <cstring>
#include <vector>

// Copies the first size bytes of a buffer into a mapped one and waits for the GPU.
inline std::vector<uint8_t> readBack(GpuBufferHandle* buffer, uint64_t size)
{
    GpuBufferHandle* staging = gpubufferCreateStaging("test:readback", size);
    RenderContext ctx;
    BeginRenderTransfer(ctx);
    gpubufferCopyRange(ctx, buffer, size, staging);
    EndRenderFlush(ctx);
    std::vector<uint8_t> bytes(size);
    memcpy(bytes.data(), gpubufferLookup(staging->id).mapped, size);
    gpubufferRelease(staging);
    return bytes;
}

inline std::vector<uint8_t> pattern(uint64_t size, uint8_t seed)
{
    std::vector<uint8_t> bytes(size);
    for (uint64_t i = 0; i < size; i++)
        bytes[i] = uint8_t(i * 7 + seed + i / 251);
    return bytes;
}
