/*
 * Creates, fills, copies and releases Vulkan buffers. A handle carries the id, the size and
 * sometimes a CPU shadow, while the record with the Vulkan objects sits in a registry under that
 * id. A create function makes the handle, lets a preset build the record and joins the two in
 * gpubufferRegister; only then can the other functions find the buffer. Writes go straight to
 * memory for mapped buffers and otherwise through gpubufferUpdateRange, which picks an inline,
 * ring or chunked upload. Release deletes the handle at once but only queues the id;
 * gpubufferDestroyRecord frees the Vulkan buffer.
 */
#include "engine/api/gpu_buffer.h"

#include "core/log.h"
#include "engine/api/command_observer.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "system/vulkan/vulkan_startup.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <unordered_map>

namespace
{
// Node-based: records keep their addresses while other entries come and go.
std::unordered_map<uint32_t, GpuBufferRecord> bufferRegistry;
// Starts at 1 because an id of 0 means a handle without a buffer.
uint32_t nextBufferId = 1;
GpuBufferHandle* internalStaging = nullptr;

constexpr uint64_t kInlineUploadBytes = 2048;
constexpr uint64_t kBigUploadBytes = 4000000;
constexpr uint64_t kReportMinimumBytes = 64000;

// The record keeps the size asked for, against which ranges are checked, while the Vulkan buffer
// is rounded up: 10 bytes make a buffer of 12.
GpuBufferRecord makeRecord(const GpuBufferHandle& handle, VkBufferUsageFlags usage, bool mapped)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    GpuBufferRecord record;
    record.id = nextBufferId++;
    record.size = uint32_t(handle.size);
    // The usage bit is only valid with the device feature enabled. The reduced flags are stored,
    // so gpubufferDeviceAddress can tell from the record whether an address exists.
    if (!vulkanGlobals.bufferDeviceAddress)
        usage &= ~VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT;
    record.usage = usage;

    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    // Fills and inline updates work in whole 32-bit words; an empty buffer still gets one word.
    info.size = std::max<VkDeviceSize>(4, (handle.size + 3) & ~VkDeviceSize(3));
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VmaAllocationCreateInfo allocInfo{};
    allocInfo.usage = VMA_MEMORY_USAGE_AUTO;
    // The buffer stays mapped for its whole life. Sequential-write access means the CPU should
    // write it in order and not read it back, as the memory may be uncached.
    if (mapped)
        allocInfo.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_SEQUENTIAL_WRITE_BIT;
    VmaAllocationInfo result{};
    const VkResult made =
        vmaCreateBuffer(ctx.allocator, &info, &allocInfo, &record.buffer, &record.allocation, &result);
    vkCheckMemory(made, fmt::format("a GPU buffer of {0} bytes", info.size));
    VK_REPORT(made);
    record.mapped = mapped ? result.pMappedData : nullptr;
    return record;
}

// A range that does not lie inside the buffer would corrupt memory or fault on the GPU: refuse it.
bool rangeInside(const GpuBufferRecord& record, uint64_t offset, uint64_t size, const char* label)
{
    // The second test catches a sum that wrapped past 64 bits. In a buffer of 100 bytes, 10 bytes
    // at offset 90 pass and 11 are refused.
    if (offset + size <= record.size && offset + size >= offset)
        return true;
    LOG_ERROR(label, __LINE__, "range %llu+%llu outside buffer \"%s\" of %u bytes", (unsigned long long)offset,
              (unsigned long long)size, record.name.c_str(), record.size);
    return false;
}

BufferRange rangeOf(GpuBufferHandle* handle, uint64_t size, uint64_t offset)
{
    return {handle, uint32_t(size), int32_t(offset)};
}

// Needs a registered handle, since the fill looks the buffer up by id. It runs in a context of its
// own, and the barrier makes the zeros visible to whatever uses the buffer next.
void clearNewBuffer(GpuBufferHandle* handle)
{
    RenderContext ctx;
    if (BeginRenderTransfer(ctx))
    {
        gpubufferFillCmd(ctx, handle->id, 0, uint32_t(handle->size), 0);
        BarrierBuffers(ctx, {rangeOf(handle, handle->size, 0)});
    }
    EndRender(ctx);
}

