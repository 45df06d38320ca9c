#include "fx/scene/resource_nodes.h"

#include "graph/graph_evaluation.h"
#include "graph/render_item.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

constexpr int32_t kPreviewInside = 1;
constexpr int32_t kPreviewSquare = 2;

constexpr CvarDescriptor kImageBufferCvars[] = {
    ResourceName(&resourceimagebufferfx::imageBuffer, "Image Buffer", "", PinTypeImage),
};
constexpr PinDescriptor kImageBufferPins[] = {
    Output("img", PinTypeImage),
    Output<&resourceimagebufferfx::colorTexture>("txt color", PinTypeTexture),
    Output<&resourceimagebufferfx::depthTexture>("txt depth", PinTypeTexture),
};

constexpr CvarDescriptor kTextureCvars[] = {
    ResourceName(&resourcetexturefx::texture, "Texture", "", PinTypeTexture),
};
constexpr PinDescriptor kTexturePins[] = {
    Output("txt", PinTypeTexture),
};

std::string colorName(const std::string& image) { return fmt::format("{0}/txt/color", image); }
std::string depthName(const std::string& image) { return fmt::format("{0}/txt/depth", image); }

// A node's work is only its values, but it still takes part in the frame as a step of its own.
void pushEmptyFunction(RenderList* list, EngineComponent* owner)
{
    list->functions.push_back({[](Camera*, Timestep) {}, owner, {}, PrimingNeed::Skip});
}

void notifyAll(EngineComponent* component)
{
    for (const auto& output : component->staticOutputs)
        notifyOutputChanged(output->id);
}
} // namespace

const ComponentDescriptor resourceimagebufferfx::descriptor = describeComponent<resourceimagebufferfx>(
    {ComponentType::ResourcImageBuffer, "ResourcImageBuffer", ComponentKind::Resource, "Resource: ImageBuffer"},
    kImageBufferCvars, kImageBufferPins);

resourceimagebufferfx::resourceimagebufferfx(const std::string& name)
    : DeclaredComponent(name), colorTexture(colorName("<empty>")), depthTexture(depthName("<empty>"))
{
}

void resourceimagebufferfx::OnDeclared() { allOutputs[1]->previewFlags = kPreviewInside | kPreviewSquare; }

void resourceimagebufferfx::Resolve()
{
    image = dynamic_cast<ImageResource*>(get_by_name_type(imageBuffer.string_value, PinTypeImage));
    allOutputs[0]->value = image;
    colorTexture.texture = nullptr;
    depthTexture.texture = nullptr;
    refreshTextures();
}

void resourceimagebufferfx::refreshTextures()
{
    if (!image)
        return;
    colorTexture.texture = image->color;
    depthTexture.texture = image->depth;
    // A missing image keeps the name the record had.
    if (image->color)
        colorTexture.name = colorName(image->name);
    if (image->depth)
        depthTexture.name = depthName(image->name);
}

void resourceimagebufferfx::PostConfigure() { Resolve(); }

void resourceimagebufferfx::Process(RenderList* list, Timestep)
{
    refreshTextures();
    // A scene player points its image at the targets of a frame only when that frame renders: consumers that run
    // after the scene (processors, generators) take them from here, so that they read this layer's frame, also in the
    // first frame a project draws and after it changed layer position.
    list->functions.push_back({[this](Camera*, Timestep) { refreshTextures(); }, this, {}});
}

void resourceimagebufferfx::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &imageBuffer)
        return;
    Resolve();
    notifyAll(this);
}

const ComponentDescriptor resourcetexturefx::descriptor = describeComponent<resourcetexturefx>(
    {ComponentType::ResourceTexture, "ResourceTexture", ComponentKind::Resource, "Resource: Texture"}, kTextureCvars,
    kTexturePins);
static const ComponentRegistration registration{&resourceimagebufferfx::descriptor, &resourcetexturefx::descriptor};

void resourcetexturefx::OnDeclared() { allOutputs[0]->previewFlags = kPreviewInside | kPreviewSquare; }

void resourcetexturefx::Resolve() { allOutputs[0]->value = get_by_name_type(texture.string_value, PinTypeTexture); }

void resourcetexturefx::PostConfigure() { Resolve(); }

void resourcetexturefx::Process(RenderList* list, Timestep) { pushEmptyFunction(list, this); }

void resourcetexturefx::VariableResourceModified(Cvar* cvar)
{
    if (cvar != &texture)
        return;
    Resolve();
    notifyAll(this);
}
