/*
 * Runs four compute passes that turn what the deferred renderer left in the current layer into
 * textures made from depth, material tags or normals. For each frame the base template's Generate
 * asks a class for its Sources, stops if they say skip, packs the class's Block for the output
 * size and hands both to gbufferGenerate. That function binds the layer's targets by name, lets
 * the sources replace depth, normals or camera, dispatches and puts the camera back. All passes
 * share currentDeferredState, so they produce something only while a layer is current.
 */
#include "fx/texture/texgen_gbuffer.h"

#include "engine/api/frame_ring.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "graph/cvar.h"
#include "graph/graph_manager.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "scene/camera.h"

#include <optional>

namespace
{
using namespace declare;

// A row with a member pointer gives the code a Cvar to read. A row with fills instead names the
// block field that the fill call in Block writes, so it needs no member.
constexpr CvarDescriptor kFromDepthCvars[] = {
    ResourceName(&texgenfromdepthfx::depthImage, "Depth Image", "", PinTypeImage),
    Float("Depth Min", 0, 0, 1000).fills(kFromDepthBlock, "depth_min"),
    Float("Depth Max", 1, 0, 1000).fills(kFromDepthBlock, "depth_max"),
};

using M = texgenmaskfromdepthfx;
// The four switches have members and no fills, because Block hands them over as
// MaskFromDepthFlags; the float rows reach the block through fill.
constexpr CvarDescriptor kMaskFromDepthCvars[] = {
    ResourceName(&M::depthImage, "Depth Image", "", PinTypeImage),
    Float("Base Depth", 0.5f, 0, 1000).fills(kMaskFromDepthBlock, "base_depth"),
    Float("Depth Range", 0.1f, 0.01f, 1000).fills(kMaskFromDepthBlock, "depth_range"),
    Bool(&M::depthRangeRepeat, "Depth Range Repeat", false),
    Float("Depth Range Repeat Intereval", 0.2f, 0, 1000).fills(kMaskFromDepthBlock, "depth_range_repeat_interval"),
    Float("Depth Min", 0, 0, 1000).fills(kMaskFromDepthBlock, "depth_min"),
    Float("Depth Max", 1, 0, 1000).fills(kMaskFromDepthBlock, "depth_max"),
    Bool(&M::worldspaceDepth, "Worldspace Depth", false),
    Bool(&M::invert, "Invert", false),
    Bool(&M::includeBackground, "Include Background", false),
};

constexpr CvarDescriptor kMaskFromTagsCvars[] = {
    Text(&texgenmaskfromtagsfx::tags, "Tags", ""),
    ResourceName(&texgenmaskfromtagsfx::tagsTexture, "Tags Texture", "", PinTypeTexture),
};

constexpr CvarDescriptor kFromNormalCvars[] = {
    ResourceName(&texgenfromnormalfx::packedNormals, "Packed Normals", "", PinTypeTexture),
    Bool(&texgenfromnormalfx::worldspaceNormal, "Worldspace Normal", false),
};

constexpr PinDescriptor kColorPins[] = {Output("txt color", PinTypeTexture)};
// The row of texgenfromnormalfx repeats this pin name, so a rename has to touch both places.
constexpr PinDescriptor kNormalPins[] = {Output("txt normal", PinTypeTexture)};

// Binds mip 0 as a storage image, in contrast to the sampled bindings that gbufferGenerate makes.
TextureBinding storage(const TextureHandle* texture) { return textureBindingMip(texture, 0); }
} // namespace

// These members are explicit specialisations, one set per class. The header declares them through
// QV_GBUFFER_ROWS because the language wants the declaration before any use that would instantiate
// the member.
template <>
const ComponentDescriptor GBufferGenerator<texgenfromdepthfx>::descriptor =
    describeComponent<texgenfromdepthfx>({ComponentType::TextureGeneratorFromDepth, "TextureGeneratorFromDepth",
                                          ComponentKind::Image, "Texture Generator: From Depth"},
                                         kFromDepthCvars, kColorPins);
template <>
const TextureOutputRow GBufferGenerator<texgenfromdepthfx>::row = {.className = "texgenfromdepthfx", .type = R16F};
template <>
const GBufferPass GBufferGenerator<texgenfromdepthfx>::pass = {"shaders/post/from_depth.comp", kFromDepthBlock, true};