// The shadow's bytes start uninitialised; gpubufferCreate is the one creator that zeroes them.
GpuBufferHandle* newHandle(uint64_t size, bool shadow)
{
    GpuBufferHandle* handle = new GpuBufferHandle();
    handle->size = size;
    if (shadow)
        handle->shadow.reset(new uint8_t[size]);
    return handle;
}

// Records the copy alone; barriers around it are up to the caller.
void recordCopy(RenderContext& ctx, VkBuffer source, uint64_t sourceOffset, VkBuffer destination,
                uint64_t destinationOffset, uint64_t size)
{
    const VkBufferCopy region{sourceOffset, destinationOffset, size};
    vkCmdCopyBuffer(recordingCommandBuffer(ctx), source, destination, 1, &region);
}

// Chunks through the internal staging buffer, waiting for the GPU after each one.
void bigUpload(RenderContext& ctx, GpuBufferHandle* handle, uint64_t offset, uint64_t size, const uint8_t* data)
{
    const float used = stagingRing.capacity() ? float(stagingRing.offset) / float(stagingRing.capacity()) : 0.0f;
    LOG_WARN("gpubufferUpdateRange", __LINE__, "Big buffer upload. Pipeline stalled. %.3fMB (%.3f%% used)",
             double(size) / 1000000.0, double(used * 100.0f));
    if (!internalStaging)
    {
        internalStaging = newHandle(gpuCapacities.internalStagingBytes, false);
        gpubufferRegister(*internalStaging, gpubufferCreateStagingMapped(*internalStaging),
                          "gpubufferUpdateRange:InternalStaging");
    }
    const GpuBufferRecord& staging = gpubufferLookup(internalStaging->id);
    const VkBuffer target = gpubufferLookup(handle->id).buffer;
    for (uint64_t done = 0; done < size;)
    {
        // With a 4 MB staging buffer, 10 MB go up as 4, 4 and 2 MB.
        const uint64_t chunk = std::min<uint64_t>(size - done, internalStaging->size);
        memcpy(staging.mapped, data + done, chunk);
        RenderContext child;
        InitChildRenderContext(child, ctx);
        if (BeginRenderTransfer(child))
        {
            BarrierBuffers(child, {rangeOf(handle, size, offset)});
            recordCopy(child, staging.buffer, 0, target, offset + done, chunk);
        }
        // Each chunk starts at byte 0 of the same staging buffer, so the GPU has to be done with
        // it before the next memcpy overwrites it.
        EndRenderFlush(child);
        done += chunk;
    }
}
} // namespace

// Has no transfer usage, so the CPU fills it through its mapping and not with copy or fill
// commands.
GpuBufferRecord gpubufferCreateUniformMapped(const GpuBufferHandle& handle)
{
    return makeRecord(handle, VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT, true);
}

GpuBufferRecord gpubufferCreateStorageRecord(const GpuBufferHandle& handle)
{
    return makeRecord(handle,
                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                          VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                          VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT,
                      false);
}

GpuBufferRecord gpubufferCreateIndexStorageRecord(const GpuBufferHandle& handle)
{
    return makeRecord(handle,
                      VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                          VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                      false);
}

// Without transfer-source usage: such a buffer can be copied into but not out of.
GpuBufferRecord gpubufferCreateIndexRecord(const GpuBufferHandle& handle)
{
    return makeRecord(handle,
                      VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                          VK_BUFFER_USAGE_INDEX_BUFFER_BIT,
                      false);
}

GpuBufferRecord gpubufferCreateIndirectMapped(const GpuBufferHandle& handle)
{
    return makeRecord(handle,
                      VK_BUFFER_USAGE_TRANSFER_DST_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT |
                          VK_BUFFER_USAGE_INDIRECT_BUFFER_BIT,
                      true);
}

GpuBufferRecord gpubufferCreateStagingMapped(const GpuBufferHandle& handle)
{
    return makeRecord(handle, VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT, true);
}

// Takes the record by value and moves it into the registry, so the name and the handle's id are
// set before the move.
void gpubufferRegister(GpuBufferHandle& handle, GpuBufferRecord record, const std::string& name)
{
    record.name = name;
    handle.id = record.id;
    bufferRegistry.emplace(record.id, std::move(record));
    GFXAPI::GetDeviceContext().setBufferDebugName(handle.id, name);
}

