/*
 * Hands out short-lived memory for one frame: ranges from rings of three GPU buffers each, and CPU
 * copies from a scratch block. A request advances the running offset of the ring's current buffer;
 * gpubufferAdvanceFrameRings rewinds everything and switches the rings to their next buffer.
 * gpubufferCreateFrameRings has to run first, as a ring without buffers has no capacity. Nothing
 * here waits for the GPU, so the frame that last used a slot must be finished before its buffers
 * are handed out again.
 */
#include "engine/api/frame_ring.h"

#include "core/log.h"
#include "engine/api/gpu_capacities.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <memory>

FrameRingBuffer constRing;
FrameRingBuffer indirectRing;
FrameRingBuffer storageRing;
FrameRingBuffer stagingRing;

namespace
{
constexpr uint64_t kRangeAlignment = 256;

// Works because 256 is a power of two: 100 gives 256, 256 stays, 257 gives 512, 0 stays 0.
uint64_t aligned(uint64_t size) { return (size + kRangeAlignment - 1) & ~(kRangeAlignment - 1); }

void resetRing(FrameRingBuffer& ring)
{
    ring.count = 3;
    ring.index = 0;
    ring.offset = 0;
}

// The constant and indirect rings build their handles directly: no shadow, not cleared.
void createPresetRing(FrameRingBuffer& ring, const char* name, uint64_t size,
                      GpuBufferRecord (*preset)(const GpuBufferHandle&))
{
    resetRing(ring);
    for (uint32_t i = 0; i < 3; i++)
    {
        GpuBufferHandle* handle = new GpuBufferHandle();
        // The size has to be set first: the preset reads it from the handle.
        handle->size = size;
        gpubufferRegister(*handle, preset(*handle), fmt::format(fmt::runtime(name), i));
        ring.buffers[i] = handle;
    }
}

// The one place a ring checks its room.
bool take(FrameRingBuffer& ring, const char* label, uint32_t size, BufferRange& range)
{
    // The sum is 64-bit so that it cannot wrap, and it takes the size before rounding, so a range
    // may end exactly at the capacity.
    if (uint64_t(ring.offset) + size > ring.capacity())
    {
        LOG_ERROR(label, __LINE__, "ring buffer full: %u bytes asked at offset %u of %llu", size, ring.offset,
                  (unsigned long long)ring.capacity());
        return false;
    }
    range = {ring.current(), size, int32_t(ring.offset)};
    // The clamp keeps the offset within the buffer: at capacity 1000, 200 bytes at 768 would round
    // up to 1024, so the offset becomes 1000 and the ring is full.
    ring.offset = uint32_t(std::min<uint64_t>(ring.offset + aligned(size), ring.capacity()));
    return true;
}
} // namespace

void gpubufferCreateConstRing()
{
    createPresetRing(constRing, "ConstBuffer {0}", gpuCapacities.constRingBytes, gpubufferCreateUniformMapped);
}

void gpubufferCreateIndirectRing()
{
    createPresetRing(indirectRing, "IndirectGPUVisibleBuffer {0}", gpuCapacities.indirectRingBytes,
                     gpubufferCreateIndirectMapped);
}

void gpubufferCreateFrameRings()
{
    gpubufferCreateConstRing();
    resetRing(storageRing);
    // These are cleared with a fill command, which needs no staging ring, so they can be made
    // before that ring exists.
    for (uint32_t i = 0; i < 3; i++)
        storageRing.buffers[i] =
            gpubufferCreateGPUOnly(fmt::format("StorageGPUVisibleBuffer {0}", i), gpuCapacities.storageRingBytes);
    gpubufferCreateIndirectRing();
    resetRing(stagingRing);
    for (uint32_t i = 0; i < 3; i++)
        stagingRing.buffers[i] =
            gpubufferCreateStaging(fmt::format("StagingGPUVisibleBuffer {0}", i), gpuCapacities.stagingRingBytes);
}

BufferRange gpubufferAllocConst(const void* data, uint32_t size)
{
    BufferRange range;
    if (take(constRing, "gpubufferAllocConst", size, range) && size > 0)
        gpubufferWrite(range.buffer, uint64_t(range.offset), size, data);
    return range;
}

BufferRange gpubufferAllocIndirect(uint32_t size)
{
    BufferRange range;
    take(indirectRing, "gpubufferAllocIndirect", size, range);
    return range;
}

BufferRange gpubufferAllocStorageCopy(const void* data, uint32_t size)
{
    // The indirect buffers are mapped and carry storage usage, so the copy is a plain memory
    // write.
    const BufferRange range = gpubufferAllocIndirect(size);
    if (range.buffer && size > 0)
        gpubufferWrite(range.buffer, uint64_t(range.offset), size, data);
    return range;
}

BufferRange gpubufferAllocStaging(const void* data, uint32_t size)
{
    BufferRange range;
    if (take(stagingRing, "gpubufferAllocStaging", size, range) && size > 0)
        memcpy(static_cast<uint8_t*>(gpubufferLookup(range.buffer->id).mapped) + range.offset, data, size);
    return range;
}

namespace
{
struct FrameScratch
{
    std::unique_ptr<uint8_t[]> bytes; // made on first use
    uint64_t offset = 0;
};
FrameScratch frameScratch;
} // namespace

void* frameScratchArea(const void* data, uint32_t size)
{
    // 16-byte steps keep every copy aligned for any record read back through it.
    const uint64_t step = (uint64_t(size) + 15) & ~uint64_t(15);
    if (frameScratch.offset + step > kFrameScratchBytes)
    {
        LOG_ERROR("frameScratchArea", __LINE__, "The frame's scratch memory is used up (%u bytes asked)", size);
        return nullptr;
    }
    if (!frameScratch.bytes)
        frameScratch.bytes.reset(new uint8_t[kFrameScratchBytes]);
    uint8_t* at = frameScratch.bytes.get() + frameScratch.offset;
    frameScratch.offset += step;
    // An empty request takes no room yet gets a valid pointer, so null means only that the memory
    // ran out.
    if (size > 0)
        memcpy(at, data, size);
    return at;
}

void gpubufferAdvanceFrameRings()
{
    // The block is kept and only the offset returns to 0, so new copies overwrite what last
    // frame's pointers refer to.
    frameScratch.offset = 0;
    for (FrameRingBuffer* ring : {&constRing, &storageRing, &indirectRing, &stagingRing})
    {
        ring->offset = 0;
        ring->index = (ring->index + 1) % ring->count;
    }
}
