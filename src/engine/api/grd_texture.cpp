/*
 * Keeps the GPU images of the engine in a table of records under integer ids, from allocation to
 * destruction. Creation copies a handle's fields into a record, allocates the image with the usage
 * its format supports, then moves the record into the table and makes its first views. Further
 * views are made on demand by txtGetView and cached in the record. Release takes two steps:
 * destroying a handle frees it and queues its id in the current frame slot, and txtDestroyImage
 * later destroys the views, the image and the record.
 */
#include "engine/api/grd_texture.h"

#include "core/log.h"
#include "engine/api/grd_context.h"
#include "engine/api/texture_upload.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

TextureTable textureTable;
int32_t nextTextureId = 1;

namespace
{
// Set by txtFailAllocationOf; while it is empty no allocation is made to fail.
std::string failingTexture;

bool isDepthFormat(VkFormat format) { return format == VK_FORMAT_D32_SFLOAT || format == VK_FORMAT_D32_SFLOAT_S8_UINT; }

// VK_FORMAT_UNDEFINED means that no sRGB view is possible. createImage uses this to decide on a
// mutable format and createColourView to give up early. A format that is already sRGB maps to
// itself.
VkFormat srgbTwin(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_SRGB:
        return VK_FORMAT_R8_SRGB;
    case VK_FORMAT_R8G8_UNORM:
    case VK_FORMAT_R8G8_SRGB:
        return VK_FORMAT_R8G8_SRGB;
    case VK_FORMAT_R8G8B8A8_UNORM:
    case VK_FORMAT_R8G8B8A8_SRGB:
        return VK_FORMAT_R8G8B8A8_SRGB;
    default:
        return VK_FORMAT_UNDEFINED;
    }
}

// Decides which textures get their red channel repeated by createColourView, so that shaders read
// a grey value instead of a red one.
bool oneChannelFormat(VkFormat format)
{
    switch (format)
    {
    case VK_FORMAT_R8_UNORM:
    case VK_FORMAT_R8_UINT:
    case VK_FORMAT_R16_UINT:
    case VK_FORMAT_R16_SFLOAT:
    case VK_FORMAT_R32_UINT:
    case VK_FORMAT_R32_SFLOAT:
        return true;
    default:
        return false;
    }
}

// The driver refuses images with usage bits the format cannot serve; drop those bits.
VkImageUsageFlags supportedUsage(VkFormat format, VkImageUsageFlags usage)
{
    VkFormatProperties properties{};
    vkGetPhysicalDeviceFormatProperties(GFXAPI::GetDeviceContext().physicalDevice, format, &properties);
    const VkFormatFeatureFlags features = properties.optimalTilingFeatures;
    const struct
    {
        VkImageUsageFlags usage;
        VkFormatFeatureFlags feature;
    } needs[] = {
        {VK_IMAGE_USAGE_TRANSFER_SRC_BIT, VK_FORMAT_FEATURE_TRANSFER_SRC_BIT},
        {VK_IMAGE_USAGE_TRANSFER_DST_BIT, VK_FORMAT_FEATURE_TRANSFER_DST_BIT},
        {VK_IMAGE_USAGE_SAMPLED_BIT, VK_FORMAT_FEATURE_SAMPLED_IMAGE_BIT},
        {VK_IMAGE_USAGE_STORAGE_BIT, VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT},
        {VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT, VK_FORMAT_FEATURE_COLOR_ATTACHMENT_BIT},
        {VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT, VK_FORMAT_FEATURE_DEPTH_STENCIL_ATTACHMENT_BIT},
    };
    // For example, a format without the storage feature loses the storage bit but keeps sampling
    // and transfer. The caller stores the result in the record, which therefore tells what the
    // image can really be used for.
    for (const auto& need : needs)
        if ((usage & need.usage) && !(features & need.feature))
            usage &= ~need.usage;
    return usage;
}

// What differs between the texture kinds. A volume has its slices in extent.depth with one layer;
// cubes and arrays have depth 1 and count their slices in layers.
struct ImageShape
{
    VkImageType type;
    VkExtent3D extent;
    uint32_t layers;
    VkImageCreateFlags flags;
    bool transferSource;
};

