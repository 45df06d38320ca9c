/*
 * Generates instances on the GPU from the depth map and mask of a linked shadow-map capture.
 * Process looks up the capture each frame and queues a function item that depends on it; Generate
 * then sizes the instance set, fills the parameter block from the cvars and the captured light,
 * and dispatches. The compute program is shared by all nodes of this type, while each node owns
 * its parameter buffer.
 */
#include "fx/instancing/light_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "fx/scene/shadowmap_capture.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "scene/light.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

ShaderProgram* instancinglightfx::sharedProgram = nullptr;

namespace
{
using namespace declare;
using F = instancinglightfx;

constexpr const char* kParams = "InstancingGeneratorParamsBuffer";

// The cvars marked with fills reach the parameter block through block.fill; "replicas" has no such
// mark because Params sets it from the derived count.
constexpr CvarDescriptor kCvars[] = {
    Int(&F::replicas, "replicas", 1000),
    Float("surface distance", 0.0f, 0.0f, 10.0f).fills(kParams, "surface_distance"),
    Float("seed", 50.0f, 0.0f, 100.0f).fills(kParams, "seed").truncated(),
    Float("near plane scale", 0.0f, 0.0f, 1.0f).fills(kParams, "near_plane_scale"),
    Float("far plane scale", 1.0f, 0.0f, 1.0f).fills(kParams, "far_plane_scale"),
    Bool("modulate size by mask", true).fills(kParams, "modulate_size_by_mask"),
    Bool("only on mask edge", false).fills(kParams, "only_on_mask_edge"),
};

constexpr PinDescriptor kPins[] = {
    Input("fx_ent", {PinTypeObjectOrLight}, false),
    Input("txt mask", {PinTypeTexture}, false),
    Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    Output("inst", PinTypeInstances),
};

constexpr int32_t kBilinearClamp = 3;
// Depth formats have no linear filtering everywhere; the program reads whole depth texels anyway.
constexpr int32_t kNearestClamp = 4;

// The value of the output linked first to the input, or null.
Resource* firstLinkedValue(const InputPin* input)
{
    const OutputPin* output = input->connections.empty() ? nullptr : findOutputPinById(input->connections.front());
    return output ? output->value : nullptr;
}
} // namespace

const ComponentDescriptor instancinglightfx::descriptor = describeComponent<instancinglightfx>(
    {ComponentType::InstancingLight, "InstancingLight", ComponentKind::Instancing, "Instancing: Light"}, kCvars, kPins);
static const ComponentRegistration registration{&instancinglightfx::descriptor};

// Only the node's own buffer is released; the shared program stays for the other nodes.
instancinglightfx::~instancinglightfx()
{
    if (paramsBuffer)
        gpubufferRelease(paramsBuffer);
}

void instancinglightfx::OnDeclared()
{
    if (!sharedProgram)
        sharedProgram = shaderCreateComputeProgram(kProgramFile, {});
    // Without a layout for the block no buffer is made, and Generate then skips its dispatch for
    // as long as the node lives.
    if (const BlockLayoutInfo* layout = shaderProgramBlockLayout(sharedProgram, kParams))
        paramsBuffer = gpubufferCreate(fmt::format("{0}/{1}", "instancinglightfx", name), layout->size);
    core.create(*this, lightInstancingCount(replicas.asFloat()).count, sharedProgram);
}

// Unlike the CPU placers, which react to the modifier chain alone, a change on any input is passed
// on to the consumers of "inst".
void instancinglightfx::OnInputChanged(int32_t) { notifyOutputChanged(core.output->id); }

void instancinglightfx::Process(RenderList* list, Timestep)
{
    // Looked up again each frame and kept in the member, so that the dependency below and the
    // later Generate use the same capture.
    source = Source();
    FunctionItem item = makeFunctionItem([this](Camera*, Timestep) { Generate(); }, this);
    // After the capture's function, which turns this frame's depth map into its mask; placed right after it, this
    // one also runs before the frame hands the depth map back to the pool.
    if (source)
        item.dependencies.push_back({source, Renderer::Function});
    list->functions.push_back(std::move(item));
}

