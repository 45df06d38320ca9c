/*
 * Reads and writes a project's resource list and gradients as JSON files. A load parses the file,
 * checks each entry, passes it to the installed loader callbacks and registers the result; entries
 * that fail are set aside in file-scope maps. A save rebuilds its lists from the registry plus
 * those set-aside entries, so it relies on the load having run first. Both savers end in
 * writeMerged, which carries over the keys the other one writes. Gradients live in one owner
 * registry, and the other registries point to the same records.
 */
#include "graph/resource_files.h"

#include "core/data_files.h"
#include "core/file_write.h"
#include "core/json_text.h"
#include "core/log.h"
#include "core/project.h"
#include "graph/resource_registry.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <set>

#include <nlohmann/json.hpp>

using json = nlohmann::json;

namespace
{
// The lists SaveResources owns. writeMerged does not copy an owned key back from the old file, so
// a list whose last entry is gone disappears. A new kind of list has to be added here too, or its
// old entries would return after the last one is removed.
const char* const kResourceKeys[] = {"envmap_resources", "object_resources", "scene_uri_resources",
                                     "texture_resources"};
const char* const kGradientKey = "gradient_resources";

// Shared by all projects for the run, keyed by the path as written in the file.
std::map<std::string, TextureHandle*> envmapTextureCache;
// Filled together with envmapTextureCache, so a hit in that map has its thumbnail here.
std::map<std::string, TextureHandle*> envmapThumbnailCache;
std::map<std::string, TextureHandle*> textureFileCache;

// Entries each registry read but could not load, written back unchanged, by file key.
std::map<const ResourceRegistry*, std::map<std::string, std::vector<json>>> keptEntries;
// Gradient files read into the owner, and the gradient entries that could not be read.
std::set<std::string> gradientFilesLoaded;
// Keyed by file rather than by registry, because a gradient file is read once into the owner,
// whichever project asked for it.
std::map<std::string, std::vector<json>> keptGradients;
std::set<std::string> reportedUnloadable;

// Loading and saving both ask here, so they agree on where the gradients live: in the global
// project's registry when there is one, otherwise in the current project's own.
ResourceRegistry* gradientOwner()
{
    return globalProject && globalProject->registry ? globalProject->registry : currentRegistry;
}

bool isText(const json& entry, const char* key) { return entry.contains(key) && entry[key].is_string(); }

// Missing numbers and null read as 0; other types are not numbers.
bool readNumber(const json& entry, const char* key, double& out)
{
    const auto found = entry.find(key);
    if (found == entry.end() || found->is_null())
    {
        out = 0.0;
        return true;
    }
    // A number written as text, such as "0.5", is refused rather than converted, which makes
    // readGradient turn down the whole gradient.
    if (!found->is_number())
        return false;
    out = found->get<double>();
    return true;
}

// Marks the file under its full path, the form in which writeMerged asks fileIsKept, so that a
// later save does not replace content that was not fully read.
void keepFile(const std::string& path) { fileKeepUnreadable(dataFullPathStr(path)); }

// Read as the text of a file names it: null and blank text hold nothing; text that cannot be read is
// reported and marks the file as not to be overwritten. A missing file holds nothing.
bool parseFile(const char* label, const std::string& path, const std::optional<std::string>& bytes, json& out)
{
    // After a true result, out is either null or an object, so a test of is_object() is enough for
    // the callers; false means the file has also been marked as kept.
    out = json();
    if (!bytes)
        return true;
    JsonText text = jsonReadText(*bytes);
    if (text.kind == JsonTextKind::Unreadable)
    {
        LOG_ERROR(label, __LINE__, "Failed to parse json content. <%s>: %s; it is kept as it is", path.c_str(),
                  text.problem.c_str());
        keepFile(path);
        return false;
    }
    // A root such as [1, 2] is valid JSON but has no keys, so the lists could not be found in it
    // nor merged when saving.
    if (!text.document.is_null() && !text.document.is_object())
    {
        LOG_ERROR(label, __LINE__, "<%s> does not hold a JSON object", path.c_str());
        keepFile(path);
        return false;
    }
    out = std::move(text.document);
    return true;
}

void keep(const std::string& key, const json& entry) { keptEntries[currentRegistry][key].push_back(entry); }

void reportUnloadable(const char* kind, const std::string& path)
{
    // insert() reports true for the first kind and path pair alone, so loading the same project
    // again does not repeat the warning until resourceFilesReset.
    if (reportedUnloadable.insert(std::string(kind) + ":" + path).second)
        LOG_WARN("LoadResources", __LINE__, "%s resource <%s> cannot be loaded; it is kept in the file", kind,
                 path.c_str());
}

void loadObject(const json& entry)
{
    // loadEntries has checked that name and path are strings before it calls a loader, so these
    // conversions from JSON cannot throw.
    const std::string path = entry["path"];
    Object* object = resourceLoaders().loadObject ? resourceLoaders().loadObject(path) : nullptr;
    if (!object)
    {
        reportUnloadable("Object", path);
        keep("object_resources", entry);
        return;
    }
    ObjectListResource* objects = registryAddObjects(currentRegistry, entry["name"], {object});
    objects->sourcePath = path;
    objects->releaseObject = resourceLoaders().releaseObject;
}

void loadSceneUri(const json& entry)
{
    const std::string path = entry["path"];
    // The record is registered before any import, and SaveResources writes the entry from it. That
    // is why this loader does not call keep(): a kept copy would put the entry into the file
    // twice.
    SceneUriResource* record = registryAddSceneUri(currentRegistry, entry["name"], path);
    const auto flag = entry.find("load_on_startup");
    if (flag == entry.end() || !flag->is_boolean() || !flag->get<bool>())
        return;
    // The flag stays set, so that the file keeps it, even when the import is not possible yet.
    record->loadOnStartup = true;
    if (resourceLoaders().importScene)
        resourceLoaders().importScene(path);
    else
        reportUnloadable("Scene", path);
}

void loadEnvmap(const json& entry)
{
    const std::string name = entry["name"];
    const std::string path = entry["path"];
    // A path already loaded in this run, perhaps for another project, gives the same two handles
    // to a further record. Records can therefore share a texture, and freeing it through one would
    // break the others.
    if (auto cached = envmapTextureCache.find(path); cached != envmapTextureCache.end())
    {
        registryAddEnvmap(currentRegistry, name, cached->second, envmapThumbnailCache[path])->sourcePath = path;
        return;
    }
    TextureHandle* envmap = nullptr;
    TextureHandle* thumbnail = nullptr;
    if (!resourceLoaders().loadEnvmap || !resourceLoaders().loadEnvmap(name, path, &envmap, &thumbnail))
    {
        reportUnloadable("Environment map", path);
        keep("envmap_resources", entry);
        return;
    }
    recordUsedAsset(path);
    registryAddEnvmap(currentRegistry, name, envmap, thumbnail)->sourcePath = path;
    // Cached after success only, so an environment map that failed is tried again by the next
    // load.
    envmapTextureCache[path] = envmap;
    envmapThumbnailCache[path] = thumbnail;
}

void loadTexture(const json& entry)
{
    const std::string name = entry["name"];
    const std::string path = entry["path"];
    TextureHandle* texture = nullptr;
    if (auto cached = textureFileCache.find(path); cached != textureFileCache.end())
    {
        texture = cached->second;
    }
    else if (resourceLoaders().loadTexture)
    {
        recordUsedAsset(path);
        texture = resourceLoaders().loadTexture(name, path);
        // The result is stored even when it is null, so a path is handed to the loader once per
        // run.
        textureFileCache[path] = texture;
    }
    else
    {
        reportUnloadable("Texture", path);
    }
    // Registered even without a texture: the name then exists in the registry, and the source path
    // lets SaveResources write the entry back without keep().
    registryAddTexture(currentRegistry, name, texture)->sourcePath = path;
}

// False when the key holds something other than a list of entries.
bool loadEntries(const std::string& path, const json& root, const char* key, void (*load)(const json&))
{
    // An absent or null list counts as fully read; false is for a list of the wrong type or a load
    // that was stopped.
    const auto list = root.find(key);
    if (list == root.end() || list->is_null())
        return true;
    if (!list->is_array())
    {
        LOG_ERROR("LoadResources", __LINE__, "\"%s\" is not a list", key);
        return false;
    }
    for (const json& entry : *list)
    {
        // The entries not reached yet are neither registered nor kept, so a save would lose them.
        // Returning false makes LoadResources mark the whole file as kept.
        if (resourceLoaders().stopRequested && resourceLoaders().stopRequested())
            return false;
        // A flag such as 1 or "yes" sends the entry to the kept ones, because a save writes the
        // flag as a boolean and would lose the original value. A non-object passes here and is
        // caught by the next test.
        const bool flagValid = !entry.is_object() || !entry.contains("load_on_startup") ||
                               entry["load_on_startup"].is_boolean() || entry["load_on_startup"].is_null();
        if (!entry.is_object() || !isText(entry, "name") || !isText(entry, "path") || !flagValid)
        {
            LOG_WARN("LoadResources", __LINE__, "An entry of \"%s\" lacks a name or a path; it is kept in the file",
                     key);
            keep(key, entry);
            continue;
        }
        // A second record under a name would not be reachable, and would be lost at the next save.
        if (currentRegistry->resources.count(entry["name"].get<std::string>()))
        {
            LOG_WARN("LoadResources", __LINE__,
                     "<%s>: a resource named <%s> already exists; the entry of \"%s\" is not loaded and is kept in "
                     "the file",
                     path.c_str(), entry["name"].get<std::string>().c_str(), key);
            keep(key, entry);
            continue;
        }
        if (!dataPathConfined(entry["path"]))
        {
            LOG_WARN("LoadResources", __LINE__, "Resource path <%s> leaves the asset folder; not loaded",
                     entry["path"].get<std::string>().c_str());
            keep(key, entry);
            continue;
        }
        load(entry);
    }
    return true;
}

// The scene files the list imports at start, each under its entry's name; read before any of them is, so that
// the names their objects take depend neither on the list's order nor on which of them load.
std::vector<std::pair<std::string, std::string>> listedStartupScenes(const json& root)
{
    std::vector<std::pair<std::string, std::string>> scenes;
    const auto list = root.find("scene_uri_resources");
    if (list == root.end() || !list->is_array())
        return scenes;
    for (const json& entry : *list)
    {
        // For an entry that is not an object the iterator is end(), so the first comparison below
        // skips it before anything looks inside it.
        const auto flag = entry.is_object() ? entry.find("load_on_startup") : entry.end();
        if (flag == entry.end() || !flag->is_boolean() || !flag->get<bool>() || !isText(entry, "name") ||
            !isText(entry, "path") || !dataPathConfined(entry["path"]))
            continue;
        scenes.emplace_back(entry["name"], entry["path"]);
    }
    return scenes;
}

// Kept entries may have no name or not be objects at all; they compare as an empty name and so
// sort to the front of their list.
std::string nameOf(const json& entry)
{
    return entry.is_object() && isText(entry, "name") ? entry["name"].get<std::string>() : std::string();
}

json entryOf(const std::string& name, const std::string& path) { return {{"name", name}, {"path", path}}; }

// The two savers share one file in the global project: each keeps what it does not write itself.
bool writeMerged(const char* label, const std::string& path, const std::vector<std::string>& ownKeys, json own)
{
    // False means the file does not hold the new content. The file is read again just before
    // writing, so what the other saver has put there since the load is carried over.
    const std::string full = dataFullPathStr(path);
    if (fileIsKept(full))
    {
        fileWriteKeep(full, own.dump(4), "it could not be read when it was loaded");
        return false;
    }
    json existing;
    if (!parseFile(label, path, fileLoadBytes(full), existing))
    {
        fileWriteKeep(full, own.dump(4), "it could not be read before saving");
        return false;
    }
    if (existing.is_object())
    {
        // With ownKeys holding just "gradient_resources", an existing "texture_resources" list is
        // copied into own, while an old gradient list is dropped even when own has none to replace
        // it.
        for (auto& [key, value] : existing.items())
            if (std::find(ownKeys.begin(), ownKeys.end(), key) == ownKeys.end() && !own.contains(key))
                own[key] = value;
    }
    // Nothing to keep is no file rather than a file holding only null; a file that held entries which are all
    // gone is removed, or they would come back at the next start.
    std::error_code error;
    // In this mode everything goes through fileWriteReplace, an empty object included, and neither
    // the removal nor the folder creation below takes place.
    if (fileWriteRecording())
        return fileWriteReplace(full, own.dump(4)) == FileWriteResult::Ok;
    if (own.empty())
    {
        // remove() sets no error for a file that does not exist, so saving nothing to a missing
        // file succeeds.
        if (std::filesystem::remove(full, error); error)
            LOG_ERROR(label, __LINE__, "Failed to remove <%s>, which has nothing left to hold", full.c_str());
        return !error;
    }
    // The global project has no folder until something is saved into it.
    if (globalProject && path == globalProject->ResourcesPath())
        std::filesystem::create_directories(std::filesystem::path(full).parent_path(), error);
    std::string problem;
    const std::string previous = fileWriteKeptNote(full);
    if (const FileWriteResult written = fileWriteReplace(full, own.dump(4), &problem); written != FileWriteResult::Ok)
    {
        if (written == FileWriteResult::Kept)
            return false;
        LOG_ERROR(label, __LINE__, "Failed to write <%s>: %s%s", full.c_str(), problem.c_str(), previous.c_str());
        return false;
    }
    return true;
}

// Expects eight hex digits, red first and alpha last: "ff8000ff" has the bytes 255, 128, 0, 255.
// Text without hex digits gives 0, and the 64-bit parse lets a longer value such as "1ffffffff" be
// seen as too large and become ffffffff instead of wrapping.
uint32_t readColour(const std::string& text)
{
    const unsigned long long value = strtoull(text.c_str(), nullptr, 16);
    return value > 0xffffffffull ? 0xffffffffu : uint32_t(value);
}

// Maps 0..1 to 0..255 by cutting off the fraction: 0.5 gives 127.5 and so 127, while 2.0 gives 255
// and -1.0 gives 0.
int channelByte(float v)
{
    // NaN is the one value unequal to itself. It would pass through clamp unchanged, and
    // converting it to int is undefined.
    if (!(v == v))
        return 0;
    const double scaled = std::trunc(double(v) * 255.0);
    return int(std::clamp(scaled, 0.0, 255.0));
}

// Null when the object is not a gradient this loader understands.
std::unique_ptr<Gradient> readGradient(const json& object)
{
    if (!object.is_object() || !isText(object, "name"))
        return nullptr;
    // A missing interpolation reads as 0, but one that is present and does not convert to int32_t
    // rejects the gradient.
    const std::optional<int32_t> interpolation =
        object.contains("interpolation") ? jsonNumberAs<int32_t>(object["interpolation"]) : 0;
    if (!interpolation)
        return nullptr;
    auto gradient = std::make_unique<Gradient>();
    gradient->interpolation = *interpolation;
    // One opaque white entry at position 0 stands in when the object has no "entries" or a null
    // one; a list that is present replaces it.
    gradient->entries.push_back({1.0f, 1.0f, 1.0f, 1.0f, 0.0f});
    const auto entries = object.find("entries");
    if (entries == object.end() || entries->is_null())
        return gradient;
    if (!entries->is_array())
        return nullptr;
    gradient->entries.clear();
    for (const json& entry : *entries)
    {
        double pos = 0.0;
        // One bad entry rejects the whole gradient. The caller then keeps the original JSON, so a
        // save does not replace it with a partly read version.
        if (!entry.is_object() || !isText(entry, "color") || !readNumber(entry, "pos", pos))
            return nullptr;
        const uint32_t c = readColour(entry["color"]);
        gradient->entries.push_back({float((c >> 24) & 0xff) / 255.0f, float((c >> 16) & 0xff) / 255.0f,
                                     float((c >> 8) & 0xff) / 255.0f, float(c & 0xff) / 255.0f, float(pos)});
    }
    // Entries end up in ascending position. The sort is stable, so two entries at the same
    // position, which form a hard step, keep their order from the file.
    std::stable_sort(gradient->entries.begin(), gradient->entries.end(),
                     [](const GradientEntry& a, const GradientEntry& b) { return a.pos < b.pos; });
    return gradient;
}

// False means the file as a whole could not be used. A single unreadable gradient is set aside in
// keptGradients, and the result is still true.
bool readGradientFile(const std::string& path, ResourceRegistry* owner)
{
    json root;
    if (!parseFile("LoadGradients", path, dataLoadSavedFile(path), root))
        return false;
    if (!root.is_object() || !root.contains(kGradientKey) || root[kGradientKey].is_null())
        return true;
    if (!root[kGradientKey].is_array())
    {
        LOG_WARN("LoadGradients", __LINE__, "\"%s\" is not a list; it is kept in the file", kGradientKey);
        keepFile(path);
        return false;
    }
    for (const json& object : root[kGradientKey])
    {
        std::unique_ptr<Gradient> gradient = readGradient(object);
        if (!gradient)
        {
            LOG_WARN("LoadGradients", __LINE__, "A gradient of <%s> could not be read; it is kept in the file",
                     path.c_str());
            keptGradients[path].push_back(object);
            continue;
        }
        // The name is checked against resources of every type, not gradients alone, since they
        // share one map.
        if (owner->resources.count(object["name"].get<std::string>()))
        {
            LOG_WARN("LoadGradients", __LINE__,
                     "<%s>: a resource named <%s> already exists; the gradient is kept in the file", path.c_str(),
                     object["name"].get<std::string>().c_str());
            keptGradients[path].push_back(object);
            continue;
        }
        auto* record = registryAdopt(owner, new GradientResource(object["name"]));
        // Ownership passes from the unique_ptr to the record here; on the paths that skip a
        // gradient, the unique_ptr frees it.
        record->gradient = gradient.release();
        owner->resources.emplace(record->name, record);
    }
    return true;
}
} // namespace

