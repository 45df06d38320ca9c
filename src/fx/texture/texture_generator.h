#pragma once
// What every texture generator and processor shares: one output texture "{name}:Output" published as the texture
// resource "{class}/{name}/Color" on one output pin, re-keyed on rename; one function item per frame that runs the
// member's body; and the two dispatch shapes of their GPU passes. A member is a row (class name, pin, output) and
// its own cvars, block and body.
#include "graph/component_descriptor.h"
#include "graph/render_item.h"
#include "graph/resource_registry.h"
#include "shaders/image_type.h"

#include <cstdint>
#include <initializer_list>
#include <string>

struct TextureHandle;

// "{0}:{1}" with the class and the component name: the label of a member's GPU timing scope.
std::string FormatClassLabel(const char* format, const std::string& className, const std::string& componentName);

// What a member fixes of its output.
struct TextureOutputRow
{
    const char* className;
    const char* pinName = "txt color";
    int32_t previewFlags = 3; // 1 preview on the node, 2 square preview
    int32_t width = 0;        // 0: the render size
    int32_t height = 0;
    ImageType type = Rgba8;
    bool madeAtCreation = true; // processors make their output once a source is known
};

struct TextureExtent
{
    int32_t width;
    int32_t height;
};

// A wanted size cut to at least 1 x 1, to the largest 2D image the device takes and to what one allocation holds
// at the type's texel size (the height gives way first).
TextureExtent textureExtentClamp(int32_t width, int32_t height, ImageType type, uint32_t maxDimension,
                                 uint64_t maxBytes);
// The same against the current device's limits, with one warning naming the component when the size changed.
TextureExtent textureExtentForDevice(int32_t width, int32_t height, ImageType type, const std::string& componentName);

// The image type an enum cvar chooses: the entry at its value truncated (below 0 the first); past the list "rgba8".
ImageType imageTypeChoice(float choice, std::initializer_list<ImageType> choices);

// Work groups of 8 over a length, the last one partial: passes check the bounds themselves.
inline uint32_t textureGroups(int32_t length) { return length > 0 ? (uint32_t(length) + 7u) / 8u : 0u; }

// A member's output texture, its resource and its pin. The resource record lives for the run (registries keep
// pointers to records): the component points it at each new texture and registers it while it is published.
class TextureOutput
{
  public:
    ~TextureOutput();

    // At creation, with the component's output pin made: the texture and the published resource when the row makes
    // them at creation, the pin's value and preview flags.
    void declare(EngineComponent* component, const TextureOutputRow& row);
    // Releases the texture (three frames late) and makes "{name}:Output" of that size and type; the resource and
    // the pin keep pointing at the record, which now holds the new texture.
    void remake(const std::string& componentName, int32_t width, int32_t height, ImageType type);
    // Releases the texture; the record stays, without texture, and leaves the registry.
    void release();
    // Puts the record into the current registry, or takes it out.
    void publish(bool published);
    bool published() const;
    void rename(const std::string& componentName);

    TextureHandle* texture = nullptr;
    TextureResource* resource = nullptr;
    OutputPin* pin = nullptr;
    const TextureOutputRow* row = nullptr;
};

// The frame of a member T: T::row, T::descriptor, T::Build() (with its branch current, after the output exists) and
// T::Generate(Timestep) (the per-frame body, run by the frame's function item).
template <class T> class TextureComponent : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    void OnDeclared() override
    {
        output.declare(this, T::row);
        static_cast<T*>(this)->Build();
    }
    void OnRenamed() override { output.rename(this->name); }
    void Process(RenderList* list, Timestep) override
    {
        // A generator may read the frame's depth, normals or tags (through an image or a texture resource).
        list->functions.push_back({[this](Camera*, Timestep t) { static_cast<T*>(this)->Generate(t); },
                                   this,
                                   {},
                                   PrimingNeed::RunWithSurfaces});
    }
    // Generators are roots; processors answer for themselves.
    bool IsOnDemand() override { return false; }

    std::string timingLabel() const { return FormatClassLabel("{0}:{1}", T::row.className, this->name); }

    TextureOutput output;
};

// The GPU debug-label region "{name}:Generate" of one body, closed on every path out.
class GenerateMarker
{
  public:
    explicit GenerateMarker(const std::string& componentName);
    ~GenerateMarker();
    GenerateMarker(const GenerateMarker&) = delete;
    GenerateMarker& operator=(const GenerateMarker&) = delete;
};
