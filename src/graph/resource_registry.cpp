/*
 * Keeps a project's records in two places: a map from name to record, which lookups read, and a
 * list of owned records, which decides what is freed. The registryAdd functions build a record,
 * put it in the owned list and then try to claim its name; registryInsert claims a name and takes
 * no ownership. Functions without a registry parameter work on currentRegistry. The notify
 * functions pass changes on to that registry's listeners and leave the map as it is.
 */
#include "graph/resource_registry.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/grd_texture.h"

#include <algorithm>

namespace
{
// Registries never replace: the record registered first under a name stays reachable.
template <typename Record> Record* insertNew(ResourceRegistry* registry, Record* record)
{
    // The adoption is evaluated before emplace runs, so the record is owned even when its name is
    // taken. The caller then gets back a live record that a lookup by name does not find.
    registry->resources.emplace(record->name, registryAdopt(registry, record));
    return record;
}
} // namespace

// The flag starts false, so a texture given to registryAddTexture outlives its record unless the
// caller sets ownsTexture.
TextureResource::~TextureResource()
{
    if (ownsTexture)
        txtDestroy(texture);
}

void registryInstallFactory()
{
    projectSetRegistryFactory([]() { return new ResourceRegistry(); },
                              [](ResourceRegistry* registry) { delete registry; });
}

void registryDestroy(ResourceRegistry* registry, Resource* record)
{
    // Names go first, because the second erase frees the record and would leave dangling pointers
    // in the map. A record that is not in the owned list loses its names but is not freed.
    std::erase_if(registry->resources, [record](const auto& entry) { return entry.second == record; });
    std::erase_if(registry->owned, [record](const std::unique_ptr<Resource>& held) { return held.get() == record; });
}

// releaseObject stays null here, so the objects are not freed with the record unless the caller
// sets it.
ObjectListResource* registryAddObjects(ResourceRegistry* registry, const std::string& name,
                                       std::vector<Object*>&& objects)
{
    auto* record = new ObjectListResource(name);
    record->objects = std::move(objects);
    return insertNew(registry, record);
}

TextureResource* registryAddTexture(ResourceRegistry* registry, const std::string& name, TextureHandle* texture)
{
    auto* record = new TextureResource(name);
    record->texture = texture;
    return insertNew(registry, record);
}

SceneUriResource* registryAddSceneUri(ResourceRegistry* registry, const std::string& name, const std::string& path)
{
    auto* record = new SceneUriResource(name);
    record->path = path;
    return insertNew(registry, record);
}

EnvmapResource* registryAddEnvmap(ResourceRegistry* registry, const std::string& name, TextureHandle* envmap,
                                  TextureHandle* thumbnail)
{
    auto* record = new EnvmapResource(name);
    record->envmap = envmap;
    record->thumbnail = thumbnail;
    return insertNew(registry, record);
}

std::vector<Resource*> registryListByType(const ResourceRegistry* registry, int32_t type)
{
    std::vector<Resource*> found;
    for (const auto& [name, record] : registry->resources)
        if (record->type == type)
            found.push_back(record);
    return found;
}

ObjectListResource* registryAddObjectsToCurrent(const std::string& name, std::vector<Object*>&& objects)
{
    return registryAddObjects(currentRegistry, name, std::move(objects));
}

// The record deletes the gradient in its destructor, even if the name was taken, so the caller
// must pass one made with new and give up ownership.
GradientResource* registryAddGradient(const std::string& name, Gradient* gradient)
{
    auto* record = new GradientResource(name);
    record->gradient = gradient;
    return insertNew(currentRegistry, record);
}

// A name already in use keeps its earlier record, and the caller is not told. The pointer must be
// taken off with registryRemove before its owner frees it.
void registryInsert(const std::string& name, Resource* resource)
{
    if (resource)
        currentRegistry->resources.emplace(name, resource);
}

void registryRemove(Resource* resource)
{
    if (!resource)
        return;
    auto& resources = currentRegistry->resources;
    // The search goes by pointer, since the name may belong to another record. One name is dropped
    // and nothing is freed.
    for (auto it = resources.begin(); it != resources.end(); ++it)
    {
        if (it->second == resource)
        {
            resources.erase(it);
            return;
        }
    }
}

Resource* get_by_name(const std::string& name)
{
    const auto it = currentRegistry->resources.find(name);
    if (it == currentRegistry->resources.end())
    {
        LOG_WARN("get_by_name", __LINE__, "Resource <%s> not found", name.c_str());
        return nullptr;
    }
    return it->second;
}

Resource* get_by_name_type(const std::string& name, int32_t type)
{
    const auto it = currentRegistry->resources.find(name);
    // Absence is silent here, whereas get_by_name logs it; a record of the wrong type does get a
    // warning.
    if (it == currentRegistry->resources.end())
        return nullptr;
    if (it->second->type != type)
    {
        LOG_WARN("get_by_name_type", __LINE__, "Resource <%s> found but with different type. Found: %d, requested: %d",
                 name.c_str(), it->second->type, type);
        return nullptr;
    }
    return it->second;
}

void registryChooseBaseNameOwners(ResourceRegistry* registry,
                                  const std::vector<std::pair<std::string, std::string>>& listedModels)
{
    std::map<std::string, std::pair<std::string, std::string>> chosen; // base name -> (entry name, path)
    for (const auto& [name, path] : listedModels)
    {
        // Pairs compare by entry name, then by path. With ("b", "x/car") listed before ("a",
        // "y/car"), the second pair sorts lower and takes the shared base name, so "y/car" owns it
        // in either order.
        const auto [it, fresh] = chosen.emplace(pathFileName(path), std::pair{name, path});
        if (!fresh && std::pair{name, path} < it->second)
            it->second = {name, path};
    }
    for (const auto& [base, entry] : chosen)
        registry->baseNameOwners[base] = entry.second;
}

void registryNotifyModified(Resource* resource)
{
    // A consumer may answer with a notice of its own: a material node whose override names its own record, or two
    // that name each other, would otherwise announce without end. A record being announced is not announced again.
    static std::vector<const Resource*> announcing;
    if (std::find(announcing.begin(), announcing.end(), resource) != announcing.end())
        return;
    // Nested announcements push and pop in balance, so the pop below removes this record.
    // Listeners must not be added or removed during the loop, which would invalidate its
    // iterators.
    announcing.push_back(resource);
    for (ResourceModifiedListener* listener : currentRegistry->modifiedListeners)
        listener->onResourceModified(resource);
    announcing.pop_back();
}

void registryNotifyReplaced(Resource* oldResource, Resource* newResource)
{
    for (ResourceReplacedListener* listener : currentRegistry->replacedListeners)
        listener->onResourceReplaced(oldResource, newResource);
}

std::vector<ImageResource*> collect_image_resources()
{
    std::vector<ImageResource*> images;
    if (!currentRegistry)
        return images;
    for (Resource* resource : registryListByType(currentRegistry, PinTypeImage))
        images.push_back(static_cast<ImageResource*>(resource));
    return images;
}

TextureHandle* publishedImage()
{
    TextureHandle* image = nullptr;
    // The loop runs on to the end so that the last name wins: of non-layer records "a" and "b",
    // the colour of "b" is returned, even if it is null.
    for (ImageResource* record : collect_image_resources())
        if (!record->isLayer)
            image = record->color;
    return image;
}
