// The ray tracer's render task: clears its targets every pass, hands the grid box to the editor in the
// Geometry pass and traces reflections and transparency in the Deferred pass, by one of two pass structures,
// then resolves the result temporally into the deferred renderer's "Raytrace" target.
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/rt_setup.h"

#include "core/log.h"
#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "graph/gpu_block.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/raytrace_targets.h"
#include "renderer/scene_render_settings.h"
#include "renderer/transform_params.h"
#include "scene/camera.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <fmt/format.h>

// Has external linkage, unlike the helpers in the unnamed namespace below. The definition at the
// end must keep these exact parameter types, otherwise it becomes a separate overload and this one
// stays undefined.
void raytracerRenderItem(raytracerfx* raytracer, Camera* camera, const Matrix* matrix, Renderer::Pass pass,
                         Timestep timestep);

namespace
{
// Attachment n lives in slot 2 + n, so attachment 1 is slot 3, the same slot as kColour1.
// pointFramebufferAt relies on the colour slots being contiguous.
constexpr int32_t kColour0 = 2; // framebuffer slot of colour attachment 0
constexpr int32_t kColour1 = 3;

// Made by the first refinementToStencil call and then shared by every ray tracer. It carries no
// state from one use to the next, because its depth and stencil are attached again each time.
GFXAPI::Framebuffer* refinementFramebuffer = nullptr;
// One flag for the whole process, so the missing device feature is logged once and not per ray
// tracer or per frame.
bool shadingRateNoted = false;

// Null only guards the framebuffer itself. A framebuffer with nothing in that slot gives whatever
// texture pointer the slot holds, which may be null too.
TextureHandle* colourOf(GFXAPI::Framebuffer* framebuffer, int32_t attachment)
{
    return framebuffer ? framebuffer->attachments[kColour0 + attachment].texture : nullptr;
}

// The frame's images of the deferred renderer that the passes read or write.
struct DeferredImages
{
    TextureHandle* normal = nullptr;
    TextureHandle* tags = nullptr;
    TextureHandle* albedo = nullptr;
    TextureHandle* depth = nullptr;
    TextureHandle* depthPrevious = nullptr;
    TextureHandle* target = nullptr; // current "Raytrace"
    TextureHandle* targetPrevious = nullptr;
    TextureHandle* hitInfo = nullptr; // current "RaytraceHitInfo"
    TextureHandle* debug = nullptr;
};

// Picks this frame's half and the last frame's half of the double-buffered images. With side 0,
// current is 0 and previous is 1; with side 1 they swap. The subtraction is only valid while side
// is 0 or 1. The pointers are looked up again in each raytracerRenderItem call, so they must not
// be kept once the side changes.
DeferredImages deferredImages(const DeferredRendererState& state)
{
    const int32_t current = state.side, previous = 1 - state.side;
    DeferredImages images;
    images.normal = state.normalAttribute;
    images.tags = state.metalnessRoughnessMaterialTags;
    images.albedo = colourOf(state.deep, 0);
    images.depth = state.depth[current];
    images.depthPrevious = state.depth[previous];
    images.target = colourOf(state.raytrace[current], 0);
    images.targetPrevious = colourOf(state.raytrace[previous], 0);
    images.hitInfo = colourOf(state.raytrace[current], 1);
    images.debug = state.debug[current];
    return images;
}

// The environment map that "envmap" names, else the ray tracer's own black one. A name that resolves to nothing
// is reported once, not every frame: every ray leaving the scene then returns black.
TextureHandle* environmentTexture(raytracerfx* raytracer)
{
    if (!currentRegistry)
        return raytracer->fallbackEnvMap;
    // The cast relies on the lookup being restricted to PinTypeEnvmap. A resource that exists but
    // has no envmap yet is treated like a missing name and falls through to the warning.
    auto* resource = static_cast<EnvmapResource*>(get_by_name_type(raytracer->envmapName, PinTypeEnvmap));
    if (resource && resource->envmap)
    {
        // Forgetting the reported name here lets the same name be reported again if it resolves
        // now and stops resolving later.
        raytracer->unresolvedEnvmap.clear();
        return resource->envmap;
    }
    // An empty name takes the fallback silently. For any other name the comparison lets one
    // warning through, and a change to a different unresolved name gives a new one.
    if (!raytracer->envmapName.empty() && raytracer->unresolvedEnvmap != raytracer->envmapName)
    {
        LOG_WARN("raytracerRenderItem", __LINE__,
                 "%s: environment map <%s> not found, rays leaving the scene see black", raytracer->name.c_str(),
                 raytracer->envmapName.c_str());
        raytracer->unresolvedEnvmap = raytracer->envmapName;
    }
    return raytracer->fallbackEnvMap;
}

// The camera and trace block of a pass, in the layout of the program the context has begun with.
GpuBlock passSetup(const RenderContext& context, const raytracerfx* raytracer, const Camera& camera,
                   int32_t passSelector)
{
    // The layout comes from context.program, so this must be called after BeginRenderGfx or
    // BeginRenderCompute has succeeded. The same settings may be laid out differently for the
    // bounce material, the primitive-id program and the hit shading program.
    return raytracerSetup(shaderProgramBlockLayout(context.program, kRTSetupBlock), raytracer, camera, passSelector);
}

// What every ray pass binds besides its images; `setup` is read when the bindings are bound.
BufferBindings rayBuffers(const raytracerfx* raytracer, const GpuBlock& setup, const TransformParams& transform,
                          Timestep timestep)
{
    // Starts from the material and light buffers and adds the partition's geometry, the time
    // values and the two blocks built by the caller. Callers hold setup and transform in locals
    // that live past BindBuffers and the draw or dispatch; passing temporaries would break that.
    // The partition must not be null, which raytracerRenderItem checks up front.
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindTransformedGeometry(buffers, raytracer->partition);
    fxBindGlobalVariables(buffers, {timestep.time, timestep.delta});
    buffers[kRTSetupBlock] = bufferRangeOf(setup);
    buffers["TransformParamsBuffer"] = bufferRangeFromData(&transform, sizeof(transform));
    return buffers;
}

void setShadingRate(RenderContext& context, std::pair<uint32_t, uint32_t> rate)
{
    // Only a rate other than 1 by 1 is worth a note, since full rate looks the same with or
    // without device support. The rate is still handed on below in either case.
    if (rate != std::pair<uint32_t, uint32_t>{1, 1} && !GFXAPI::GetDeviceContext().fragmentShadingRateSupported &&
        !shadingRateNoted)
    {
        shadingRateNoted = true;
        LOG_INFO("raytracerRenderItem", __LINE__,
                 "The device has no fragment shading rate: subsampled ray passes run at full rate");
    }
    SetFragmentShadingRate(context, rate.first, rate.second);
}

RenderState rayState(bool shadingRate)
{
    // The fullscreen draw runs only where bit 0 of the stencil is set: a stencil value of 3 masks
    // to 1 and passes, 2 masks to 0 and is rejected. So the stencil has to be prepared before any
    // pass that uses this state. Depth is neither tested nor written, because the same depth image
    // is also sampled by the ray programs.
    RenderState state;
    state.cullMode = CullMode::None;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.blendOp = BlendOp::Off;
    state.colourWrite = 1;
    state.stencilTest = 1;
    state.stencilCompare = CompareMode::Equal;
    state.stencilReference = 1;
    state.stencilMask = 1;
    state.shadingRate = shadingRate ? 1 : 0;
    return state;
}

void pointFramebufferAt(GFXAPI::Framebuffer* framebuffer, TextureHandle* colour0, TextureHandle* colour1,
                        TextureHandle* depth)
{
    // Slots 2 to 5 are emptied first because both paths share this framebuffer. Without it, the
    // hit info image that defaultPath puts in slot 3 would still be attached when splitPath asks
    // for a single colour target.
    for (int32_t slot = kColour0; slot <= 5; ++slot)
        framebuffer->attachments[slot] = {};
    fbAttach(framebuffer, kColour0, colour0);
    if (colour1)
        fbAttach(framebuffer, kColour1, colour1);
    // One image serves as both depth and stencil, so the marks made in its stencil part are the
    // ones that rayState tests.
    fbAttach(framebuffer, SlotDepth, depth);
    fbAttach(framebuffer, SlotStencil, depth);
    // Marks the attachments as changed. Each place here that swaps an attachment sets this flag,
    // and new code that does so should too.
    framebuffer->dirty = 1;
}

// The deferred renderer's RT framebuffer takes the size the ray passes render at.
void overrideRaytraceSize(DeferredRendererState& state, GFXAPI::Framebuffer* framebuffer)
{
    // Reads the size from the ray framebuffer, so it must follow pointFramebufferAt; before that
    // the size would come from the old attachments.
    GFXAPI::Framebuffer* target = state.raytrace[state.side];
    target->widthLimit = fbWidth(framebuffer);
    target->heightLimit = fbHeight(framebuffer);
}

// Algorithms 1: the targets start every call cleared.
void clearTargets(const raytracerfx* raytracer, const RaytraceTargets& targets, const DeferredImages& images)
{
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    // Black is what remains wherever a later pass draws nothing. The merge reads these images even
    // when no ray pass ran, so they must never hold an earlier frame's pixels.
    const VkClearColorValue zero{};
    for (TextureHandle* texture :
         {targets.raytrace, targets.glassReflection, targets.composite, images.target, images.hitInfo})
        txtClearColor(context, texture->id, -1, zero);
    // The hit images get zeros in three channels and all bits set in the fourth, so a pixel that
    // no ray pass writes reads as having no hit. The value is set through the uint32 member
    // because it is a bit pattern and not a colour.
    VkClearColorValue noHit{};
    noHit.uint32[3] = 0xffffffffu;
    for (TextureHandle* texture : {targets.hitReflection, targets.hitTransparency})
        txtClearColor(context, texture->id, -1, noHit);
    // These two are the images that defaultPath draws into as colour attachments, so they leave
    // the transfer layout here, before the barriers on the whole set.
    for (TextureHandle* texture : {targets.raytrace, targets.glassReflection})
        TransitionImage(context, txtGetRecord(texture->id), VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL,
                        VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT);
    BarrierImages(context, {targets.raytrace->id, targets.glassReflection->id, targets.composite->id, images.target->id,
                            images.hitInfo->id, targets.hitReflection->id, targets.hitTransparency->id});
    if (const RaytracePartition* partition = raytracer->partition)
        BarrierBuffers(context, {{partition->faceListBuffer, uint32_t(partition->faceListBuffer->size), 0},
                                 {partition->faceListTailsBuffer, uint32_t(partition->faceListTailsBuffer->size), 0}});
    EndRender(context);
}

// Algorithms 2: the grid box of the last build, as the editor's preview of this component.
void previewGridBox(raytracerfx* raytracer, Camera* camera)
{
    const RaytracePartition* partition = raytracer->partition;
    if (!partition || !partition->bboxReadbackBuffer)
        return;
    // The readback buffer is read straight through its mapped pointer. Without a partition, a
    // readback buffer or a mapping there is no box to show, and the function quietly does nothing.
    const auto* mapped = static_cast<const uint8_t*>(gpubufferLookup(partition->bboxReadbackBuffer->id).mapped);
    if (!mapped)
        return;
    float bounds[6];
    // Each corner is three floats, 12 bytes, but the corners start 16 bytes apart, at 128 and 144,
    // so the 4 bytes between them are skipped. They land in bounds[0..2] and bounds[3..5]. One
    // 24-byte copy would pull the padding in and shift the second corner.
    std::memcpy(bounds, mapped + 128, 12);
    std::memcpy(bounds + 3, mapped + 144, 12);
    Matrix identity;
    mat4Identity(&identity);
    renderPushScenePreview(raytracer, camera, identity, identity, bounds);
}

// Algorithms 5: the bounce material, then the glass-reflection material, then the merge of both.
void defaultPath(raytracerfx* raytracer, Camera* camera, const RaytraceTargets& targets, const DeferredImages& images,
                 DeferredRendererState& state, Timestep timestep, bool instances)
{
    // The bounce count is clamped before the lookup, so only the variants for 2 to 6 bounces can
    // be requested from here.
    Material* bounce = get_material_for_max_bounces(raytracer, raytracerMaxBounces(raytracer));
    const std::pair<Material*, TextureHandle*> passes[] = {
        {bounce, targets.raytrace}, {raytracer->glassReflectionMaterial, targets.glassReflection}};
    const TransformParams transform = transformParamsForWorld(*camera);
    for (const auto& [material, output] : passes)
    {
        const bool glass = output == targets.glassReflection;
        // Skipping happens before fbPush, which keeps the framebuffer stack balanced. The merge
        // below still runs after a skip and then combines the cleared images.
        if (!material || !instances)
            continue;
        fbPush();
        // The one ray framebuffer is repointed for each pass. Both passes share the hit info image
        // as their second colour target, and it is not cleared between them.
        pointFramebufferAt(raytracer->raytraceFramebuffer, output, images.hitInfo, images.depth);
        setcurrent(raytracer->raytraceFramebuffer);
        fbMakeCurrent(raytracer->raytraceFramebuffer);
        overrideRaytraceSize(state, raytracer->raytraceFramebuffer);
        RenderContext context;
        if (BeginRenderGfx(context, material, MaterialPassDeferred, raytracer->raytraceFramebuffer, rayState(true)))
        {
            const std::string label = fmt::format("Deferred {0}", glass ? "RT" : "RTReflections");
            DebugMarkerBegin(context, fmt::format("Raytracer:{0}", label).c_str());
            GpuTimestampScope timing(context, fmt::format("Raytracer:Render:{0}", label));
            BindTextures(context, {{"s_reflection", textureBindingSampled(environmentTexture(raytracer), 5)},
                                   {"s_grid_marker", partitionGridMarkerBinding(*raytracer->partition)},
                                   {"imNormalMaterial", textureBindingMip(images.normal, 0)},
                                   {"imMetalnessRoughnessMaterialTags", textureBindingMip(images.tags, 0)},
                                   {"imAlbedo", textureBindingMip(images.albedo, 0)},
                                   {"sTextureDepth", textureBindingMip0(images.depth, 4)}});
            // One program handles reflections and transparency together here, hence the combined
            // selector; splitPath passes a single selector per ray kind instead.
            const GpuBlock setup = passSetup(context, raytracer, *camera, kRTBothPasses);
            BindBuffers(context, rayBuffers(raytracer, setup, transform, timestep));
            BindMaterialTextures(context);
            BindLightSamplers(context, deferredLightList);
            // With the Fresnel setting off, the glass pass is set up but not drawn. Its target
            // then keeps the black from clearTargets, and the merge can read it without a special
            // case.
            const bool draw = !glass || raytracer->primaryRayFresnel.isOn();
            if (draw)
            {
                setShadingRate(
                    context,
                    subsamplingFactors(
                        (glass ? raytracer->reflectionSubsampling : raytracer->transparencySubsampling).asInt()));
                DrawFullscreen(context, {});
                // The rate is put back to 1 by 1 straight after the draw so that it does not carry
                // over to later draws in the same context.
                SetFragmentShadingRate(context, 1, 1);
            }
            DebugMarkerEnd(context);
        }
        EndRender(context);
        fbPop();
    }

    GpuMarkerBegin("Merge Glass Reflections");
    RenderContext context;
    ShaderProgram* merge = raytracerPrograms.mergeGlassReflections;
    if (BeginRenderCompute(context, merge))
    {
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindGlobalVariables(buffers, {timestep.time, timestep.delta});
        BindTextures(context, {{"imTarget", textureBindingMip(targets.composite, 0)},
                               {"imRaytrace", textureBindingMip(targets.raytrace, 0)},
                               {"imRaytraceGlassReflection", textureBindingMip(targets.glassReflection, 0)},
                               {"imMetalnessRoughnessMaterialTags", textureBindingMip(images.tags, 0)},
                               {"imNormalMaterial", textureBindingMip(images.normal, 0)}});
        BindBuffers(context, buffers);
        // Rounded up so that the edge rows are written too; the program skips pixels outside the target.
        const uint32_t* local = merge->compute->localSize;
        Dispatch(context, (uint32_t(targets.composite->width) + local[0] - 1) / local[0],
                 (uint32_t(targets.composite->height) + local[1] - 1) / local[1], 1);
        // The merged image is read next by temporalResolve, so the compute writes have to be made
        // visible first.
        BarrierBoundResources(context);
    }
    EndRender(context);
    GpuMarkerEnd();
}

// Algorithms 7.
void renderPrimitiveId(raytracerfx* raytracer, TextureHandle* target, TextureHandle* tags, const DeferredImages& images,
                       const Camera& camera, int32_t passSelector, const TransformParams& transform, bool subsample,
                       Timestep timestep)
{
    // Draws into whatever framebuffer is current, so splitPath must have made the ray framebuffer
    // current with the hit image attached. With subsample set it is the coarse first pass; without
    // it, the full-rate pass over the pixels that refinementToStencil left marked. The stencil
    // state is the same in both, only the marks differ.
    RenderContext context;
    if (!BeginRenderGfx(context, raytracer->primitiveIdProgram, framebufferStack.current, rayState(subsample)))
        return;
    DebugMarkerBegin(context, "Raytracer:RTPrimitiveID");
    {
        // The inner block exists for this object's lifetime: it is destroyed at the closing brace,
        // before DebugMarkerEnd and EndRender, while the context is still recording.
        GpuTimestampScope timing(context, "Raytracer:Render:RTPrimitiveID");
        BindTextures(context, {{"s_grid_marker", partitionGridMarkerBinding(*raytracer->partition)},
                               {"imOutputHitDirectionPrimitiveID", textureBindingMip(target, 0)},
                               {"imNormalMaterial", textureBindingMip(images.normal, 0)},
                               {"imMetalnessRoughnessMaterialTags", textureBindingMip(tags, 0)},
                               {"imAlbedo", textureBindingMip(images.albedo, 0)},
                               {"sTextureDepth", textureBindingMip0(images.depth, 4)}});
        const GpuBlock setup = passSetup(context, raytracer, camera, passSelector);
        BindBuffers(context, rayBuffers(raytracer, setup, transform, timestep));
        if (subsample)
        {
            setShadingRate(context, subsamplingFactors(raytracer->reflectionSubsampling.asInt()));
            DrawFullscreen(context, {});
            SetFragmentShadingRate(context, 1, 1);
        }
        else
            DrawFullscreen(context, {});
        // shadeHit reads the hit image right after this, and so does the refinement, so both
        // depend on this barrier.
        BarrierBoundResources(context);
    }
    DebugMarkerEnd(context);
    EndRender(context);
}

// Algorithms 8.
void shadeHit(raytracerfx* raytracer, TextureHandle* target, TextureHandle* hits, TextureHandle* tags,
              const DeferredImages& images, const Camera& camera, int32_t passSelector,
              const TransformParams& transform, Timestep timestep)
{
    // Turns the hits found by renderPrimitiveId into colour. Being a compute pass it has no
    // stencil test and visits every pixel of the target, so marks narrowed by the refinement do
    // not limit what gets shaded.
    ShaderProgram* program = raytracerPrograms.shadeHit;
    RenderContext context;
    if (!BeginRenderCompute(context, program))
        return;
    DebugMarkerBegin(context, "Raytracer:RTShadeHit");
    {
        GpuTimestampScope timing(context, "Raytracer:Render:RTShadeHit");
        BindTextures(context, {{"s_reflection", textureBindingSampled(environmentTexture(raytracer), 5)},
                               {"s_grid_marker", partitionGridMarkerBinding(*raytracer->partition)},
                               {"imHitDirectionPrimitiveID", textureBindingMip(hits, 0)},
                               {"imNormalMaterial", textureBindingMip(images.normal, 0)},
                               {"imMetalnessRoughnessMaterialTags", textureBindingMip(tags, 0)},
                               {"sTextureDepth", textureBindingMip0(images.depth, 4)},
                               {"imTarget", textureBindingMip(target, 0)}});
        const GpuBlock setup = passSetup(context, raytracer, camera, passSelector);
        BindBuffers(context, rayBuffers(raytracer, setup, transform, timestep));
        BindMaterialTextures(context);
        BindLightSamplers(context, deferredLightList);
        const uint32_t* local = program->compute->localSize;
        // Group counts round up. For a width of 1001 and a local size of 8, (1001 + 7) / 8 gives
        // 126 groups, which cover 1008 pixels; plain division would give 125 and leave the last
        // column unshaded.
        Dispatch(context, (uint32_t(target->width) + local[0] - 1) / local[0],
                 (uint32_t(target->height) + local[1] - 1) / local[1], 1);
        BarrierBoundResources(context);
    }
    DebugMarkerEnd(context);
    EndRender(context);
}

// Algorithms 9: the stencil keeps only the pixels the refinement program does not discard.
void refinementToStencil(raytracerfx* raytracer, TextureHandle* tags, const RaytraceTargets& targets,
                         const DeferredImages& images)
{
    if (!refinementFramebuffer)
        refinementFramebuffer = fbCreate("temp_fb");
    // Attached on every call because the depth image alternates with the renderer's side; last
    // frame's attachment would mark the wrong stencil.
    fbAttach(refinementFramebuffer, SlotDepth, images.depth);
    fbAttach(refinementFramebuffer, SlotStencil, images.depth);
    refinementFramebuffer->dirty = 1;
    if (framebufferStack.current != refinementFramebuffer)
    {
        fbPush();
        setcurrent(refinementFramebuffer);
        fbMakeCurrent(refinementFramebuffer);
        fbPop();
    }
    RenderState state = stencilMarkState(TopRenderState());
    state.blendOp = BlendOp::Off;
    state.colourWrite = 1;
    RenderContext context;
    if (BeginRenderGfx(context, raytracerPrograms.refinementToStencil, refinementFramebuffer, state))
    {
        DebugMarkerBegin(context, "RaytraceRefinementToStencil");
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindTransformedGeometry(buffers, raytracer->partition);
        fxBindUnreadBlock(buffers, raytracerPrograms.refinementToStencil, "RaytraceRefinementToStencilParamsBuffer");
        BindBuffers(context, buffers);
        // Both hit images are bound whichever ray kind is being refined. During the reflection
        // round the transparency image still holds the no-hit clear value, since its own pass
        // comes later.
        BindTextures(context, {{"imMetalnessRoughnessMaterialTags", textureBindingMip(tags, 0)},
                               {"imHitDirectionPrimitiveIDReflection", textureBindingMip(targets.hitReflection, 0)},
                               {"imHitDirectionPrimitiveIDTransparency", textureBindingMip(targets.hitTransparency, 0)},
                               {"imNormalMaterial", textureBindingMip(images.normal, 0)}});
        // The old marks must go before the draw, which can only add marks. This also destroys the
        // selection made by CopyRTMaterialPropertyToStencil, so splitPath makes it again for the
        // next ray kind.
        txtClearStencil(context, images.depth->id);
        DrawFullscreen(context, {});
        DebugMarkerEnd(context);
    }
    EndRender(context);
}

void copyTags(TextureHandle* source, TextureHandle* copy)
{
    // If the transfer cannot begin, the copy keeps whatever it held before.
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    txtCopy(context, source->id, copy->id);
    BarrierImage(context, copy->id);
    EndRender(context);
}

// Algorithms 6: reflections, then transparency, each a primitive-id pass (refined when subsampled) and a hit
// shading pass.
void splitPath(raytracerfx* raytracer, Camera* camera, const RaytraceTargets& targets, const DeferredImages& images,
               DeferredRendererState& state, Timestep timestep)
{
    GFXAPI::Framebuffer* framebuffer = raytracer->raytraceFramebuffer;
    fbPush();
    pointFramebufferAt(framebuffer, targets.hitReflection, nullptr, images.depth);
    setcurrent(framebuffer);
    fbMakeCurrent(framebuffer);
    overrideRaytraceSize(state, framebuffer);
    // A pooled texture with the size and format of the tags image. Its contents are undefined
    // until copyTags fills it, and it must go back to the pool, so there is no early return
    // between here and the release.
    TextureHandle* tags = cachedTextureAcquire(images.tags->width, images.tags->height, images.tags->type);
    const TransformParams transform = transformParamsForWorld(*camera);

    struct Ray
    {
        const char* name;
        int32_t selector;
        TextureHandle* hits;
        TextureHandle* shaded;
        int32_t subsampling;
        int32_t refine;
    };
    const Ray rays[] = {
        {"Reflections", kRTReflectionPass, targets.hitReflection, targets.shadedReflection,
         raytracer->reflectionSubsampling.asInt(), raytracer->refineReflectionSubsampling.asInt()},
        {"Transparency", kRTTransparencyPass, targets.hitTransparency, targets.shadedTransparency,
         raytracer->transparencySubsampling.asInt(), raytracer->refineTransparencySubsampling.asInt()},
    };
    for (const Ray& ray : rays)
    {
        const bool transparency = ray.selector == kRTTransparencyPass;
        GpuMarkerBegin(ray.name);
        GpuTimestampScope timing(ray.name, true);
        // Refreshed for each ray kind, so transparency starts from the renderer's own tags and not
        // from a copy that the reflection passes have used.
        copyTags(images.tags, tags);
        if (transparency)
            GpuMarkerBegin("Pass 0");
        fbAttach(framebuffer, kColour0, ray.hits);
        framebuffer->dirty = 1;
        // The refinement of the previous ray kind works with another framebuffer, and
        // renderPrimitiveId draws into the current one, so the ray framebuffer is selected again
        // each round.
        setcurrent(framebuffer);
        CopyRTMaterialPropertyToStencil(tags, ray.selector);
        renderPrimitiveId(raytracer, ray.hits, tags, images, *camera, ray.selector, transform, true, timestep);
        // Refinement pays off only after a coarse pass. With subsampling 3 and refinement 1, rays
        // are traced per 2 by 2 block, the stencil is reduced to the pixels needing more, and
        // those are traced again at full rate. With subsampling 0 the first pass was already at
        // full rate.
        if (ray.subsampling > 0 && ray.refine > 0)
        {
            refinementToStencil(raytracer, tags, targets, images);
            renderPrimitiveId(raytracer, ray.hits, tags, images, *camera, ray.selector, transform, false, timestep);
        }
        shadeHit(raytracer, ray.shaded, ray.hits, tags, images, *camera, ray.selector, transform, timestep);
        if (transparency)
            GpuMarkerEnd();
        GpuMarkerEnd();
    }
    cachedTextureRelease(tags);
    fbPop();
}

// Algorithms 10: "raytrace_composite" resolved into the current "Raytrace" target.
void temporalResolve(const RaytraceTargets& targets, const DeferredImages& images, const DeferredRendererState& state)
{
    GpuTimestampScope timing("RT TAA Resolve", false);
    RenderContext context;
    // Blends the composite with the previous frame's target, using both depth images, and writes
    // the current target. That target becomes targetPrevious once the renderer's side flips, so
    // skipping a frame would leave a gap in the history.
    if (BeginRenderCompute(context, deferredPrograms.taaResolveWeighted))
    {
        DebugMarkerBegin(context, "RT TAA Resolve");
        const GpuBlock params = temporalResolveParams(
            shaderProgramBlockLayout(deferredPrograms.taaResolveWeighted, kTemporalResolveBlock), 1.0f, 0.87f);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kTemporalResolveBlock] = bufferRangeOf(params);
        TextureBindings textures = {
            {"sTextureDepth", textureBindingMip0(images.depth, 4)},
            {"sTextureDepthPrevious", textureBindingMip0(images.depthPrevious, 4)},
            {"sTargetPrevious", textureBindingMip0(images.targetPrevious, 3)},
            {"sTargetCurrent", textureBindingMip0(targets.composite, targets.composite->samplerKind)},
            {"imTarget", textureBindingMip(images.target, 0)},
            {"imDebug", textureBindingMip(images.debug, 0)},
        };
        BarrierImage(context, targets.composite->id);
        const uint32_t width = uint32_t(targets.composite->width), height = uint32_t(targets.composite->height);
        // Groups are 8 by 8 pixels and rounded up: a height of 1081 gives 1088 / 8 = 136 rows of
        // groups, where plain division would stop at 135.
        deferredDispatch(context, width, height, (width + 7) / 8, (height + 7) / 8, &state.camera, &textures, &buffers,
                         false);
        BarrierImage(context, images.target->id);
        DebugMarkerEnd(context);
    }
    EndRender(context);
}
} // namespace