// Expects format, mips, name and sampledOnly to be set in the record already; fills in its usage,
// image and allocation.
void createImage(TextureRecord& record, const ImageShape& shape)
{
    VkImageUsageFlags usage = VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
    // Sampling-only textures keep just upload and sampling. Depth formats add the depth attachment
    // but neither storage nor transfer source, so they cannot be copied from.
    if (!record.sampledOnly && isDepthFormat(record.format))
        usage |= VK_IMAGE_USAGE_DEPTH_STENCIL_ATTACHMENT_BIT;
    else if (!record.sampledOnly)
        usage |= VK_IMAGE_USAGE_STORAGE_BIT | VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
                 (shape.transferSource ? VK_IMAGE_USAGE_TRANSFER_SRC_BIT : 0);
    record.usage = supportedUsage(record.format, usage);

    auto info = vkInit<VkImageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO);
    info.flags = shape.flags;
    // Every texture that may get an sRGB view needs a mutable format, sampling-only ones included.
    if (!record.sampledOnly || srgbTwin(record.format) != VK_FORMAT_UNDEFINED)
        info.flags |= VK_IMAGE_CREATE_MUTABLE_FORMAT_BIT;
    info.imageType = shape.type;
    info.format = record.format;
    info.extent = shape.extent;
    info.mipLevels = record.mips;
    info.arrayLayers = shape.layers;
    info.samples = VK_SAMPLE_COUNT_1_BIT;
    info.tiling = VK_IMAGE_TILING_OPTIMAL;
    info.usage = record.usage;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
    VmaAllocationCreateInfo allocInfo{};
    allocInfo.usage = VMA_MEMORY_USAGE_AUTO;
    // The forced failure takes the place of the allocator call, so image and allocation stay null
    // and the code below sees an ordinary out-of-memory result.
    const VkResult made = !failingTexture.empty() && record.name == failingTexture
                              ? VK_ERROR_OUT_OF_DEVICE_MEMORY
                              : vmaCreateImage(GFXAPI::GetDeviceContext().allocator, &info, &allocInfo, &record.image,
                                               &record.allocation, nullptr);
    // Only for the message: a cube gives 1 * 6 and prints "x6", a volume 32 deep prints "x32", and
    // a flat texture prints no third number.
    const uint32_t slices = shape.extent.depth * shape.layers;
    vkCheckMemory(made, fmt::format("the texture <{0}> of {1}x{2}{3}", record.name, shape.extent.width,
                                    shape.extent.height, slices > 1 ? fmt::format("x{0}", slices) : ""));
    VK_REPORT(made);
}

// Views and the image itself exist before anyone binds the texture.
void enterRecord(TextureRecord&& record)
{
    // The values needed below are copied out first, because the record is moved into the table.
    // The move has to come before the views, since txtGetView looks the record up by id.
    const int32_t id = record.id;
    const bool depth = isDepthFormat(record.format);
    const int32_t mips = int32_t(record.mips);
    const bool sampledOnly = record.sampledOnly;
    textureTable[id] = std::move(record);
    if (depth)
        txtGetView(id, {0, 1, -1, ViewIdentity});
    else
    {
        // The default view for sampling: every mip, every layer, with the usual swizzle.
        txtGetView(id, {0, mips, -1, 0});
        // A format without an sRGB twin gets a null view here, which is cached like a real one.
        if (sampledOnly)
            txtGetView(id, {0, mips, -1, ViewSrgb});
    }
}

// Creating over a live id would give the handle a new id and leave the old image without an owner.
// A nonzero id whose record is already gone is accepted, so a handle can be used again after its
// image was destroyed.
bool ownsLiveRecord(int32_t id, const char* label)
{
    if (id == 0 || !textureTable.count(id))
        return false;
    LOG_ERROR(label, __LINE__, "texture %d already has an image", id);
    return true;
}