// Zeroes both the shadow and the GPU buffer, so the two start out equal.
GpuBufferHandle* gpubufferCreate(const std::string& name, uint64_t size)
{
    GpuBufferHandle* handle = newHandle(size, true);
    memset(handle->shadow.get(), 0, size);
    gpubufferRegister(*handle, gpubufferCreateStorageRecord(*handle), name);
    clearNewBuffer(handle);
    return handle;
}

GpuBufferHandle* gpubufferCreateGPUOnly(const std::string& name, uint64_t size)
{
    GpuBufferHandle* handle = newHandle(size, false);
    gpubufferRegister(*handle, gpubufferCreateStorageRecord(*handle), name);
    clearNewBuffer(handle);
    return handle;
}

// Neither the shadow nor the mapped memory is cleared, and they are separate blocks: writing one
// leaves the other as it was.
GpuBufferHandle* gpubufferCreateStaging(const std::string& name, uint64_t size)
{
    GpuBufferHandle* handle = newHandle(size, true);
    gpubufferRegister(*handle, gpubufferCreateStagingMapped(*handle), name);
    return handle;
}

GpuBufferHandle* gpubufferCreateIndex(const std::string& name, uint64_t size)
{
    GpuBufferHandle* handle = newHandle(size, true);
    gpubufferRegister(*handle, gpubufferCreateIndexRecord(*handle), name);
    return handle;
}

GpuBufferHandle* gpubufferCreateAllocatorPool(const std::string& name)
{
    GpuBufferHandle* handle = newHandle(gpuCapacities.allocatorPoolBytes, false);
    gpubufferRegister(*handle, gpubufferCreateIndexStorageRecord(*handle), name);
    clearNewBuffer(handle);
    return handle;
}

// An id that is not in the registry gets a new default record instead of an error. The reference
// holds until gpubufferDestroyRecord erases that id.
GpuBufferRecord& gpubufferLookup(uint32_t id) { return bufferRegistry[id]; }

size_t gpubufferRegistrySize() { return bufferRegistry.size(); }

void gpubufferWrite(GpuBufferHandle* handle, uint64_t offset, uint64_t size, const void* data)
{
    GpuBufferRecord& record = gpubufferLookup(handle->id);
    if (record.mapped)
    {
        if (rangeInside(record, offset, size, "gpubufferWrite"))
        {
            memcpy(static_cast<uint8_t*>(record.mapped) + offset, data, size);
            observeBufferWrite(handle->id, offset, data, size);
        }
        return;
    }
    RenderContext ctx;
    if (BeginRenderTransfer(ctx))
        gpubufferUpdateRange(ctx, handle, offset, size, data);
    EndRender(ctx);
}

void gpubufferUpdateRange(RenderContext& ctx, GpuBufferHandle* handle, uint64_t offset, uint64_t size, const void* data)
{
    if (!handle || handle->id == 0)
        return;
    GpuBufferRecord& record = gpubufferLookup(handle->id);
    if (!rangeInside(record, offset, size, "gpubufferUpdateRange") || size == 0)
        return;
    const uint8_t* bytes = static_cast<const uint8_t*>(data);
    const BufferRange range = rangeOf(handle, size, offset);
    // Reported here once with the final target, whichever path the bytes then take.
    observeBufferWrite(handle->id, offset, data, size);

    // Happens now, not at this point of the command stream: commands already recorded but not yet
    // run will read the new bytes.
    if (record.mapped)
        memcpy(static_cast<uint8_t*>(record.mapped) + offset, bytes, size);
    else
    {
        // Past half, an upload to an unmapped buffer takes the chunked path whatever its size. In
        // a ring of 8 MB, 1 MB asked at offset 3 MB is staged in the ring; at offset 5 MB it is
        // chunked.
        const bool ringHalfUsed =
            stagingRing.capacity() == 0 || float(stagingRing.offset) / float(stagingRing.capacity()) > 0.5f;
        const bool ringHasRoom = stagingRing.offset + size <= stagingRing.capacity();
        // Inline updates need whole words; other small uploads go through the ring like medium ones.
        const bool inlineable = size <= kInlineUploadBytes && (offset % 4) == 0 && (size % 4) == 0;
        if (size > kBigUploadBytes || ringHalfUsed || (!inlineable && !ringHasRoom))
            bigUpload(ctx, handle, offset, size, bytes);
        else if (!inlineable)
        {
            // Cannot come back without a buffer: this branch is reached only when the ring has
            // room for the size.
            const BufferRange staged = gpubufferAllocStaging(bytes, uint32_t(size));
            // This barrier orders the copy after earlier uses of the range; the one at the end of
            // the function makes the new bytes visible to later ones.
            BarrierBuffers(ctx, {range});
            if (ctx.active)
                recordCopy(ctx, gpubufferLookup(staged.buffer->id).buffer, uint64_t(staged.offset), record.buffer,
                           offset, size);
        }
        else
        {
            BarrierBuffers(ctx, {range});
            // vkCmdUpdateBuffer takes the bytes into the command buffer while recording, so the
            // caller's data may go away afterwards.
            if (ctx.active)
                vkCmdUpdateBuffer(recordingCommandBuffer(ctx), record.buffer, offset, size, bytes);
        }
    }
    BarrierBuffers(ctx, {range});
}