void raytracerRenderItem(raytracerfx* raytracer, Camera* camera, const Matrix*, Renderer::Pass pass, Timestep timestep)
{
    const RaytraceTargets* targets = raytraceTargets();
    DeferredRendererState* state = currentDeferredState;
    // Without its programs or a layer to render into the ray tracer has nothing to do.
    if (!raytracer->programsReady || !targets || !state || !raytracer->partition)
        return;
    const DeferredImages images = deferredImages(*state);
    // Clearing comes before the enabled test on purpose of order: a ray tracer that is switched
    // off still leaves black targets behind and not its last image.
    clearTargets(raytracer, *targets, images);
    if (!raytracer->enabled.isOn())
        return;
    if (pass == Renderer::Geometry)
        previewGridBox(raytracer, camera);
    // Copied from the setting before any pass runs, because environmentTexture resolves this name
    // and not the setting itself.
    raytracer->envmapName = raytracer->envmap.string_value;
    if (pass != Renderer::Deferred || raytracer->renderDebug.asFloat() >= 1.0f || !camera)
        return;

    // Marks the stencil from the renderer's own tags. defaultPath draws with these marks for both
    // of its passes, while splitPath replaces them for each ray kind.
    CopyRTMaterialPropertyToStencil(images.tags, 1);
    const bool instances = raytracer->partition->instanceCount > 0;
    // Both paths trace only when the grid holds instances.
    state->raytraced = instances;
    if (raytracer->useLegacyCodepath.isOn())
        defaultPath(raytracer, camera, *targets, images, *state, timestep, instances);
    else if (instances)
        splitPath(raytracer, camera, *targets, images, *state, timestep);
    // Runs even when nothing was traced, so the current target is still written from the composite
    // and the history stays continuous.
    temporalResolve(*targets, images, *state);
}