// Null when an sRGB view is asked of a format that has no sRGB twin.
VkImageView createColourView(const TextureRecord& record, const ImageViewKey& key)
{
    VkFormat format = record.format;
    if (key.flags & ViewSrgb)
    {
        format = srgbTwin(format);
        if (format == VK_FORMAT_UNDEFINED)
            return VK_NULL_HANDLE;
    }
    auto info = vkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    auto usage = vkInit<VkImageViewUsageCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_USAGE_CREATE_INFO);
    usage.usage = VK_IMAGE_USAGE_SAMPLED_BIT; // sRGB formats cannot be storage images
    // Other views leave the usage out and so inherit that of the image, which storage and
    // attachment views need.
    if (key.flags & ViewSrgb)
        info.pNext = &usage;
    info.image = record.image;
    info.format = format;
    // The order of the tests matters. A cube seen whole is a cube view, but one of its faces is a
    // plain 2D view; one layer picked from a larger array is still an array view, of length one.
    if (record.is3D)
        info.viewType = VK_IMAGE_VIEW_TYPE_3D;
    else if (record.isCube && key.layer == -1)
        info.viewType = VK_IMAGE_VIEW_TYPE_CUBE;
    else if (record.layers == 1 || record.isCube)
        info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    else
        info.viewType = VK_IMAGE_VIEW_TYPE_2D_ARRAY;
    info.subresourceRange.aspectMask = VK_IMAGE_ASPECT_COLOR_BIT;
    info.subresourceRange.baseMipLevel = uint32_t(key.baseMip);
    info.subresourceRange.levelCount = uint32_t(key.mipCount);
    info.subresourceRange.baseArrayLayer = key.layer == -1 ? 0 : uint32_t(key.layer);
    // Face 3 of a cube gives base 3 and count 1; layer -1 gives base 0 and count 6. The six is
    // fixed because the layers field of a cube comes from its handle, which the caller may have
    // left at 1.
    info.subresourceRange.layerCount = key.layer == -1 ? (record.isCube ? 6 : uint32_t(record.layers)) : 1;
    // Storage images and attachments must have identity swizzles, so such views skip this block.
    // The later steps override the earlier ones, yet each swizzle names a channel of the image,
    // not of the result: with both alpha flags an RGBA texel reads as (a, a, a, 1).
    if (!(key.flags & ViewIdentity))
    {
        if (oneChannelFormat(record.format))
            info.components = {VK_COMPONENT_SWIZZLE_IDENTITY, VK_COMPONENT_SWIZZLE_R, VK_COMPONENT_SWIZZLE_R,
                               VK_COMPONENT_SWIZZLE_R};
        if (key.flags & ViewAlphaOne)
            info.components.a = VK_COMPONENT_SWIZZLE_ONE;
        if (key.flags & ViewAlphaToColour)
            info.components.r = info.components.g = info.components.b = VK_COMPONENT_SWIZZLE_A;
    }
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    VkImageView view = VK_NULL_HANDLE;
    VK_REPORT(vkCreateImageView(ctx.device(), &info, nullptr, &view));
    ctx.setObjectName(
        VK_OBJECT_TYPE_IMAGE_VIEW, uint64_t(view),
        fmt::format("ColorView:{0} Mip:{1}:{2} Flags:{3}", record.name, key.baseMip, key.mipCount, key.flags));
    return view;
}

// Takes no key: the view covers mip 0 and layer 0 whatever was asked. Only the depth aspect is
// named, even for the format with stencil, because a view that is sampled may have just one
// aspect.
VkImageView createDepthView(const TextureRecord& record)
{
    auto info = vkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
    info.image = record.image;
    info.viewType = VK_IMAGE_VIEW_TYPE_2D;
    info.format = record.format;
    info.subresourceRange = {VK_IMAGE_ASPECT_DEPTH_BIT, 0, 1, 0, 1};
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    VkImageView view = VK_NULL_HANDLE;
    VK_REPORT(vkCreateImageView(ctx.device(), &info, nullptr, &view));
    ctx.setObjectName(VK_OBJECT_TYPE_IMAGE_VIEW, uint64_t(view), fmt::format("DepthView:{0}", record.name));
    return view;
}

// The handle is filled before txtCreateImage, which reads its fields. The caller owns the result
// and gives it back through txtDestroy. sampledOnly stays 0, so these images also ask for storage
// and attachment use.
TextureHandle* newHandle(const std::string& name, TextureKind kind, int32_t width, int32_t height, ImageType type,
                         int32_t mips, int32_t depth = 1)
{
    auto* handle = new TextureHandle();
    handle->kind = kind;
    handle->layers = kind == TextureCube ? 6 : 1;
    handle->width = width;
    handle->height = height;
    handle->depth = depth;
    handle->type = type;
    handle->mips = mips;
    handle->name = name;
    txtCreateImage(*handle);
    txtSetName(*handle, name);
    return handle;
}
} // namespace