bool gpubufferCopy(GpuBufferHandle* source, GpuBufferHandle* destination)
{
    const uint64_t n = std::min(source->size, destination->size);
    if (source->shadow && destination->shadow)
        memcpy(destination->shadow.get(), source->shadow.get(), n);
    // The shadows are copied whenever both exist, the GPU buffers only when neither side is dirty.
    // A dirty source thus passes on its shadow alone, and its flag goes to the destination below.
    if (source->id && destination->id && !source->dirty && !destination->dirty && n > 0)
    {
        RenderContext ctx;
        if (BeginRenderTransfer(ctx))
        {
            recordCopy(ctx, gpubufferLookup(source->id).buffer, 0, gpubufferLookup(destination->id).buffer, 0, n);
            // Whoever reads the destination next must see the copy.
            BarrierBuffers(ctx, {rangeOf(destination, n, 0)});
        }
        EndRender(ctx);
    }
    destination->dirty |= source->dirty;
    return true;
}

void gpubufferCopyRange(RenderContext& ctx, GpuBufferHandle* source, uint64_t size, GpuBufferHandle* destination)
{
    gpubufferCopyRegion(ctx, source, 0, destination, 0, size);
}

// Both ranges are checked before anything is recorded, so a bad one leaves the destination
// untouched. Within one buffer the two regions must not overlap, as vkCmdCopyBuffer requires.
void gpubufferCopyRegion(RenderContext& ctx, GpuBufferHandle* source, uint64_t sourceOffset,
                         GpuBufferHandle* destination, uint64_t destinationOffset, uint64_t size)
{
    if (!source || source->id == 0 || !destination || destination->id == 0 || size == 0)
        return;
    const GpuBufferRecord& from = gpubufferLookup(source->id);
    const GpuBufferRecord& to = gpubufferLookup(destination->id);
    if (!rangeInside(from, sourceOffset, size, "gpubufferCopyRegion") ||
        !rangeInside(to, destinationOffset, size, "gpubufferCopyRegion"))
        return;
    RenderContext child;
    InitChildRenderContext(child, ctx);
    if (BeginRenderTransfer(child))
        recordCopy(child, from.buffer, sourceOffset, to.buffer, destinationOffset, size);
    EndRender(child);
    BarrierBuffers(ctx, {rangeOf(destination, size, destinationOffset)});
}

// Clears the GPU side only; a shadow keeps its contents.
void gpubufferClear(GpuBufferHandle* handle)
{
    if (!handle || handle->id == 0)
        return;
    clearNewBuffer(handle);
}

// The value is a 32-bit word repeated over the range, not a byte. The raw fill command sets no
// barrier, so it is added here.
void gpubufferFill(RenderContext& ctx, GpuBufferHandle* handle, uint32_t offset, uint32_t size, uint32_t value)
{
    if (!handle || handle->id == 0)
        return;
    gpubufferFillCmd(ctx, handle->id, offset, size, value);
    BarrierBuffers(ctx, {rangeOf(handle, size, offset)});
}

