/*
 * Clears, copies, blits and reads back textures through recorded Vulkan transfer commands. Calls
 * that take a context record into it, while the "Now" clears and the read-backs open a transfer
 * context of their own. Each operation moves the image to a layout its command accepts, relying on
 * the layout kept in the texture's record. txtReadPixels and txtReadMips wait for their copy
 * before returning. txtReadPixelsAfterFrame queues its copy in frameReadBacks, and
 * txtFinishFrameReadBacks later waits for the whole queue and hands the pixels to the callbacks.
 */
#include "engine/api/texture_transfer.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_upload.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

namespace
{

// Clear commands accept only these layouts; anything else moves to GENERAL first.
void prepareForClear(RenderContext& context, TextureRecord& record)
{
    const VkImageLayout layout = record.layout;
    const bool accepted = layout == VK_IMAGE_LAYOUT_GENERAL || layout == VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL ||
                          layout == VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR;
    // The barrier is issued even when the layout stays the same. The callers pass record.layout to
    // the clear command afterwards, so it must be current by then.
    TransferBarrier(context, record, accepted ? layout : VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_TRANSFER_WRITE_BIT);
}

void clearDepthStencil(RenderContext& context, int32_t textureId, VkClearDepthStencilValue value,
                       VkImageAspectFlags aspect)
{
    if (!context.active)
        return;
    TextureRecord& record = txtGetRecord(textureId);
    prepareForClear(context, record);
    // Mip 0 of layer 0 only.
    const VkImageSubresourceRange range = {aspect, 0, 1, 0, 1};
    vkCmdClearDepthStencilImage(recordingCommandBuffer(context), record.image, record.layout, &value, 1, &range);
}

// Clears in a transfer context of its own. A mip of -1 is passed through and means all mips.
// EndRender is called even when the begin reports failure.
void clearColorNow(int32_t textureId, int32_t mip, const VkClearColorValue& colour)
{
    RenderContext context;
    if (BeginRenderTransfer(context))
        txtClearColor(context, textureId, mip, colour);
    EndRender(context);
}

// What the blit onto an 8-bit RGBA image can read: a 2D image made as a copy source in a filterable,
// non-integer colour format.
const char* readBackProblem(const TextureHandle& texture, const TextureRecord& record)
{
    if (record.id == 0)
        return "no such texture";
    if (texture.kind != Texture2D)
        return "not a 2D texture";
    if (imgIsDepthType(texture.type) || texture.type == Stencil8)
        return "depth or stencil format";
    if (GFXAPI::imgIsImageTypeInteger(texture.type))
        return "integer format";
    // Two conditions must hold: this image was created with copy-source usage, and the device can
    // blit from its format in optimal tiling.
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(GFXAPI::GetDeviceContext().physicalDevice, record.format, &properties);
    if (!(record.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) ||
        !(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_BLIT_SRC_BIT))
        return "not a copy source";
    return nullptr;
}

// Between all commands: the read-back follows whatever wrote the texture, shaders included.
void imageBarrier(VkCommandBuffer commandBuffer, VkImage image, VkAccessFlags srcAccess, VkAccessFlags dstAccess,
                  VkImageLayout oldLayout, VkImageLayout newLayout, const VkImageSubresourceRange& range)
{
    imageLayoutBarrierRange(commandBuffer, image, srcAccess, dstAccess, oldLayout, newLayout, range,
                            VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

// A linear image read-backs copy into, kept mapped, and the fence of the copy's submission.
struct ReadBackImage
{
    VkImage image = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    // Points at the first pixel row, past the layout's offset. Null marks an image that could not
    // be made, and callers test this field rather than the handles.
    const uint8_t* mapped = nullptr;
    // Its rowPitch may be larger than width * 4, so rows are stepped by it and never by the pixel
    // width.
    VkSubresourceLayout layout{};
    uint32_t width = 0;
    uint32_t height = 0;
    // Set only for the image txtReadPixels shares. Queued read-backs leave it null and are waited
    // for together by one fence.
    VkFence fence = VK_NULL_HANDLE;
};

// The device must be done with the image. Freeing the memory also ends its mapping, and handles
// left by a half-finished creation are covered by the null tests.
void releaseReadBackImage(ReadBackImage& target)
{
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    if (target.memory)
        vkFreeMemory(device, target.memory, nullptr);
    if (target.image)
        vkDestroyImage(device, target.image, nullptr);
    // The fence does not depend on the size, so it survives while everything else returns to
    // empty.
    target = {VK_NULL_HANDLE, VK_NULL_HANDLE, nullptr, {}, 0, 0, target.fence};
}

// Null mapping when the image cannot be made.
void makeReadBackImage(ReadBackImage& target, uint32_t width, uint32_t height)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    // Any earlier image goes first. If a step below fails, the handles made so far stay in the
    // target with a null mapping, and the next release frees them.
    releaseReadBackImage(target);
    target.width = width;
    target.height = height;
    auto info = vkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.imageType = VK_IMAGE_TYPE_2D;
    info.format = VK_FORMAT_R8G8B8A8_UNORM;
    info.extent = {width, height, 1};
    info.mipLevels = 1;
    info.arrayLayers = 1;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    // Linear tiling lays the pixels out in rows the CPU can address; optimal tiling has an order
    // private to the driver.
    info.tiling = VK_IMAGE_TILING_LINEAR;
    info.usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    if (vkCreateImage(ctx.device(), &info, nullptr, &target.image) != VK_SUCCESS)
        return;
    VkMemoryRequirements requirements{};
    vkGetImageMemoryRequirements(ctx.device(), target.image, &requirements);
    auto allocate = vkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = ctx.vulkanDevice->FindHostVisibleMemoryType(requirements.memoryTypeBits);
    void* mapped = nullptr;
    if (vkAllocateMemory(ctx.device(), &allocate, nullptr, &target.memory) != VK_SUCCESS ||
        vkBindImageMemory(ctx.device(), target.image, target.memory, 0) != VK_SUCCESS ||
        vkMapMemory(ctx.device(), target.memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return;
    const VkImageSubresource subresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0};
    vkGetImageSubresourceLayout(ctx.device(), target.image, &subresource, &target.layout);
    // With the offset added here, row y starts at mapped + y * rowPitch.
    target.mapped = static_cast<const uint8_t*>(mapped) + target.layout.offset;
}

// The one txtReadPixels reuses for the run, made again only when the size changes.
ReadBackImage& sharedReadBackImage(uint32_t width, uint32_t height)
{
    static ReadBackImage target;
    // Made once and unsignalled, as a submission requires; txtReadPixels resets it after each
    // successful wait.
    if (!target.fence)
    {
        auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        VK_REPORT(vkCreateFence(GFXAPI::GetDeviceContext().device(), &fenceInfo, nullptr, &target.fence));
    }
    // The last copy into the old image was waited for.
    if (!target.mapped || target.width != width || target.height != height)
        makeReadBackImage(target, width, height);
    return target;
}

// Records the blit of mip 0, layer 0 onto the read-back image; the texture keeps its layout.
void recordReadBack(RenderContext& context, TextureRecord& record, const ReadBackImage& target)
{
    // An image never written has no layout to return to; it stays a copy source.
    const VkImageLayout restore =
        record.layout == VK_IMAGE_LAYOUT_UNDEFINED ? VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL : record.layout;
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
    // The record holds one layout for the whole image, so every mip and layer changes layout
    // together although the blit reads only mip 0 of layer 0.
    const VkImageSubresourceRange whole = {VK_IMAGE_ASPECT_COLOR_BIT, 0, record.mips, 0, uint32_t(record.layers)};
    const VkCommandBuffer commandBuffer = recordingCommandBuffer(context);
    // UNDEFINED as the old layout lets the previous contents be dropped, which is fine because the
    // blit covers the full image.
    imageBarrier(commandBuffer, target.image, 0, VK_ACCESS_TRANSFER_WRITE_BIT, VK_IMAGE_LAYOUT_UNDEFINED,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, range);
    // Earlier writes of any kind (clears, copies, shaders) must be visible to the blit.
    imageBarrier(commandBuffer, record.image, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                 VK_ACCESS_TRANSFER_READ_BIT, record.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, whole);
    // A blit converts other colour formats to the target's 8-bit RGBA, which a plain copy would
    // not. Both rectangles have the same size, so nearest filtering does not resample.
    VkImageBlit blit{};
    blit.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    blit.srcOffsets[1] = {int32_t(target.width), int32_t(target.height), 1};
    blit.dstSubresource = blit.srcSubresource;
    blit.dstOffsets[1] = blit.srcOffsets[1];
    vkCmdBlitImage(commandBuffer, record.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.image,
                   VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &blit, VK_FILTER_NEAREST);
    // GENERAL is a layout in which the host may read the mapped memory of a linear image.
    imageBarrier(commandBuffer, target.image, VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_MEMORY_READ_BIT,
                 VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_GENERAL, range);
    imageBarrier(commandBuffer, record.image, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, restore, whole);
    // Updated when the commands are recorded, not when they run, so later barriers in the same
    // recording start from the right layout.
    record.layout = restore;
}

// The read-back image's rows, bottom row first, packed.
void copyRowsBottomFirst(const ReadBackImage& target, uint8_t* destination)
{
    // For a 3x2 image a packed row is 12 bytes: source row 0 lands at offset 12 and row 1 at
    // offset 0. Padding between rowBytes and rowPitch is left out.
    const size_t rowBytes = size_t(target.width) * 4;
    for (uint32_t y = 0; y < target.height; y++)
        memcpy(destination + size_t(target.height - 1 - y) * rowBytes, target.mapped + y * target.layout.rowPitch,
               rowBytes);
}

// A read-back asked during a frame: its copy is recorded into the frame and read once the frame was submitted.
struct FrameReadBack
{
    // A copy, so that a message written after the frame does not need the texture.
    std::string name;
    // One image per request, since several copies can be pending in the same frame.
    ReadBackImage image;
    ReadBackDone done;
};
// Filled by txtReadPixelsAfterFrame and emptied by txtFinishFrameReadBacks, which answers in the
// order of the requests.
std::vector<FrameReadBack> frameReadBacks;

} // namespace

void txtClearColor(RenderContext& context, int32_t textureId, int32_t mip, const VkClearColorValue& colour)
{
    if (!context.active)
        return;
    TextureRecord& record = txtGetRecord(textureId);
    prepareForClear(context, record);
    // With 5 mips, -1 gives base 0 and count 5, while mip 2 gives base 2 and count 1. The range
    // covers layer 0 only.
    const VkImageSubresourceRange range = {VK_IMAGE_ASPECT_COLOR_BIT, mip == -1 ? 0u : uint32_t(mip),
                                           mip == -1 ? record.mips : 1u, 0, 1};
    vkCmdClearColorImage(recordingCommandBuffer(context), record.image, record.layout, &colour, 1, &range);
}

void txtClearDepth(RenderContext& context, int32_t textureId, float depth)
{
    // The stencil value 0 takes effect only if the format's aspect includes stencil.
    clearDepthStencil(context, textureId, {depth, 0}, txtAspect(txtGetRecord(textureId).format));
}

void txtClearStencil(RenderContext& context, int32_t textureId)
{
    if (txtGetRecord(textureId).format != VK_FORMAT_D32_SFLOAT_S8_UINT)
    {
        LOG_ERROR("txtClearStencil", __LINE__, "texture %d has no stencil", textureId);
        return;
    }
    // The aspect limits the clear to stencil, so the depth of 0.0 in the value is ignored and
    // stored depth survives.
    clearDepthStencil(context, textureId, {0.0f, 0}, VK_IMAGE_ASPECT_STENCIL_BIT);
}

void txtClearDepthNow(int32_t textureId, float depth)
{
    RenderContext context;
    if (BeginRenderTransfer(context))
        txtClearDepth(context, textureId, depth);
    EndRender(context);
}

void txtClearColorNow(TextureHandle* texture, const VkClearColorValue& colour)
{
    clearColorNow(texture->id, 0, colour);
}

void txtClearColorAllMipsNow(TextureHandle* texture, const VkClearColorValue& colour)
{
    // -1 selects the range of all mips in txtClearColor.
    clearColorNow(texture->id, -1, colour);
}

// Copies texels without converting them, so the two formats must be compatible in texel size;
// txtBlit is the call that converts.
void txtCopy(RenderContext& context, int32_t sourceId, int32_t destinationId)
{
    if (!context.active)
        return;
    TextureRecord& source = txtGetRecord(sourceId);
    TextureRecord& destination = txtGetRecord(destinationId);
    if (!(source.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT))
    {
        LOG_ERROR("txtCopy", __LINE__, "texture \"%s\" cannot be a copy source", source.name.c_str());
        return;
    }
    // The barriers come after the usage check, so a refused copy leaves both layouts as they were.
    TransferBarrier(context, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
    TransferBarrier(context, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    // Only the overlap: a copy past either image's edge is out of bounds.
    const bool volume = source.is3D && destination.is3D;
    VkImageCopy region{};
    region.srcSubresource = {txtAspect(source.format), 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    // Both offsets stay at zero, so a 256x256 source and a 128x64 destination share the 128x64
    // corner at the origin. Depth counts only when both are 3D.
    region.extent = {std::min(source.width, destination.width), std::min(source.height, destination.height),
                     volume ? std::min(source.depth, destination.depth) : 1u};
    vkCmdCopyImage(recordingCommandBuffer(context), source.image, source.layout, destination.image, destination.layout,
                   1, &region);
}

// Converts between formats but does not scale: both rectangles are the overlap of the two sizes,
// so a 256x256 source fills a 128x64 destination with its corner at the origin, not a shrunken
// picture.
void txtBlit(RenderContext& context, int32_t sourceId, int32_t destinationId)
{
    if (!context.active)
        return;
    TextureRecord& source = txtGetRecord(sourceId);
    TextureRecord& destination = txtGetRecord(destinationId);
    if (!(source.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || !(destination.usage & VK_IMAGE_USAGE_TRANSFER_DST_BIT))
    {
        LOG_ERROR("txtBlit", __LINE__, "cannot blit \"%s\" into \"%s\"", source.name.c_str(), destination.name.c_str());
        return;
    }
    TransferBarrier(context, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
    TransferBarrier(context, destination, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    const int32_t width = int32_t(std::min(source.width, destination.width));
    const int32_t height = int32_t(std::min(source.height, destination.height));
    VkImageBlit region{};
    region.srcSubresource = {txtAspect(source.format), 0, 0, 1};
    region.dstSubresource = region.srcSubresource;
    region.srcOffsets[1] = {width, height, 1};
    region.dstOffsets[1] = {width, height, 1};
    vkCmdBlitImage(recordingCommandBuffer(context), source.image, source.layout, destination.image, destination.layout,
                   1, &region, VK_FILTER_NEAREST);
}

// Blocks until the copy has run. The destination must hold width * height * 4 bytes, taken from
// the texture's record, and gets RGBA rows from the bottom up. When the result is false nothing
// was written to it.
bool txtReadPixels(const TextureHandle* texture, uint8_t* destination)
{
    // A run that only records submits nothing: its fence would never signal.
    if (!texture || !destination || GFXAPI::GetDeviceContext().recordOnly ||
        refusedWhileRecording("txtReadPixels", "read back texture", texture->name))
        return false;
    TextureRecord& record = txtGetRecord(texture->id);
    if (const char* problem = readBackProblem(*texture, record))
    {
        LOG_ERROR("txtReadPixels", __LINE__, "cannot read back texture \"%s\": %s", texture->name.c_str(), problem);
        return false;
    }
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    ReadBackImage& target = sharedReadBackImage(record.width, record.height);
    if (!target.mapped)
    {
        LOG_ERROR("txtReadPixels", __LINE__, "cannot read back texture \"%s\": no host-visible image of %ux%u",
                  texture->name.c_str(), record.width, record.height);
        return false;
    }
    RenderContext context;
    BeginRenderTransfer(context);
    recordReadBack(context, record, target);
    // The fence of this submission signals once everything submitted before it has finished too: the rest
    // of the device need not go idle.
    if (!EndRenderSubmit(context, VK_NULL_HANDLE, VK_NULL_HANDLE, target.fence))
        return false;
    // A traced frame on a busy CPU driver can take longer than any single wait; its pixels are read once done.
    const VkResult waited = fenceWaitSignalled(ctx.device(), target.fence);
    if (waited != VK_SUCCESS)
    {
        vkReportFailure(waited, __FILE__, __LINE__);
        return false;
    }
    // The next read-back submits with this same fence, and a submission needs it unsignalled.
    VK_REPORT(vkResetFences(ctx.device(), 1, &target.fence));
    copyRowsBottomFirst(target, destination);
    return true;
}

// Refusals reach the callback inside this call, with null pixels, zero size and the reason.
// Otherwise it runs from txtFinishFrameReadBacks, which may also happen before this call returns.
void txtReadPixelsAfterFrame(const TextureHandle* texture, ReadBackDone done)
{
    const auto refuse = [&](const std::string& problem) { done({nullptr, 0, 0, problem}); };
    if (!texture)
        return refuse("no texture");
    // Frames that never run on the device would hand out whatever the memory held.
    if (GFXAPI::GetDeviceContext().recordOnly)
        return refuse("frames are recorded without being run");
    TextureRecord& record = txtGetRecord(texture->id);
    if (const char* problem = readBackProblem(*texture, record))
        return refuse(fmt::format("texture \"{0}\" cannot be read back: {1}", texture->name, problem));
    // From here the callback lives in readBack. The refuse helper refers to the moved-from
    // parameter and must not be used below this line.
    FrameReadBack readBack{texture->name, {}, std::move(done)};
    makeReadBackImage(readBack.image, record.width, record.height);
    if (!readBack.image.mapped)
    {
        // A failed creation may have left an image or memory behind, and this request never
        // reaches the queue that would release them.
        releaseReadBackImage(readBack.image);
        return readBack.done({nullptr, 0, 0,
                              fmt::format("no host-visible image of {0}x{1} to read texture \"{2}\" into", record.width,
                                          record.height, texture->name)});
    }
    RenderContext context;
    BeginRenderTransfer(context);
    recordReadBack(context, record, readBack.image);
    // No parent means that this call opened the recording itself rather than joining a frame's. It
    // is noted before EndRender closes the context.
    const bool ownRecording = !context.parent;
    EndRender(context);
    frameReadBacks.push_back(std::move(readBack));
    // Outside a frame's recording the copy has just been submitted: nothing stops reading it now.
    if (ownRecording)
        txtFinishFrameReadBacks();
}

// Waits for the device, then runs the callbacks on the calling thread.
void txtFinishFrameReadBacks()
{
    // While a recording is open, a copy asked in it has not been submitted: it is read at a later call.
    if (frameReadBacks.empty() || (rootContext && rootContext->commandBuffer != VK_NULL_HANDLE))
        return;
    // The batch is taken out of the queue first. A callback may ask for another read-back, which
    // would otherwise grow the vector being looped over.
    std::vector<FrameReadBack> ready = std::move(frameReadBacks);
    frameReadBacks.clear();
    // A fence of an empty submission signals once everything submitted before it has finished.
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    VkResult result = vkCreateFence(ctx.device(), &fenceInfo, nullptr, &fence);
    // Each step runs only if the one before succeeded, so result keeps the first failure and
    // decides below whether the images hold pixels.
    if (result == VK_SUCCESS)
        result = vkQueueSubmit(ctx.queue, 0, nullptr, fence);
    if (result == VK_SUCCESS)
        result = fenceWaitSignalled(ctx.device(), fence);
    if (fence)
        vkDestroyFence(ctx.device(), fence, nullptr);
    // Without the fence the images are released only once the device holds them no more.
    if (result != VK_SUCCESS)
        vkDeviceWaitIdle(ctx.device());
    for (FrameReadBack& readBack : ready)
    {
        // Lives for one pass of the loop: a callback that wants the pixels later must copy them.
        std::vector<uint8_t> pixels;
        std::string problem;
        if (result != VK_SUCCESS)
            problem = fmt::format("the device did not run the copy ({0})", vkResultName(result));
        else
            try
            {
                // The cast comes first so the whole product is computed in size_t. A 640x480 image
                // needs 1228800 bytes.
                pixels.resize(size_t(readBack.image.width) * readBack.image.height * 4);
                copyRowsBottomFirst(readBack.image, pixels.data());
            }
            catch (const std::bad_alloc&)
            {
                // Running out of memory fails this request alone; the rest of the batch still gets
                // its pixels.
                problem = fmt::format("no memory for the {0}x{1} pixels of texture \"{2}\"", readBack.image.width,
                                      readBack.image.height, readBack.name);
            }
        // Saved first because the release resets the size in the image to zero.
        const uint32_t width = readBack.image.width, height = readBack.image.height;
        releaseReadBackImage(readBack.image);
        readBack.done({problem.empty() ? pixels.data() : nullptr, problem.empty() ? width : 0,
                       problem.empty() ? height : 0, problem});
    }
}

// Returns the mips from firstMip on as stored, in the texture's own format and without the row
// flip of txtReadPixels. The vector is replaced only on success.
bool txtReadMips(const TextureHandle* texture, uint32_t firstMip, std::vector<uint8_t>& bytes)
{
    if (!texture || refusedWhileRecording("txtReadMips", "read back texture", texture->name))
        return false;
    TextureRecord& record = txtGetRecord(texture->id);
    uint64_t size = 0;
    // Also sets size, the total bytes of the regions, which the host buffer is made to hold.
    const std::vector<VkBufferImageCopy> regions =
        txtMipRegions(record, firstMip, imgGpuBytesForImageType(texture->type), size);
    // An image still in UNDEFINED layout is refused: it has no contents to read, and Vulkan does
    // not allow a transition back to UNDEFINED afterwards.
    if (record.id == 0 || record.is3D || txtAspect(record.format) != VK_IMAGE_ASPECT_COLOR_BIT || regions.empty() ||
        !(record.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT) || record.layout == VK_IMAGE_LAYOUT_UNDEFINED)
        return false;
    HostBuffer target = hostBufferCreate(size, VK_BUFFER_USAGE_TRANSFER_DST_BIT);
    if (!target.mapped)
    {
        hostBufferDestroy(target);
        return false;
    }
    const VkImageSubresourceRange whole = {VK_IMAGE_ASPECT_COLOR_BIT, 0, record.mips, 0, uint32_t(record.layers)};
    RenderContext context;
    BeginRenderTransfer(context);
    const VkCommandBuffer commandBuffer = recordingCommandBuffer(context);
    imageBarrier(commandBuffer, record.image, VK_ACCESS_MEMORY_READ_BIT | VK_ACCESS_MEMORY_WRITE_BIT,
                 VK_ACCESS_TRANSFER_READ_BIT, record.layout, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, whole);
    vkCmdCopyImageToBuffer(commandBuffer, record.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target.buffer,
                           uint32_t(regions.size()), regions.data());
    // Returns to the layout the record already names, so the record needs no update.
    imageBarrier(commandBuffer, record.image, VK_ACCESS_TRANSFER_READ_BIT, VK_ACCESS_MEMORY_READ_BIT,
                 VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, record.layout, whole);
    // The mapped bytes are valid only once the copy has finished, so the wait comes before the
    // assignment and the buffer is destroyed last.
    const bool done = EndRenderWait(context);
    if (done)
        bytes.assign(target.mapped, target.mapped + size);
    hostBufferDestroy(target);
    return done;
}