VkImageAspectFlags txtAspect(VkFormat format)
{
    if (format == VK_FORMAT_D32_SFLOAT)
        return VK_IMAGE_ASPECT_DEPTH_BIT;
    if (format == VK_FORMAT_D32_SFLOAT_S8_UINT)
        return VK_IMAGE_ASPECT_DEPTH_BIT | VK_IMAGE_ASPECT_STENCIL_BIT;
    return VK_IMAGE_ASPECT_COLOR_BIT;
}

TextureHandle* txtCreate(const std::string& name, TextureKind kind, int32_t width, int32_t height, ImageType type)
{
    return newHandle(name, kind, width, height, type, 1);
}

TextureHandle* txtCreateWithMips(const std::string& name, TextureKind kind, int32_t width, int32_t height,
                                 ImageType type)
{
    // The cast rounds down: 300 x 200 gives log2(300) = 8.23, plus one 9.23, so 9 levels, the last
    // of them 1 x 1.
    const int32_t mips = int32_t(std::log2(float(std::max(width, height))) + 1.0f);
    return newHandle(name, kind, width, height, type, mips);
}

TextureHandle* txtCreateWithMips3D(const std::string& name, int32_t width, int32_t height, int32_t depth,
                                   ImageType type)
{
    // Only a warning; the texture is still created.
    if (width != height || height != depth)
        LOG_WARN("GFXAPI::txtCreateWithMips3D", __LINE__,
                 "3d textures with non-equal dimensions might be problematic!");
    // The largest side sets the count: 64 x 64 x 32 gives 7 levels, and the shorter side stays at
    // 1 once it gets there.
    const int32_t mips = int32_t(std::log2(float(std::max({width, height, depth}))) + 1.0f);
    return newHandle(name, Texture3D, width, height, type, mips, depth);
}

void txtCreateImage(TextureHandle& handle)
{
    if (ownsLiveRecord(handle.id, "txtCreateImage"))
        return;
    // Checked before an id is taken, so a refused handle keeps its old id and the table is
    // untouched.
    if (handle.kind != Texture2D && handle.kind != TextureCube && handle.kind != Texture3D)
    {
        LOG_ERROR("txtCreateImage", __LINE__, "unknown texture kind %d", handle.kind);
        return;
    }
    TextureRecord record;
    // Handle and record share the id, which is how every later call finds the image. The counter
    // moves on even if the allocation then fails.
    record.id = handle.id = nextTextureId++;
    record.mips = uint32_t(handle.mips);
    record.width = uint32_t(handle.width);
    record.height = uint32_t(handle.height);
    record.depth = uint32_t(handle.depth);
    record.layers = handle.layers;
    record.format = imgTypeToVkFormat(handle.type);
    record.sampledOnly = handle.sampledOnly;
    record.isCube = handle.kind == TextureCube;
    record.is3D = handle.kind == Texture3D;
    record.name = handle.name;
    const VkExtent3D flat = {record.width, record.height, 1};
    // A cube is a 2D image of six layers, and Vulkan allows a cube view of it only with the
    // cube-compatible flag. Volumes are made without transfer source use, so they cannot be copied
    // from.
    if (handle.kind == Texture2D)
        createImage(record, {VK_IMAGE_TYPE_2D, flat, 1, 0, true});
    else if (handle.kind == Texture3D)
        createImage(record, {VK_IMAGE_TYPE_3D, {record.width, record.height, record.depth}, 1, 0, false});
    else
        createImage(record, {VK_IMAGE_TYPE_2D, flat, 6, VK_IMAGE_CREATE_CUBE_COMPATIBLE_BIT, true});
    enterRecord(std::move(record));
}

// The name must match exactly and stays in force until another call replaces it; an empty name
// turns the failure off.
void txtFailAllocationOf(const std::string& name) { failingTexture = name; }

// isCube and is3D stay 0, so whole views are 2D arrays, or plain 2D when there is one layer. The
// layer count is also stored as the record's depth, although the image itself has depth 1.
void txtCreateImageArray(TextureArrayHandle& handle)
{
    if (ownsLiveRecord(handle.id, "txtCreateImageArray"))
        return;
    TextureRecord record;
    record.id = handle.id = nextTextureId++;
    record.mips = uint32_t(handle.mips);
    record.width = uint32_t(handle.width);
    record.height = uint32_t(handle.height);
    record.depth = uint32_t(handle.layers);
    record.layers = handle.layers;
    record.format = imgTypeToVkFormat(handle.type);
    record.sampledOnly = handle.sampledOnly;
    record.name = handle.name;
    createImage(record, {VK_IMAGE_TYPE_2D, {record.width, record.height, 1}, uint32_t(handle.layers), 0, false});
    enterRecord(std::move(record));
}

