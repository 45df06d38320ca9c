#pragma once
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"

#include <cstdint>
#include <vector>

// Uploads rows firstRow .. firstRow + rows - 1 (width texels each) of image into the same rows of mip 0 of one
// array layer of a texture, and leaves the texture in TRANSFER_DST_OPTIMAL. Small uploads travel through the
// frame's staging ring; large ones through a buffer of their own and a flush.
void UploadTextureLayer(uint32_t textureId, uint32_t layer, uint32_t firstRow, uint32_t width, uint32_t rows,
                        const CpuImage* image);

// A host-visible, host-coherent buffer for one transfer, mapped while it lives (mapped is null when it could not
// be made).
struct HostBuffer
{
    VkBuffer buffer = VK_NULL_HANDLE;
    VkDeviceMemory memory = VK_NULL_HANDLE;
    uint8_t* mapped = nullptr;
};
HostBuffer hostBufferCreate(uint64_t bytes, VkBufferUsageFlags usage);
void hostBufferDestroy(HostBuffer& host);

// Copy regions for mips firstMip and up of every layer, packed one after the other in a buffer: each mip's
// layers in order, rows without gaps. `bytes` receives the total.
std::vector<VkBufferImageCopy> txtMipRegions(const TextureRecord& record, uint32_t firstMip, uint32_t texelBytes,
                                             uint64_t& bytes);
// Fills mips firstMip and up of every layer of a colour texture from the first `size` bytes of a staging buffer,
// packed as txtMipRegions lays them out, leaves the texture in GENERAL for shader reads and waits until the copy
// is done. Refused (false) while a frame is being recorded and, with a log line, when the size does not match
// the texture.
bool UploadTextureMips(TextureHandle* texture, uint32_t firstMip, const HostBuffer& staging, uint64_t size);