// Null when nothing is linked or the linked component is of another type; the type check must
// precede the static cast. Only the wrong type is reported.
shadowmapcapturefx* instancinglightfx::Source()
{
    const InputPin* input = FindInput("fx_ent");
    EngineComponent* source = input->connections.empty() ? nullptr : findComponentByPinId(input->connections.front());
    if (!source)
        return nullptr;
    if (source->typeId != int32_t(ComponentType::ShadowmapCapture))
    {
        reportComponentStatus(this, 1, fmt::format("Input <fx_ent> : <{0}> is not a shadow-map capture", source->name));
        return nullptr;
    }
    return static_cast<shadowmapcapturefx*>(source);
}

// A null result makes Generate fall back to the mask of the capture itself, so a link of the wrong
// type is reported but does not stop the generation.
TextureHandle* instancinglightfx::LinkedMask()
{
    Resource* linked = firstLinkedValue(FindInput("txt mask"));
    if (!linked)
        return nullptr;
    if (linked->type != PinTypeTexture)
    {
        reportComponentStatus(this, 1,
                              fmt::format("Input <txt mask> : resource <{0}> has type {1}, which the input does not "
                                          "accept",
                                          linked->name, linked->type));
        return nullptr;
    }
    return static_cast<TextureResource*>(linked)->texture;
}

// Expects the shared program to exist and directionalWindow to be up to date. The capture position
// is the translation column of the row-major world matrix, elements 3, 7 and 11.
GpuBlock instancinglightfx::Params(const Matrix& projection, const Matrix& captureWorld) const
{
    GpuBlock block(shaderProgramBlockLayout(sharedProgram, kParams), kParams);
    block.fill(*this)
        .set("replicas", int32_t(lightInstancingCount(replicas.asFloat()).count))
        .set("light_projection", projection)
        .set("directional_window", directionalWindow)
        .set("capture_world", captureWorld)
        .set("capture_position", vec3{captureWorld.m[3], captureWorld.m[7], captureWorld.m[11]});
    return block;
}

void instancinglightfx::Generate()
{
    GpuMarkerBegin(fmt::format("Instancing:Light: {0}", name).c_str());
    const GeneratorCount count = lightInstancingCount(replicas.asFloat());
    // The set is sized and its count written even without a capture, so consumers see the current
    // count whether or not the program runs below.
    core.resize(*this, count);
    // Consumers draw every slot; the program writes each one that it gets to run for.
    core.instanceSet->WriteParams(count.count);
    if (shadowmapcapturefx* capture = source)
    {
        const Light& light = *capture->light;
        // Has to come before Params, which copies directionalWindow into the block; other light
        // types leave the member unchanged.
        if (light.lightType == LightTypeDirectional)
            directionalWindow = directionalLightWindow(light.orthoWidth, light.orthoHeight, light.zFar);
        TextureHandle* depth = light.shadowMaps[0];
        TextureHandle* mask = LinkedMask();
        if (!mask)
            mask = capture->maskResource->texture;
        // The depth map, a mask and the parameter buffer are all needed; if one is absent, the
        // dispatch is skipped for this frame.
        if (depth && mask && paramsBuffer)
        {
            GpuTimestampScope timing(fmt::format("Instancing:Light:{0}", name), true);
            const GpuBlock params = Params(light.projection, capture->worldMatrix);
            // Uploaded before the dispatch that reads it; the binding covers exactly the bytes of
            // the block, starting at offset 0.
            gpubufferWrite(paramsBuffer, 0, params.size(), params.data());
            BufferBindings bindings;
            bindings[kParams] = {paramsBuffer, uint32_t(params.size()), 0};
            const TextureBindings textures = {{"sDepth", textureBindingMip0(depth, kNearestClamp)},
                                              {"sMask", textureBindingMip0(mask, kBilinearClamp)}};
            core.dispatch(*this, count.count, bindings, textures);
        }
    }
    GpuMarkerEnd();
}
