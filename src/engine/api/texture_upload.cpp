/*
 * Moves pixels from CPU memory into Vulkan images through host-visible buffers and recorded
 * buffer-to-image copies. One path takes rows of a CPU image for one layer of mip 0: it checks
 * them, repacks them where texel size or row width differ, and stages them in the ring or a
 * temporary buffer. The other takes a staging buffer the caller has already filled with packed
 * mips, in the layout that the region builder describes. Both move the image to the transfer
 * destination layout before recording the copy.
 */
#include "engine/api/texture_upload.h"

#include "core/log.h"
#include "engine/api/command_observer.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <vector>

namespace
{
// In bytes, 262144: a 256 x 255 RGBA8 upload (261120) still goes through the staging ring, while
// 256 x 256 reaches the limit and gets a buffer of its own.
constexpr uint64_t kStagingThreshold = 0x40000;

// The GPU texel size of a record's format, through the image types that map onto it.
uint32_t texelBytes(VkFormat format)
{
    // Walks the enumerators from Rgba8 to Stencil8, so a format is found only through a type in
    // that range. The 0 for an unmatched format equals no real texel size, which makes uploadFits
    // refuse the texture.
    for (int32_t type = Rgba8; type <= Stencil8; type++)
        if (imgTypeToVkFormat(ImageType(type)) == format)
            return imgGpuBytesForImageType(ImageType(type));
    return 0;
}

// Refuses what would read past the image, write past the texture or reinterpret its texels.
bool uploadFits(const TextureRecord& record, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t rows,
                const CpuImage* image)
{
    const char* problem = nullptr;
    // The order matters: the image pointer is tested before its type and extents are read, and the
    // first failure is the one logged. Row sums are taken in 64 bits, because firstRow 4294967295
    // plus 2 rows would wrap to 1 in 32 bits and pass.
    if (record.id == 0)
        problem = "no such texture";
    else if (!image || !image->pixels)
        problem = "no pixels";
    else if (layer >= uint32_t(record.layers))
        problem = "layer out of range";
    else if (txtAspect(record.format) != VK_IMAGE_ASPECT_COLOR_BIT ||
             imgGpuBytesForImageType(image->type) != texelBytes(record.format))
        problem = "pixel size differs from the texture's";
    else if (uint64_t(width) > uint64_t(image->width) || uint64_t(firstRow) + rows > uint64_t(image->height) ||
             width > record.width || uint64_t(firstRow) + rows > record.height)
        problem = "rows outside the image or the texture";
    if (!problem)
        return true;
    LOG_ERROR("UploadTextureLayer", __LINE__, "upload to texture %d \"%s\" refused: %s", record.id, record.name.c_str(),
              problem);
    return false;
}

} // namespace

HostBuffer hostBufferCreate(uint64_t bytes, VkBufferUsageFlags usage)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    const VkDevice device = ctx.device();
    HostBuffer host;
    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = bytes;
    info.usage = usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VK_REPORT(vkCreateBuffer(device, &info, nullptr, &host.buffer));
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, host.buffer, &requirements);
    auto allocate = vkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = ctx.vulkanDevice->FindHostVisibleMemoryType(requirements.memoryTypeBits);
    const VkResult made = vkAllocateMemory(device, &allocate, nullptr, &host.memory);
    vkCheckMemory(made, fmt::format("an upload buffer of {0} bytes", bytes));
    VK_REPORT(made);
    VK_REPORT(vkBindBufferMemory(device, host.buffer, host.memory, 0));
    void* mapped = nullptr;
    VK_REPORT(vkMapMemory(device, host.memory, 0, bytes, 0, &mapped));
    host.mapped = static_cast<uint8_t*>(mapped);
    return host;
}

// Vulkan accepts null handles here, so a half-made buffer can be passed too, and the reset lets a
// second call do nothing. The device must have finished with the buffer by then.
void hostBufferDestroy(HostBuffer& host)
{
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    if (host.mapped)
        vkUnmapMemory(device, host.memory);
    vkDestroyBuffer(device, host.buffer, nullptr);
    vkFreeMemory(device, host.memory, nullptr);
    host = {};
}

// For a 4 x 2 RGBA8 texture with one layer and three mips, the regions start at 0, 32 and 40 and
// the total is 44. With two layers mip 1 starts at 64. A firstMip at or past the mip count gives
// no regions and 0 bytes.
std::vector<VkBufferImageCopy> txtMipRegions(const TextureRecord& record, uint32_t firstMip, uint32_t texelBytes,
                                             uint64_t& bytes)
{
    std::vector<VkBufferImageCopy> regions;
    bytes = 0;
    for (uint32_t mip = firstMip; mip < record.mips; mip++)
    {
        VkBufferImageCopy region{};
        region.bufferOffset = bytes;
        region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, mip, 0, uint32_t(record.layers)};
        region.imageExtent = {std::max(record.width >> mip, 1u), std::max(record.height >> mip, 1u), 1};
        regions.push_back(region);
        bytes += uint64_t(region.imageExtent.width) * region.imageExtent.height * texelBytes * uint32_t(record.layers);
    }
    return regions;
}