// Leaves the texture caches alone, as they last for the run. The owner's registry has to be
// emptied or replaced along with this: if it still held its gradients, reading the file again
// would find each name taken and keep the entry, and the next save would write it twice.
void resourceFilesReset()
{
    keptEntries.clear();
    gradientFilesLoaded.clear();
    keptGradients.clear();
    reportedUnloadable.clear();
}

// One set of callbacks for the process, created on first use. A callback may be left empty, as the
// functions here test each one before calling it.
ResourceLoaders& resourceLoaders()
{
    static ResourceLoaders loaders;
    return loaders;
}

bool LoadResources(const std::string& path)
{
    if (!currentRegistry)
        return false;
    ScopedTimer timer("LoadResources");
    // Without this, loading the same registry again would add its failed entries a second time,
    // and the save would write them twice.
    keptEntries.erase(currentRegistry);
    json root;
    // A project without resources has no file (a save removes it with the last one): that is nothing to load, and
    // nothing to warn of.
    std::error_code error;
    // If the check itself fails, the error makes the file count as present below; it is treated as
    // absent only when exists() has given a clear no.
    const bool present = std::filesystem::exists(dataFullPathStr(path), error);
    if (!parseFile("LoadResources", path, dataLoadSavedFile(path, present || error), root))
        return false;
    if (!root.is_object())
        return true;
    registryChooseBaseNameOwners(currentRegistry, listedStartupScenes(root));
    // The order of the lists settles name clashes: an object and a texture both named "a" leave
    // the object registered and the texture's entry kept. The &= on the later calls does not
    // short-circuit, so one malformed list does not stop the others from loading.
    bool complete = loadEntries(path, root, "object_resources", loadObject);
    complete &= loadEntries(path, root, "scene_uri_resources", loadSceneUri);
    {
        ScopedTimer envmapTimer("LoadEnvMapTextures");
        complete &= loadEntries(path, root, "envmap_resources", loadEnvmap);
    }
    complete &= loadEntries(path, root, "texture_resources", loadTexture);
    // Entries kept one by one do not make the load incomplete, as a save can write them back. A
    // malformed list or a stopped load does, because its content is held nowhere else.
    if (!complete)
        keepFile(path);
    return complete;
}