TextureRecord& txtGetRecord(int32_t id)
{
    const auto found = textureTable.find(id);
    if (found != textureTable.end())
        return found->second;
    // Callers pass live ids; anything else gets an empty record that owns nothing.
    static TextureRecord none;
    // Callers get a mutable reference, so an earlier one may have written into the shared record;
    // it is cleared at each miss. Its id of 0 is what tells a miss from a real texture.
    none = TextureRecord();
    return none;
}

// The views belong to the record and are destroyed with it, so callers must not destroy them or
// keep them longer than the texture.
VkImageView txtGetView(int32_t id, const ImageViewKey& key)
{
    TextureRecord& record = txtGetRecord(id);
    if (record.id == 0)
        return VK_NULL_HANDLE;
    // The image was created without storage or attachment usage, so such a view could not be used.
    if ((key.flags & ViewIdentity) && record.sampledOnly)
    {
        LOG_ERROR("txtGetView", __LINE__, "storage view of the sampling-only texture %s", record.name.c_str());
        return VK_NULL_HANDLE;
    }
    // Tests for the entry, not for a non-null view: a view that could not be made is remembered as
    // null and not tried again.
    const auto cached = record.views.find(key);
    if (cached != record.views.end())
        return cached->second;
    const VkImageView view = isDepthFormat(record.format) ? createDepthView(record) : createColourView(record, key);
    record.views.emplace(key, view);
    return view;
}

void txtSetName(TextureHandle& handle, const std::string& name)
{
    handle.name = name;
    GFXAPI::GetDeviceContext().setImageDebugName(handle.id, name);
}

// The size comes from the image, not from the handle. A null handle or image is ignored, so a
// failed load can be passed straight on.
void TextureUpdate(TextureHandle* handle, const CpuImage* image, int32_t layer)
{
    if (!handle || !image)
        return;
    UploadTextureLayer(uint32_t(handle->id), uint32_t(layer), 0, uint32_t(image->width), uint32_t(image->height),
                       image);
}

// Every caller gets the same handle, and the pointer is kept for good, so nobody may pass it to
// txtDestroy.
TextureHandle* txtFallbackWhite()
{
    static TextureHandle* white = nullptr;
    if (!white)
    {
        white = txtCreate("txtFallbackWhite", Texture2D, 2, 2, Rgba8);
        CpuImage* image = imgAlloc(2, 2, Rgba8);
        memset(image->pixels, 255, 2 * 2 * 4);
        TextureUpdate(white, image, 0);
        imgFree(image);
    }
    return white;
}

namespace
{
// Frames already recorded may still read the image, so only its id is noted here. Id 0 stands for
// a handle that never got an image.
void releaseImageLater(int32_t id)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    if (id != 0 && ctx.frameSlot < ctx.frameSlots.size())
        ctx.frameSlots[ctx.frameSlot].imageReleases.push_back(id);
}
} // namespace

void txtDestroy(TextureHandle* handle)
{
    if (!handle)
        return;
    // The id is read before the handle is deleted. Until the queued release is carried out the
    // record stays in the table, so its views can still be looked up by id.
    releaseImageLater(handle->id);
    delete handle;
}

void txtDestroyArray(TextureArrayHandle* handle)
{
    if (!handle)
        return;
    releaseImageLater(handle->id);
    delete handle;
}

// Destroys at once, so the GPU must be done with the image. An unknown id is ignored, which makes
// a second call for the same id harmless.
void txtDestroyImage(int32_t id)
{
    const auto found = textureTable.find(id);
    if (found == textureTable.end())
        return;
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    // Views go before the image they refer to; cached null views have nothing to destroy.
    for (const auto& [key, view] : found->second.views)
        if (view != VK_NULL_HANDLE)
            vkDestroyImageView(ctx.device(), view, nullptr);
    vmaDestroyImage(ctx.allocator, found->second.image, found->second.allocation);
    // Comes last, because the lines above read the handles from this entry. References obtained
    // from txtGetRecord for this id end here.
    textureTable.erase(found);
}
