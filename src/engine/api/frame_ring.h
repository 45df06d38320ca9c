#pragma once
#include "engine/api/gpu_buffer.h"

#include <cstdint>

// Per-frame ring: one buffer per frame slot, handed out in 256-byte-aligned ranges from a running offset.
struct FrameRingBuffer
{
    GpuBufferHandle* buffers[3] = {nullptr, nullptr, nullptr};
    uint32_t index = 0;
    uint32_t count = 3;
    uint32_t offset = 0;

    GpuBufferHandle* current() const { return buffers[index]; }
    uint64_t capacity() const { return current() ? current()->size : 0; }
};

extern FrameRingBuffer constRing;
extern FrameRingBuffer indirectRing;
extern FrameRingBuffer storageRing;
extern FrameRingBuffer stagingRing;

// Makes the four rings; start-up calls it once the frame slots exist.
void gpubufferCreateFrameRings();
void gpubufferCreateConstRing();
void gpubufferCreateIndirectRing();

// Each returns {current buffer, size, offset}; a request the current buffer has no room for returns a range
// without buffer, after a log line, and consumes nothing.
BufferRange gpubufferAllocConst(const void* data, uint32_t size);
BufferRange gpubufferAllocIndirect(uint32_t size);
BufferRange gpubufferAllocStaging(const void* data, uint32_t size);
// A copy of a small block in the frame's indirect ring, which shaders may read as a storage block: for per-draw
// parameters that a program's loops or branches depend on, which lavapipe would otherwise compile the program
// again for, and keep, whenever they change.
BufferRange gpubufferAllocStorageCopy(const void* data, uint32_t size);

// The frame's CPU scratch memory (`frameScratchArea`): 64,000,000 bytes handed out from a running offset that
// the start of every frame rewinds. A copy placed there stays valid until the end of the frame, long enough for
// temp-data bindings built early in the frame and bound later. Null, after a log line, when the frame has used
// it up.
constexpr uint64_t kFrameScratchBytes = 64000000;
void* frameScratchArea(const void* data, uint32_t size);

// Every ring rewinds and moves to the buffer of the next frame slot; so does the scratch area.
void gpubufferAdvanceFrameRings();