bool SaveResources(const std::string& path)
{
    if (!currentRegistry)
        return false;
    // Records without a source path are left out, as there is no file to load them from again. The
    // casts below rely on each record's type matching its class.
    std::map<std::string, std::vector<json>> lists;
    for (const auto& [name, record] : currentRegistry->resources)
    {
        if (record->type == PinTypeObjects)
        {
            const auto* objects = static_cast<const ObjectListResource*>(record);
            if (!objects->sourcePath.empty())
                lists["object_resources"].push_back(entryOf(name, objects->sourcePath));
        }
        else if (record->type == PinTypeSceneUri)
        {
            const auto* scene = static_cast<const SceneUriResource*>(record);
            if (!scene->path.empty())
            {
                json entry = entryOf(name, scene->path);
                entry["load_on_startup"] = scene->loadOnStartup;
                lists["scene_uri_resources"].push_back(entry);
            }
        }
        else if (record->type == PinTypeEnvmap)
        {
            const auto* envmap = static_cast<const EnvmapResource*>(record);
            if (!envmap->sourcePath.empty())
                lists["envmap_resources"].push_back(entryOf(name, envmap->sourcePath));
        }
        else if (record->type == PinTypeTexture)
        {
            const auto* texture = static_cast<const TextureResource*>(record);
            if (!texture->sourcePath.empty())
                lists["texture_resources"].push_back(entryOf(name, texture->sourcePath));
        }
    }
    // Entries that could not be loaded take their places in the name order.
    for (const auto& [key, entries] : keptEntries[currentRegistry])
        lists[key].insert(lists[key].end(), entries.begin(), entries.end());
    json root = json::object();
    for (auto& [key, entries] : lists)
    {
        // Kept entries were appended after the registered ones, and the stable sort leaves them
        // behind a registered entry of the same name. The next load of that list therefore picks
        // the same one again.
        std::stable_sort(entries.begin(), entries.end(),
                         [](const json& a, const json& b) { return nameOf(a) < nameOf(b); });
        root[key] = entries;
    }
    return writeMerged("SaveResources", path, {std::begin(kResourceKeys), std::end(kResourceKeys)}, root);
}