template <>
const ComponentDescriptor GBufferGenerator<texgenmaskfromdepthfx>::descriptor =
    describeComponent<texgenmaskfromdepthfx>({ComponentType::TextureGeneratorMaskFromDepth,
                                              "TextureGeneratorMaskFromDepth", ComponentKind::Image,
                                              "Texture Generator: Mask From Depth"},
                                             kMaskFromDepthCvars, kColorPins);
template <>
const TextureOutputRow GBufferGenerator<texgenmaskfromdepthfx>::row = {.className = "texgenmaskfromdepthfx",
                                                                       .type = R8};
template <>
const GBufferPass GBufferGenerator<texgenmaskfromdepthfx>::pass = {"shaders/post/mask_from_depth.comp",
                                                                   kMaskFromDepthBlock, true};

template <>
const ComponentDescriptor GBufferGenerator<texgenmaskfromtagsfx>::descriptor = describeComponent<texgenmaskfromtagsfx>(
    {ComponentType::TextureGeneratorMaskFromTags, "TextureGeneratorMaskFromTags", ComponentKind::Image,
     "Texture Generator: Mask From Tags"},
    kMaskFromTagsCvars, kColorPins);
template <>
const TextureOutputRow GBufferGenerator<texgenmaskfromtagsfx>::row = {.className = "texgenmaskfromtagsfx", .type = R8};
template <>
const GBufferPass GBufferGenerator<texgenmaskfromtagsfx>::pass = {"shaders/post/mask_from_tags.comp",
                                                                  kMaskFromTagsBlock, false};

template <>
const ComponentDescriptor GBufferGenerator<texgenfromnormalfx>::descriptor =
    describeComponent<texgenfromnormalfx>({ComponentType::TextureGeneratorFromNormal, "TextureGeneratorFromNormal",
                                           ComponentKind::Image, "Texture Generator: From Normal"},
                                          kFromNormalCvars, kNormalPins);
// Stands after the four descriptors it points to: dynamic initialisation within one source file
// follows the order of definition, so the descriptors are ready when this constructor runs.
static const ComponentRegistration registration{&texgenfromdepthfx::descriptor, &texgenmaskfromdepthfx::descriptor,
                                                &texgenmaskfromtagsfx::descriptor, &texgenfromnormalfx::descriptor};
template <>
const TextureOutputRow GBufferGenerator<texgenfromnormalfx>::row = {
    .className = "texgenfromnormalfx", .pinName = "txt normal", .type = Rgba8};
template <>
const GBufferPass GBufferGenerator<texgenfromnormalfx>::pass = {"shaders/post/from_normals.comp", kFromNormalBlock,
                                                                true};

// A name that finds no image, or an image without depth, skips the frame: the output keeps its
// content, and the layer's depth is not used instead. An image without a camera gives a null one,
// which leaves the layer's camera in place.
GBufferSources gbufferDepthImageSources(const Cvar& depthImage)
{
    // The cast relies on the lookup being restricted to PinTypeImage.
    auto* image = static_cast<ImageResource*>(get_by_name_type(depthImage.string_value, PinTypeImage));
    if (!image || !image->depth)
        return {.skip = true};
    return {.depth = image->depth, .camera = image->camera};
}

