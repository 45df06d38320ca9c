#pragma once
#include "engine/api/grd_image.h"
#include "system/vulkan/vma.h"

#include <cstdint>
#include <string>
#include <unordered_map>

enum TextureKind : int32_t
{
    Texture2D = 1,
    TextureCube = 2,
    Texture3D = 3,
};

// A creator's hold on a GPU image; components keep pointers to it.
struct TextureHandle
{
    int32_t id = 0; // 0 until the image is created
    int32_t layers = 1;
    int32_t width = 0;
    int32_t height = 0;
    int32_t depth = 1;
    int32_t mips = 1;
    int32_t kind = Texture2D;
    ImageType type = Rgba8;
    int32_t samplerKind = 4;
    uint8_t srgb = 0;
    uint8_t sampledOnly = 0; // made for sampling only: no storage views
    uint8_t flipY = 0;       // stored upside down (rows bottom-up): readers flip v
    std::string name;
};

struct TextureArrayHandle
{
    int32_t id = 0;
    int32_t width = 0;
    int32_t height = 0;
    int32_t layers = 1;
    int32_t mips = 1;
    ImageType type = Rgba8;
    uint8_t sampledOnly = 0;
    std::string name;
};

enum ImageViewFlags : int32_t
{
    ViewIdentity = 1, // no swizzle: storage images and attachments
    ViewSrgb = 2,
    ViewAlphaOne = 4,
    ViewAlphaToColour = 8,
};

struct ImageViewKey
{
    int32_t baseMip = 0;
    int32_t mipCount = 1;
    int32_t layer = -1; // one array layer or cube face, or -1 for all
    int32_t flags = 0;

    bool operator==(const ImageViewKey&) const = default;
};

struct ImageViewKeyHash
{
    size_t operator()(const ImageViewKey& key) const
    {
        return uint32_t(key.baseMip) * 37u + uint32_t(key.mipCount) * 173u + uint32_t(key.layer) * 117u +
               uint32_t(key.flags) * 7u;
    }
};

struct TextureRecord
{
    int32_t id = 0;
    uint32_t mips = 1;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t depth = 1;
    int32_t layers = 1;
    VkFormat format = VK_FORMAT_UNDEFINED;
    VkImage image = VK_NULL_HANDLE;
    VmaAllocation allocation = VK_NULL_HANDLE;
    VkImageLayout layout = VK_IMAGE_LAYOUT_UNDEFINED; // at the current point of recording
    VkAccessFlags access = 0;                         // of the last recorded transition
    VkImageUsageFlags usage = 0;                      // what the format allowed of the usage asked for
    uint8_t sampledOnly = 0;
    uint8_t isCube = 0;
    uint8_t is3D = 0;
    std::unordered_map<ImageViewKey, VkImageView, ImageViewKeyHash> views; // a key may map to a null view
    std::string name;
};

// Node-based, so records keep their addresses while textures come and go.
using TextureTable = std::unordered_map<int32_t, TextureRecord>;
extern TextureTable textureTable;
extern int32_t nextTextureId;

TextureHandle* txtCreate(const std::string& name, TextureKind kind, int32_t width, int32_t height, ImageType type);
// The same with a full mip chain: floor(log2(max(width, height))) + 1 levels.
TextureHandle* txtCreateWithMips(const std::string& name, TextureKind kind, int32_t width, int32_t height,
                                 ImageType type);
// A 3D texture with a full mip chain over its largest side.
TextureHandle* txtCreateWithMips3D(const std::string& name, int32_t width, int32_t height, int32_t depth,
                                   ImageType type);
// Creates the image of a handle the caller filled in and gives the handle its id.
void txtCreateImage(TextureHandle& handle);
void txtCreateImageArray(TextureArrayHandle& handle);
// For tests: the memory of the texture of this name is not there, as when the device has run out of it.
void txtFailAllocationOf(const std::string& name);
TextureRecord& txtGetRecord(int32_t id);
VkImageView txtGetView(int32_t id, const ImageViewKey& key);
void txtSetName(TextureHandle& handle, const std::string& name);
// Uploads the whole image into mip 0 of one array layer or cube face.
void TextureUpdate(TextureHandle* handle, const CpuImage* image, int32_t layer);
// 2 x 2 opaque white, made on the first call and shared.
TextureHandle* txtFallbackWhite();
// Frees the handle now; the image goes when the current frame slot comes round again.
void txtDestroy(TextureHandle* handle);
void txtDestroyArray(TextureArrayHandle* handle);
void txtDestroyImage(int32_t id);

// DEPTH (and STENCIL) for the depth formats, COLOR otherwise.
VkImageAspectFlags txtAspect(VkFormat format);
