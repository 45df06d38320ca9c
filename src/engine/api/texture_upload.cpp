#include "engine/api/texture_upload.h"

#include "core/log.h"
#include "engine/api/command_observer.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"

#include <cstring>
#include <vector>

namespace
{
constexpr uint64_t kStagingThreshold = 0x40000;

// The GPU texel size of a record's format, through the image types that map onto it.
uint32_t texelBytes(VkFormat format)
{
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

struct TemporaryBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
};

TemporaryBuffer createTemporaryBuffer(const uint8_t* data, uint64_t bytes)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    const VkDevice device = ctx.device();
    TemporaryBuffer temporary;
    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = bytes;
    info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    VK_REPORT(vkCreateBuffer(device, &info, nullptr, &temporary.buffer));
    VkMemoryRequirements requirements{};
    vkGetBufferMemoryRequirements(device, temporary.buffer, &requirements);
    auto allocate = vkInit<VkMemoryAllocateInfo>(VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO);
    allocate.allocationSize = requirements.size;
    allocate.memoryTypeIndex = ctx.vulkanDevice->FindHostVisibleMemoryType(requirements.memoryTypeBits);
    VK_REPORT(vkAllocateMemory(device, &allocate, nullptr, &temporary.memory));
    VK_REPORT(vkBindBufferMemory(device, temporary.buffer, temporary.memory, 0));
    void* mapped = nullptr;
    VK_REPORT(vkMapMemory(device, temporary.memory, 0, bytes, 0, &mapped));
    if (mapped)
    {
        memcpy(mapped, data, bytes);
        vkUnmapMemory(device, temporary.memory);
    }
    return temporary;
}
} // namespace

void UploadTextureLayer(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t rows,
                        const CpuImage* image)
{
    TextureRecord& record = txtGetRecord(int32_t(textureId));
    if (!uploadFits(record, layer, firstRow, width, rows, image) || width == 0 || rows == 0)
        return;
    const uint32_t cpuBytes = uint32_t(GFXAPI::imgBytesForImageType(image->type));
    const uint32_t gpuBytes = imgGpuBytesForImageType(image->type);
    const uint64_t bytes = uint64_t(width) * gpuBytes * rows;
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
    TemporaryBuffer temporary;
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
        temporary = createTemporaryBuffer(source, bytes);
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
    EndRenderFlush(ctx);
    const VkDevice device = GFXAPI::GetDeviceContext().device();
    vkDestroyBuffer(device, temporary.buffer, nullptr);
    vkFreeMemory(device, temporary.memory, nullptr);
}