bool LoadGradients(const std::string& path)
{
    if (!currentRegistry)
        return false;
    ResourceRegistry* owner = gradientOwner();
    // The path is entered before the file is read, so until resourceFilesReset further calls skip
    // the reading and go straight to linking the owner's records.
    if (gradientFilesLoaded.insert(path).second && !readGradientFile(path, owner))
        return false;
    // Every project refers to the owner's records, so an edit made anywhere is the one that is saved.
    if (owner != currentRegistry)
        for (Resource* record : registryListByType(owner, PinTypeGradient))
            currentRegistry->resources.emplace(record->name, record);
    // Gathered from the current registry, after the owner's records were linked into it. emplace
    // does not replace a name the project already has, so an owner's gradient hidden that way is
    // missing from the texture.
    std::vector<Gradient*> gradients;
    for (Resource* record : registryListByType(currentRegistry, PinTypeGradient))
        if (Gradient* gradient = static_cast<GradientResource*>(record)->gradient)
            gradients.push_back(gradient);
    if (resourceLoaders().updateGradientTexture)
        resourceLoaders().updateGradientTexture(gradients);
    return true;
}

bool SaveGradients(const std::string& path)
{
    if (!currentRegistry)
        return false;
    json root = json::object();
    for (Resource* record : registryListByType(gradientOwner(), PinTypeGradient))
    {
        const Gradient* gradient = static_cast<GradientResource*>(record)->gradient;
        if (!gradient)
            continue;
        json object = {{"name", record->name}, {"interpolation", gradient->interpolation}};
        for (const GradientEntry& entry : gradient->entries)
        {
            char colour[16];
            // channelByte stays within 0..255, so each channel takes exactly two digits and the
            // text fits the buffer. Red 1, green 0.5, blue 0 and alpha 1 give "ff7f00ff", the
            // order readGradient takes apart.
            snprintf(colour, sizeof(colour), "%02x%02x%02x%02x", channelByte(entry.r), channelByte(entry.g),
                     channelByte(entry.b), channelByte(entry.a));
            object["entries"].push_back({{"color", colour}, {"pos", entry.pos}});
        }
        // The key comes into being with the first push_back. Without gradients root stays empty,
        // and writeMerged removes the file unless it holds other keys.
        root[kGradientKey].push_back(object);
    }
    // Kept gradients go last, so on the next load a registered gradient of the same name is read
    // first and wins again.
    for (const json& object : keptGradients[path])
        root[kGradientKey].push_back(object);
    return writeMerged("SaveGradients", path, {kGradientKey}, root);
}