bool UploadTextureMips(TextureHandle* texture, uint32_t firstMip, const HostBuffer& staging, uint64_t size)
{
    if (!texture || refusedWhileRecording("UploadTextureMips", "upload to texture", texture->name))
        return false;
    TextureRecord& record = txtGetRecord(texture->id);
    uint64_t bytes = 0;
    const std::vector<VkBufferImageCopy> regions =
        txtMipRegions(record, firstMip, imgGpuBytesForImageType(texture->type), bytes);
    // Regions have a depth of 1 and the colour aspect, so 3D and depth textures are turned away.
    // Empty regions mean firstMip lies past the last mip, which a size of 0 would otherwise match.
    if (record.id == 0 || record.is3D || txtAspect(record.format) != VK_IMAGE_ASPECT_COLOR_BIT || regions.empty() ||
        bytes != size || staging.buffer == VK_NULL_HANDLE)
    {
        LOG_ERROR("UploadTextureMips", __LINE__, "upload to texture %d \"%s\" refused: its mips do not hold %llu bytes",
                  record.id, record.name.c_str(), (unsigned long long)size);
        return false;
    }
    RenderContext ctx;
    BeginRenderTransfer(ctx);
    TransferBarrier(ctx, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    vkCmdCopyBufferToImage(recordingCommandBuffer(ctx), staging.buffer, record.image,
                           VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, uint32_t(regions.size()), regions.data());
    TransitionImage(ctx, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    // Waiting here means that after true the caller may reuse or destroy the staging buffer.
    return EndRenderWait(ctx);
}

void UploadTextureLayer(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t rows,
                        const CpuImage* image)
{
    TextureRecord& record = txtGetRecord(int32_t(textureId));
    // An empty but valid request passes uploadFits and stops here without a log line, as Vulkan
    // allows no zero copy extent.
    if (!uploadFits(record, layer, firstRow, width, rows, image) || width == 0 || rows == 0)
        return;
    const uint32_t cpuBytes = uint32_t(GFXAPI::imgBytesForImageType(image->type));
    const uint32_t gpuBytes = imgGpuBytesForImageType(image->type);
    const uint64_t bytes = uint64_t(width) * gpuBytes * rows;
    // The step down to firstRow uses the image's full width and its CPU texel size: row 2 of a
    // 100-wide three-byte image starts at byte 600.
    const uint8_t* source = image->pixels + uint64_t(firstRow) * uint32_t(image->width) * cpuBytes;

    // Three-channel pixels gain their fourth channel, and rows narrower than the image are packed.
    std::vector<uint8_t> packed;
    if (cpuBytes != gpuBytes || width != uint32_t(image->width))
    {
        packed.resize(bytes);
        for (uint32_t y = 0; y < rows; y++)
            imgExpandForGpu(source + uint64_t(y) * uint32_t(image->width) * cpuBytes, image->type,
                            packed.data() + uint64_t(y) * width * gpuBytes, width);
        source = packed.data();
    }

    // A band of rows changes what the layer holds as much as a whole upload: the observer digests the whole layer.
    observeTextureUpload(int32_t(textureId), int32_t(layer), image->pixels,
                         uint64_t(image->width) * uint64_t(image->height) * image->depth * cpuBytes);

    RenderContext ctx;
    BeginRenderTransfer(ctx);
    VkBuffer copySource = VK_NULL_HANDLE;
    VkDeviceSize copyOffset = 0;
    HostBuffer temporary;
    // Below the threshold the byte count fits 32 bits, so the cast loses nothing. copySource stays
    // null when the ring gives no buffer, which selects the fallback below.
    if (bytes < kStagingThreshold)
    {
        const BufferRange range = gpubufferAllocStaging(source, uint32_t(bytes));
        if (range.buffer)
        {
            copySource = gpubufferLookup(range.buffer->id).buffer;
            copyOffset = VkDeviceSize(range.offset);
        }
    }
    // A full staging ring sends a small upload the way of the large ones.
    if (copySource == VK_NULL_HANDLE)
    {
        temporary = hostBufferCreate(bytes, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
        if (temporary.mapped)
            memcpy(temporary.mapped, source, bytes);
        copySource = temporary.buffer;
    }

    TransferBarrier(ctx, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
    VkBufferImageCopy region{};
    region.bufferOffset = copyOffset;
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, layer, 1};
    region.imageOffset = {0, int32_t(firstRow), 0};
    region.imageExtent = {width, rows, 1};
    vkCmdCopyBufferToImage(recordingCommandBuffer(ctx), copySource, record.image, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL,
                           1, &region);
    BarrierImage(ctx, record.id);

    if (temporary.buffer == VK_NULL_HANDLE)
    {
        EndRender(ctx);
        return;
    }
    // The copy reads from the temporary buffer, so the flush has to come before its destruction.
    EndRenderFlush(ctx);
    hostBufferDestroy(temporary);
}