void gbufferGenerate(ShaderProgram* program, const GBufferPass& pass, const TextureOutput& output,
                     const std::string& componentName, const std::string& timingLabel, const GBufferSources& sources,
                     const BufferRange& block)
{
    // The passes read the current layer's targets and camera; outside a layer there is nothing to read.
    DeferredRendererState* layer = currentDeferredState;
    if (!layer)
        return;
    GenerateMarker marker(componentName);
    RenderContext context;
    // A successful begin has to be matched by EndRender, so nothing after this test returns early.
    if (!BeginRenderCompute(context, program))
        return;
    {
        // The inner braces end the timing scope before EndRender closes the context it uses. The
        // label is empty while profiling is off.
        GpuTimestampScope timing(context, gpuProfilingEnabled ? timingLabel : std::string());
        TextureHandle* target = output.texture;
        TextureBindings textures = {{"imTarget", storage(target)}};
        const auto sampled = [&](const char* name, const TextureHandle* texture)
        {
            // A missing texture leaves its name out of the map; the pass still runs with the
            // remaining bindings.
            if (texture)
                textures[name] = textureBindingMip0(texture, 4);
        };
        sampled("sAlbedo", layer->color[layer->side]);
        sampled("sShadows", layer->globalShadows);
        // Depth from a named image takes the place of the layer's, while colour and shadows still
        // come from the layer.
        sampled("sTextureDepth", sources.depth ? sources.depth : layer->depth[layer->side]);
        // One name is bound in two ways: normals from the sources are sampled, the layer's own are
        // a storage image. A shader's declaration of imNormalMaterial therefore has to fit what
        // its class's Sources returns.
        if (sources.normals)
            sampled("imNormalMaterial", sources.normals);
        else if (layer->normalAttribute)
            textures["imNormalMaterial"] = storage(layer->normalAttribute);
        if (layer->metalnessRoughnessMaterialTags)
            textures["imMetalnessRoughnessMaterialTags"] = storage(layer->metalnessRoughnessMaterialTags);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        // A storage copy: lavapipe compiles a program again at every dispatch whose branch tests a uniform alone.
        buffers[pass.blockName] = gpubufferAllocStorageCopy(block.data ? block.data : block.words, block.size);

        const uint32_t width = uint32_t(target->width), height = uint32_t(target->height);
        std::optional<Camera> saved;
        if (sources.camera)
        {
            // The layer's camera is copied before another one is set, so that there is something
            // to restore. The optional stays empty, and no Camera is constructed, when the sources
            // bring none.
            saved.emplace();
            cameraCopy(&*saved, &layer->camera);
            deferredSetCamera(sources.camera);
        }
        deferredDispatch(context, width, height, textureGroups(target->width), textureGroups(target->height), nullptr,
                         &textures, &buffers, true);
        // Restored only after the dispatch, which needs the replacement camera; later passes of
        // the layer then get the layer's own view again.
        if (saved)
            deferredSetCamera(&*saved);
        if (pass.barrier)
            BarrierImage(context, target->id);
    }
    EndRender(context);
}

GpuBlock texgenfromdepthfx::Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const
{
    return generatorParams(layout, kFromDepthBlock, width, height).fill(*this);
}

// Two routes fill this block: the switches go in as floats through the flags, then fill adds the
// depth values from the cvar rows.
GpuBlock texgenmaskfromdepthfx::Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const
{
    const MaskFromDepthFlags flags{depthRangeRepeat.asFloat(), worldspaceDepth.asFloat(), invert.asFloat(),
                                   includeBackground.asFloat()};
    return maskFromDepthParams(layout, width, height, flags).fill(*this);
}

// Default sources mean no skip and null everywhere, so the pass reads the layer's own depth,
// normals and camera.
GBufferSources texgenmaskfromtagsfx::Sources() const { return {}; }

GpuBlock texgenmaskfromtagsfx::Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const
{
    // The tag text is parsed anew for each generated frame, so an edit takes effect without a
    // rebuild. The cast to a signed integer keeps the mask's bits.
    return generatorParams(layout, kMaskFromTagsBlock, width, height)
        .set("tag_mask", int32_t(tagMaskFromString(tags.string_value)));
}

// Prefers the named texture and falls back to the layer's normals. Either way a non-null result
// goes into normals, so gbufferGenerate binds it as sampled and not as storage.
GBufferSources texgenfromnormalfx::Sources() const
{
    // Only packed normals (one 32-bit word per texel) can stand in for the G-buffer's; anything else would be read
    // through the wrong sampler type.
    auto* resource = static_cast<TextureResource*>(get_by_name_type(packedNormals.string_value, PinTypeTexture));
    if (resource && resource->texture && resource->texture->type == R32UI)
        return {.normals = resource->texture};
    // Without a layer this gives null, and gbufferGenerate then returns at its own layer test.
    return {.normals = currentDeferredState ? currentDeferredState->normalAttribute : nullptr};
}

GpuBlock texgenfromnormalfx::Block(const BlockLayoutInfo* layout, int32_t width, int32_t height) const
{
    return generatorParams(layout, kFromNormalBlock, width, height).set("worldspace_normal", worldspaceNormal.asInt());
}
