/*
 * Manages the GPU buffers that carry one generator's instances, together with the small record
 * that tells shaders how many are valid. CreateInstanceBufferSet allocates everything, Resize
 * replaces the per-instance buffers when the count leaves the range its capacity allows, and
 * WriteParams refreshes the record. The record's GPU copy returns through a ring of staging
 * buffers: a frame copies into the one FrameReadback names, while ReadInstanceCount looks at the
 * next in the ring, the oldest. The default set is built the same way and then swaps its record
 * for constant data.
 */
#include "renderer/instance_buffer_set.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_image.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{
constexpr uint32_t kTransformBytes = 48;
constexpr uint32_t kColorBytes = 8;
constexpr uint32_t kHashBytes = 4;
constexpr uint32_t kFlipbookCardBytes = 4;

BufferRange wholeBuffer(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

void uploadShadow(GpuBufferHandle* buffer)
{
    // The whole shadow goes up at once, so no part is left for a later upload of dirty buffers.
    gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
    buffer->dirty = 0;
}
} // namespace

InstanceBufferSet::~InstanceBufferSet()
{
    releaseInstanceBuffers();
    for (GpuBufferHandle* buffer : readbacks)
        gpubufferRelease(buffer);
    // An offset of -1 marks a record held as temp data, as in the default set; there is no buffer
    // to release.
    if (paramsRange.offset != -1)
        gpubufferRelease(paramsRange.buffer);
}

void InstanceBufferSet::createInstanceBuffers()
{
    // The capacity is bounded by kMaxInstances, so no size below wraps or exceeds the storage range.
    const uint64_t n = capacity;
    transforms = gpubufferCreate("InstancingTransforms", n * kTransformBytes);
    colors = gpubufferCreate("InstancingColors", n * kColorBytes);
    hashes = gpubufferCreate("InstancingHash", n * kHashBytes);
    flipbookCards = gpubufferCreate("InstancingFlipbookCard", n * kFlipbookCardBytes);
}

void InstanceBufferSet::releaseInstanceBuffers()
{
    for (GpuBufferHandle** buffer : {&transforms, &colors, &hashes, &flipbookCards})
    {
        gpubufferRelease(*buffer);
        *buffer = nullptr;
    }
}

void InstanceBufferSet::Resize(uint32_t n)
{
    const uint32_t live = std::min(n, kMaxInstances);
    // A set of no instances still keeps one, so that no buffer is ever made of zero bytes.
    const uint64_t wanted = std::max<uint32_t>(live, 1);
    // A capacity of 110 serves counts from 28 to 110. A count of 27 reallocates, since 4 * 27 =
    // 108 is less than 110, and the new capacity is 29.
    if (capacity < wanted || capacity > 4 * wanted)
    {
        // Reported only along with a reallocation, so a set that stays at the limit does not
        // repeat the warning every frame.
        if (live < n)
            LOG_WARN("InstanceBufferSet::Resize", __LINE__, "%u instances asked for, clamped to %u", n, live);
        // Integer division leaves no headroom below 10 instances: 9 stays 9, while 100 becomes
        // 110.
        capacity = uint32_t(std::min<uint64_t>(wanted * 110 / 100, kMaxInstances));
        // Must precede WriteParams, which stores count in the record and caps the instance count
        // with it.
        count = live;
        // The old contents are not carried over, so the instances have to be written again after a
        // reallocation.
        releaseInstanceBuffers();
        createInstanceBuffers();
        WriteParams(0);
    }
    // When the buffers are kept, the record still shows the earlier count until the next
    // WriteParams.
    count = live;
}

void InstanceBufferSet::WriteParams(uint32_t instanceCount)
{
    params = {int32_t(count), 3, 0, int32_t(std::min(instanceCount, count))};
    // For a record held as temp data only the CPU copy in params changes.
    if (paramsRange.offset != -1)
        gpubufferWrite(paramsRange.buffer, uint64_t(paramsRange.offset), paramsRange.size, &params);
}

