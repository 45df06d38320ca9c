/*
 * Manages the output texture that generators and processors share, along with size limits, labels
 * and debug markers. A TextureOutput keeps one resource record for its whole life: declare creates
 * it, remake and release swap the texture behind it, and publish decides whether the current
 * registry lists it. Consumers holding the record therefore see a new texture without being
 * relinked. declare must run before remake or rename, which use the record and the row unchecked.
 */
#include "fx/texture/texture_generator.h"

#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/debug_markers.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "graph/component_links.h"
#include "system/vulkan/vulkan_device.h"

#include <algorithm>
#include <fmt/format.h>

std::string FormatClassLabel(const char* format, const std::string& className, const std::string& componentName)
{
    return fmt::format(fmt::runtime(format), className, componentName);
}

ImageType imageTypeChoice(float choice, std::initializer_list<ImageType> choices)
{
    // Testing for below 1 first keeps negative values out of the unsigned cast. A choice of 2.7
    // picks entry 2; with six entries, 6 falls through to Rgba8.
    const size_t index = choice < 1 ? 0 : size_t(choice);
    return index < choices.size() ? choices.begin()[index] : Rgba8;
}

TextureExtent textureExtentClamp(int32_t width, int32_t height, ImageType type, uint32_t maxDimension,
                                 uint64_t maxBytes)
{
    // A reported maximum of 0 still gives a limit of 1, which keeps the clamp's bounds in order.
    const int64_t limit = std::max<int64_t>(1, maxDimension);
    TextureExtent extent{int32_t(std::clamp<int64_t>(width, 1, limit)), int32_t(std::clamp<int64_t>(height, 1, limit))};
    const uint64_t texel = imgGpuBytesForImageType(type);
    const uint64_t rowBytes = uint64_t(extent.width) * texel;
    // With 4-byte texels and 2,000,000 bytes allowed, 1000 x 1000 keeps its width and becomes 1000
    // x 500. With 2,000 bytes allowed even one row is too big, so it becomes 500 x 1.
    if (rowBytes * uint64_t(extent.height) > maxBytes)
    {
        if (rowBytes > maxBytes)
            extent.width = int32_t(std::max<uint64_t>(1, maxBytes / texel));
        extent.height = int32_t(std::max<uint64_t>(1, maxBytes / (uint64_t(extent.width) * texel)));
    }
    return extent;
}

TextureExtent textureExtentForDevice(int32_t width, int32_t height, ImageType type, const std::string& componentName)
{
    const VulkanDevice* device = GFXAPI::GetDeviceContext().vulkanDevice;
    if (!device)
        return textureExtentClamp(width, height, type, 16384, uint64_t(1) << 31);
    const TextureExtent extent = textureExtentClamp(width, height, type, device->properties.limits.maxImageDimension2D,
                                                    device->maxMemoryAllocationSize);
    // Sizes below 1 are raised to 1 without a warning; only a real size that was cut is logged.
    if ((extent.width != width || extent.height != height) && width >= 1 && height >= 1)
        LOG_WARN("textureExtentForDevice", __LINE__, "Texture of <%s> cut from %d x %d to %d x %d (device limits)",
                 componentName.c_str(), width, height, extent.width, extent.height);
    return extent;
}

TextureOutput::~TextureOutput()
{
    // The record has to leave the registry before it is deleted, or the registry would keep a
    // dangling pointer.
    release();
    delete resource;
}

void TextureOutput::declare(EngineComponent* component, const TextureOutputRow& outputRow)
{
    // Only the address is kept, so the row must outlive the output; the members pass their static
    // T::row.
    row = &outputRow;
    pin = component->allOutputs.front();
    pin->previewFlags = row->previewFlags;
    resource = new TextureResource(fmt::format("{0}/{1}/Color", row->className, component->name));
    if (!row->madeAtCreation)
        return;
    // Width and height fall back to the render size independently of each other.
    const int32_t width = row->width ? row->width : renderSize.width;
    const int32_t height = row->height ? row->height : renderSize.height;
    remake(component->name, width, height, row->type);
    publish(true);
    pin->value = resource;
}

void TextureOutput::remake(const std::string& componentName, int32_t width, int32_t height, ImageType type)
{
    // Neither the registry nor the pin is touched here; callers that need them changed do so after
    // this call.
    if (texture)
        txtDestroy(texture);
    texture = txtCreate(fmt::format("{0}:Output", componentName), Texture2D, width, height, type);
    resource->texture = texture;
}

void TextureOutput::release()
{
    if (texture)
        txtDestroy(texture);
    texture = nullptr;
    if (resource)
        resource->texture = nullptr;
    publish(false);
}

bool TextureOutput::published() const
{
    if (!resource || !currentRegistry)
        return false;
    const auto found = currentRegistry->resources.find(resource->name);
    // Finding the name is not enough, because a twin node's record may hold the same key; the
    // entry must be this very record.
    return found != currentRegistry->resources.end() && found->second == resource;
}

void TextureOutput::publish(bool wanted)
{
    if (!resource || !currentRegistry || wanted == published())
        return;
    if (wanted)
        registryInsert(resource->name, resource);
    else
        registryRemove(resource);
}

void TextureOutput::rename(const std::string& componentName)
{
    const std::string key = fmt::format("{0}/{1}/Color", row->className, componentName);
    // An unpublished record has no key to move; it takes the name it will be published under. A generator's record,
    // kept out by a twin of the same name (a pasted node), is published under its new one.
    if (!RenameOutputResource(resource, key) && !published())
    {
        resource->name = key;
        // A processor's record only takes the name here: its next UpdateSource sees "Export" on
        // but no publication, and publishes it.
        if (row->madeAtCreation && texture)
            publish(true);
    }
}

GenerateMarker::GenerateMarker(const std::string& componentName)
{
    if (GpuMarkersAvailable())
        GpuMarkerBegin(fmt::format("{0}:Generate", componentName).c_str());
}

GenerateMarker::~GenerateMarker()
{
    if (GpuMarkersAvailable())
        GpuMarkerEnd();
}