void gpubufferFillCmd(RenderContext& ctx, uint32_t id, uint32_t offset, uint32_t size, uint32_t value)
{
    if (!ctx.active || size == 0)
        return;
    const GpuBufferRecord& record = gpubufferLookup(id);
    if (!rangeInside(record, offset, size, "gpubufferFillCmd"))
        return;
    if (offset % 4)
    {
        LOG_ERROR("gpubufferFillCmd", __LINE__, "fill offset %u of \"%s\" is not a multiple of 4", offset,
                  record.name.c_str());
        return;
    }
    // Fills write whole words; the buffer is made a whole number of words long, so rounding up stays inside.
    vkCmdFillBuffer(recordingCommandBuffer(ctx), record.buffer, offset, (uint64_t(size) + 3) & ~3ull, value);
}

// 0 stands for no address. Among the presets here only gpubufferCreateStorageRecord asks for the
// usage bit, and makeRecord drops it on a device without the feature.
uint64_t gpubufferDeviceAddress(const GpuBufferHandle* handle)
{
    if (!handle || !handle->id)
        return 0;
    const GpuBufferRecord& record = gpubufferLookup(handle->id);
    if (!(record.usage & VK_BUFFER_USAGE_SHADER_DEVICE_ADDRESS_BIT) || record.buffer == VK_NULL_HANDLE)
        return 0;
    auto info = vkInit<VkBufferDeviceAddressInfo>(VK_STRUCTURE_TYPE_BUFFER_DEVICE_ADDRESS_INFO);
    info.buffer = record.buffer;
    return vkGetBufferDeviceAddress(GFXAPI::GetDeviceContext().device(), &info);
}

// Commands already recorded may still use the buffer, so only its id is queued, on the current
// frame slot. The handle itself is deleted at once, and pointers to it are invalid from here on.
void gpubufferRelease(GpuBufferHandle* handle)
{
    if (!handle)
        return;
    if (handle->id != 0)
    {
        DeviceContext& ctx = GFXAPI::GetDeviceContext();
        ctx.frameSlots[ctx.frameSlot].bufferReleases.push_back(handle->id);
    }
    delete handle;
}

void gpubufferDestroyRecord(uint32_t id)
{
    // Uses find, as gpubufferLookup would add a record for an unknown id; a second call for the
    // same id therefore does nothing.
    auto found = bufferRegistry.find(id);
    if (found == bufferRegistry.end())
        return;
    if (found->second.buffer)
        vmaDestroyBuffer(GFXAPI::GetDeviceContext().allocator, found->second.buffer, found->second.allocation);
    bufferRegistry.erase(found);
}

// Takes the list by value because it filters and sorts it. Sizes ascend, so the largest buffer
// stands just above the total, which counts only the buffers listed.
std::vector<std::string> bufferMemoryReportLines(std::vector<std::pair<std::string, uint32_t>> buffers)
{
    std::erase_if(buffers, [](const auto& b) { return b.second <= kReportMinimumBytes; });
    std::stable_sort(buffers.begin(), buffers.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
    std::vector<std::string> lines;
    uint64_t total = 0;
    for (const auto& [name, size] : buffers)
    {
        // Whole kilobytes of 1000 bytes, rounded down: 1234567 prints as 1234kB.
        lines.push_back(fmt::format("{0:40} : {1}kB", name, size / 1000));
        total += size;
    }
    // The .3 means three significant digits, so 1234567890 bytes print as 1.23GB.
    lines.push_back(fmt::format("{0:40} : {1:.3}GB", "TOTAL", double(total) / 1000000000.0));
    return lines;
}

std::vector<std::string> bufferMemoryReport()
{
    // The hash map iterates in no fixed order, and the later stable sort keeps equal sizes in
    // whatever order they arrive.
    std::vector<std::pair<uint32_t, std::pair<std::string, uint32_t>>> byId;
    for (const auto& [id, record] : bufferRegistry)
        byId.push_back({id, {record.name, record.size}});
    // Ids first, so that buffers of one size keep their creation order.
    std::sort(byId.begin(), byId.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::pair<std::string, uint32_t>> buffers;
    for (auto& entry : byId)
        buffers.push_back(std::move(entry.second));
    return bufferMemoryReportLines(std::move(buffers));
}
