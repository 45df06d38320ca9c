#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

class Camera;
class Object;
struct GltfScene;
struct TextureHandle;

// The value type of a pin, and the type of a resource record.
enum PinType : int32_t
{
    PinTypeComponent = 0,     // a component link
    PinTypeEnvmap = 2,        // EnvmapResource
    PinTypeObjectOrLight = 4, // accepted beside objects and lights; no output produces it
    PinTypeObjects = 5,       // ObjectListResource
    PinTypeLight = 6,         //
    PinTypeCamera = 7,        //
    PinTypeValue = 8,         // ValueOutput; also every exposed value input
    PinTypeParticles = 9,     // particle container
    PinTypeParticleCode = 11, // particle emitter or modifier code
    PinTypeInstances = 12,    // instance buffers
    PinTypePostEffect = 13,   //
    PinTypeImage = 14,        // ImageResource
    PinTypeTexture = 15,      // TextureResource
    PinTypeVertexModifier = 16,
    PinTypeMaterial = 17,
    PinTypeSceneUri = 18, // SceneUriResource
    PinTypeGradient = 19, // GradientResource
    PinTypeInstanceModifier = 20,
    PinTypeEntity = 21, // the "child" input and "entity" output of transformable components
    PinTypeModifierFactor = 22,
    PinTypeOperator = 23,
};

// The head of every registry record and of every value a component publishes on an output.
struct Resource
{
    Resource(int32_t type, std::string name) : type(type), name(std::move(name)) {}
    virtual ~Resource() = default;

    int32_t type;
    std::string name;
};

struct ObjectListResource : Resource
{
    explicit ObjectListResource(std::string name) : Resource(PinTypeObjects, std::move(name)) {}
    ~ObjectListResource() override
    {
        if (releaseObject)
            for (Object* object : objects)
                releaseObject(object);
    }
    std::vector<Object*> objects;
    // Set when the objects are the record's own (read from a file): each is freed with the record. Objects a
    // component publishes stay the component's.
    void (*releaseObject)(Object* object) = nullptr;
    std::string sourcePath;                   // empty for objects made at run time
    std::shared_ptr<GltfScene> importedScene; // the skins and animations of a glTF file's objects, if any
};

struct EnvmapResource : Resource
{
    explicit EnvmapResource(std::string name) : Resource(PinTypeEnvmap, std::move(name)) {}
    TextureHandle* envmap = nullptr;
    TextureHandle* thumbnail = nullptr;
    bool ownsTextures = false; // made for this record alone (no cache shares them)
    std::string sourcePath;
};

struct ImageResource : Resource
{
    explicit ImageResource(std::string name) : Resource(PinTypeImage, std::move(name)) {}
    TextureHandle* color = nullptr;
    TextureHandle* depth = nullptr;
    Camera* camera = nullptr;
    bool isLayer = false;
};

struct TextureResource : Resource
{
    explicit TextureResource(std::string name) : Resource(PinTypeTexture, std::move(name)) {}
    ~TextureResource() override;
    TextureHandle* texture = nullptr; // null when its file failed to load
    bool ownsTexture = false;         // made for this record alone (no cache shares it): freed with it
    std::string sourcePath;
};

struct SceneUriResource : Resource
{
    explicit SceneUriResource(std::string name) : Resource(PinTypeSceneUri, std::move(name)) {}
    std::string path; // a glTF file
    bool loadOnStartup = false;
};

struct GradientEntry
{
    float r, g, b, a;
    float pos;
};

struct Gradient
{
    std::vector<GradientEntry> entries;
    int32_t interpolation = 0;
    int32_t textureRow = -1; // row of the gradient texture, -1 until assigned
};

struct GradientResource : Resource
{
    explicit GradientResource(std::string name) : Resource(PinTypeGradient, std::move(name)) {}
    ~GradientResource() override { delete gradient; }
    Gradient* gradient = nullptr; // owned
};

class ResourceModifiedListener
{
  public:
    virtual void onResourceModified(Resource* resource) = 0;
    virtual ~ResourceModifiedListener() = default;
};

class ResourceReplacedListener
{
  public:
    virtual void onResourceReplaced(Resource* oldResource, Resource* newResource) = 0;
    virtual ~ResourceReplacedListener() = default;
};

// A project's named resources. Records the registry made (registryAdd*, registryAdopt) are freed with it; a
// record taken off a name stays until then, as components may still hold it. Records components publish
// (registryInsert) belong to those components.
class ResourceRegistry
{
  public:
    std::vector<ResourceModifiedListener*> modifiedListeners;
    std::vector<ResourceReplacedListener*> replacedListeners;
    std::map<std::string, Resource*> resources; // the first record registered under a name stays
    std::vector<std::unique_ptr<Resource>> owned;
    // What the names of each imported model file's records begin with, by the file's path, fixed when it is first
    // read: files that share a base name keep apart.
    std::map<std::string, std::string> modelNamePrefixes;
    // By base name, the model file whose records take the names that begin with it. The project's list decides
    // before anything is read (registryChooseBaseNameOwners); a base name the list leaves free goes to the first
    // file of that name read in the session.
    std::map<std::string, std::string> baseNameOwners;
};

// Installs how projects make and free their registry.
void registryInstallFactory();
// The registry takes the record over (whether or not it is then registered under a name).
template <typename Record> Record* registryAdopt(ResourceRegistry* registry, Record* record)
{
    registry->owned.emplace_back(record);
    return record;
}
// Frees a record the registry owns, after taking it off every name of the registry.
void registryDestroy(ResourceRegistry* registry, Resource* record);

ObjectListResource* registryAddObjects(ResourceRegistry* registry, const std::string& name,
                                       std::vector<Object*>&& objects);
TextureResource* registryAddTexture(ResourceRegistry* registry, const std::string& name, TextureHandle* texture);
SceneUriResource* registryAddSceneUri(ResourceRegistry* registry, const std::string& name, const std::string& path);
EnvmapResource* registryAddEnvmap(ResourceRegistry* registry, const std::string& name, TextureHandle* envmap,
                                  TextureHandle* thumbnail);
std::vector<Resource*> registryListByType(const ResourceRegistry* registry, int32_t type);
// Every image record of the current registry, in the registry's name order.
std::vector<ImageResource*> collect_image_resources();
// The colour image of the last non-layer image record of the current project; null when there is none.
TextureHandle* publishedImage();

// On the current project's registry.
ObjectListResource* registryAddObjectsToCurrent(const std::string& name, std::vector<Object*>&& objects);
GradientResource* registryAddGradient(const std::string& name, Gradient* gradient);
void registryInsert(const std::string& name, Resource* resource);
void registryRemove(Resource* resource);
Resource* get_by_name(const std::string& name);
Resource* get_by_name_type(const std::string& name, int32_t type);
// Of the model files the project lists (entry name, path), each base name goes to the path listed under the name
// that sorts first: the order of the list, and which files load, change nothing. A resources.json the program
// saved lists its entries by name, so the file read first then is the one chosen now.
void registryChooseBaseNameOwners(ResourceRegistry* registry,
                                  const std::vector<std::pair<std::string, std::string>>& listedModels);
// Tell the current registry's listeners that a record changed in place, or that another took its name.
void registryNotifyModified(Resource* resource);
void registryNotifyReplaced(Resource* oldResource, Resource* newResource);