void InstanceBufferSet::Bind(BufferBindings& bindings, const std::string& prefix) const
{
    bindings[prefix + "InstanceParamsBuffer"] = paramsRange;
    bindings[prefix + "InstanceTransformBuffer"] = wholeBuffer(transforms);
    bindings[prefix + "InstanceColorBuffer"] = wholeBuffer(colors);
    bindings[prefix + "InstanceHashBuffer"] = wholeBuffer(hashes);
    bindings[prefix + "InstanceFlipbookCardBuffer"] = wholeBuffer(flipbookCards);
}

GpuBufferHandle* InstanceBufferSet::FrameReadback() const
{
    return readbacks[GFXAPI::GetDeviceContext().frameNumber % readbacks.size()];
}

// With 3 frame slots the ring has 4 buffers: frame 10 copies into buffer 2 and reads buffer 3,
// which frame 7 filled. Returns 0 when the buffer is not mapped.
uint32_t InstanceBufferSet::ReadInstanceCount() const
{
    // Written frameSlotCount frames ago, whose slot fence beginNextFrame waited for.
    const GpuBufferHandle* oldest = readbacks[(GFXAPI::GetDeviceContext().frameNumber + 1) % readbacks.size()];
    const void* mapped = gpubufferLookup(oldest->id).mapped;
    if (!mapped)
        return 0;
    InstanceParams record;
    memcpy(&record, mapped, sizeof(record));
    return uint32_t(record.instance_count);
}

std::unique_ptr<InstanceBufferSet> CreateInstanceBufferSet(uint32_t n)
{
    auto set = std::make_unique<InstanceBufferSet>();
    set->count = std::min(n, kMaxInstances);
    set->capacity = std::max<uint32_t>(set->count, 1);
    set->createInstanceBuffers();
    // Even with a reported slot count of 0 the ring has two buffers, so a frame's read and its
    // copy never meet in the same one.
    const uint32_t ring = std::max(GFXAPI::GetDeviceContext().frameSlotCount, 1u) + 1;
    for (uint32_t i = 0; i < ring; ++i)
    {
        GpuBufferHandle* buffer = gpubufferCreateStaging("InstancingParamsReadback", sizeof(InstanceParams));
        // Staging memory comes back from earlier buffers: a set not yet dispatched reads no instances.
        if (void* mapped = gpubufferLookup(buffer->id).mapped)
            memset(mapped, 0, sizeof(InstanceParams));
        set->readbacks.push_back(buffer);
    }
    set->paramsRange = {gpubufferCreate("InstanceParams", sizeof(InstanceParams)), sizeof(InstanceParams), 0};
    set->WriteParams(0);
    return set;
}

InstanceBufferSet* GetDefaultInstanceBufferSet()
{
    static InstanceBufferSet* set = nullptr;
    if (set)
        return set;
    set = CreateInstanceBufferSet(1).release();
    // Three rows of four, with the translation in the last column.
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    memcpy(set->transforms->shadow.get(), identity, sizeof(identity));
    const uint16_t one = floatToHalf(1.0f);
    const uint16_t white[4] = {one, one, one, one};
    memcpy(set->colors->shadow.get(), white, sizeof(white));
    for (GpuBufferHandle* buffer : {set->transforms, set->colors, set->hashes})
        uploadShadow(buffer);
    // Readers get one instance through a uniform block; the set's own record goes unused.
    static const InstanceParams kDefaultParams{1, 0, 0, 1};
    // The buffer made by CreateInstanceBufferSet has to go before the range is replaced, because
    // its handle is kept nowhere else.
    gpubufferRelease(set->paramsRange.buffer);
    set->paramsRange = bufferRangeFromData(&kDefaultParams, sizeof(kDefaultParams));
    return set;
}

void BindDefaultInstanceBufferSet(BufferBindings& bindings, const std::string& prefix)
{
    GetDefaultInstanceBufferSet()->Bind(bindings, prefix);
}

// Only points at the set and does not free it, so the set must outlive its use through this
// resource.
InstancesResource::InstancesResource(const std::string& componentName, InstanceBufferSet* set)
    : Resource(PinTypeInstances, fmt::format("{0}/internal", componentName)), set(set)
{
}
