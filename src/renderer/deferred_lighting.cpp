/*
 * Lights the current layer's G-buffer into the current framebuffer, and also fills reduced shadow
 * maps and marks a material property in the stencil. deferredRenderLights takes its images from
 * currentDeferredState, on the side that deferredRenderBegin selected, so that call has to come
 * first. It packs the parameters once, then runs a lit pass, a background pass when depth can tell
 * the two apart, and a compute merge when something was traced. The lighting programs, the
 * fallback textures and the scratch framebuffers are made on first use and kept for later frames.
 */
#include "renderer/deferred_lighting.h"
#include "renderer/raytrace_targets.h"

#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "graph/gpu_block.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/scene_render_settings.h"
#include "scene/geometry_information.h"
#include "scene/light.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
// Both fallbacks are single black texels made on first use and handed out again afterwards, so a
// caller borrows them and must not destroy them.
TextureHandle* envMapFallback = nullptr;
TextureHandle* raytraceFallback = nullptr;
// Scratch framebuffers whose attachments are replaced at each use; do not rely on them to keep a
// target between calls.
GFXAPI::Framebuffer* downscaleFramebuffer = nullptr;
GFXAPI::Framebuffer* stencilFramebuffer = nullptr;
const char* const kLightingVs = "shaders/basic_defered.vsh";
const char* const kLightingFs = "shaders/deferred/lighting/basic_multilight_defered.fsh";

// With LIGHT_COUNT fixed at 0 the program does not depend on the scene's lights, so one is enough,
// where deferredMultiLightProgram keeps one per light pattern. The local is a reference into
// deferredPrograms, so assigning to it is what caches the program; if that field is set back to
// null, the next call builds it again.
ShaderProgram* deferredLightingBackgroundProgram()
{
    ShaderProgram*& program = deferredPrograms.lightingBackground;
    if (!program)
        program = shaderCreateProgramVsFs(
            kLightingVs, kLightingFs,
            {{"DEFERRED_QUAD_AT_FAR_PLANE", "1"}, {"LIGHTING_BACKGROUND_ONLY", "1"}, {"LIGHT_COUNT", "0"}});
    return program;
}

// One texel is enough, since a cleared image gives the same value wherever it is sampled. The
// clear comes before the handle is returned, so the first pass that binds the texture already
// reads zeros, alpha included.
TextureHandle* clearedTexture(const std::string& name, TextureKind kind)
{
    TextureHandle* texture = txtCreate(name, kind, 1, 1, kind == TextureCube ? Rgba8 : Rgba16F);
    txtClearColorNow(texture, VkClearColorValue{{0, 0, 0, 0}});
    return texture;
}

// The named environment map, else the black fallback (made cleared: no undefined texels reach the lighting).
TextureHandle* environmentMapTexture(const std::string& name)
{
    if (!envMapFallback)
        envMapFallback = clearedTexture("EnvMapFallback", TextureCube);
    // A project without a registry has no resources to look in.
    auto* resource = currentRegistry ? static_cast<EnvmapResource*>(get_by_name_type(name, PinTypeEnvmap)) : nullptr;
    // A resource that is found but holds no image falls back too, just like a name that is not
    // found.
    return resource && resource->envmap ? resource->envmap : envMapFallback;
}

// Collects the buffers that the lit, background and merge passes share. lightsParams and
// basicParams are locals of deferredRenderLights that live until the last pass is recorded, and
// settings must not be null, which the caller has checked.
BufferBindings frameBuffers(const DeferredRenderLightsParams& lightsParams, const GpuBlock& basicParams,
                            const SceneRenderSettings* settings)
{
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindGlobalVariables(buffers, {0.0f, 0.0f});
    buffers["DeferredRenderLightsParamsBuffer"] = bufferRangeFromData(&lightsParams, sizeof(lightsParams));
    buffers[kBasicDeferredParamsBlock] = bufferRangeOf(basicParams);
    buffers[kSceneSettingsBlock] = bufferRangeOf(settings->block);
    return buffers;
}

// Must run between a successful BeginRenderGfx and its EndRender, and after deferredInitPrograms
// has made the quad.
void drawQuad(RenderContext& context, const TextureBindings& textures, const BufferBindings& buffers)
{
    GeometryInformation* quad = deferredShared.fullscreenQuad;
    // Works on a copy because the geometry's entries belong to this draw, while the caller uses
    // the same map again for the merge dispatch.
    BufferBindings withGeometry = buffers;
    fxBindGeometryInformation(withGeometry, quad);
    BindTextures(context, textures);
    BindBuffers(context, withGeometry);
    BindLightSamplers(context, deferredLightList);
    const Surface* surface = quad->surfaces[0];
    // Three indices per triangle and one instance: a quad of two triangles draws 6 indices.
    DrawIndexed(context, PrimitiveTriangles, surface->indexBuffer, surface->triangleCount * 3, 1);
}
} // namespace

TextureHandle* deferredRaytraceFallback()
{
    if (!raytraceFallback)
        raytraceFallback = clearedTexture("RaytraceFallback", Texture2D);
    return raytraceFallback;
}

// A list longer than the record table is cut, not refused: if kLightRecordCount were 32, a list of
// 40 lights would give 32, and lights 32 to 39 would stay unlit.
int32_t deferredShaderLightCount() { return int32_t(std::min(deferredLightList.size(), size_t(kLightRecordCount))); }

// Derives a key from the current lights and builds a program only when the key is new. The key
// holds the light count, the shadow map owners and the kind bits, which are the values baked in as
// defines; a further define that depends on the lights has to join the key, or two patterns would
// share one program. deferredLightSlots must already match deferredLightList, because the loop
// over the kinds indexes the slots by the list's count.
ShaderProgram* deferredMultiLightProgram()
{
    // The last light naming an element owns it, as the records are read.
    std::array<int8_t, kLightShadowmapElements> owners;
    // -1 marks an element without an owner. Light indices are stored as int8_t, so
    // kLightRecordCount may not exceed 128.
    owners.fill(-1);
    const size_t count = std::min(deferredLightSlots.size(), size_t(kLightRecordCount));
    for (size_t i = 0; i < count; ++i)
    {
        // If lights 0 and 2 both cast shadows and name element 3, i = 2 writes last and owners[3]
        // is 2, which becomes LIGHT_SHADOW_OWNER_3 = 2 below. Lights without the shadow flag or
        // with an element out of range own nothing.
        const LightSlots& slots = deferredLightSlots[i];
        const int32_t element = slots.shadowmap;
        if ((slots.flags & LightFlagCastsShadows) && element >= 0 && uint32_t(element) < kLightShadowmapElements)
            owners[size_t(element)] = int8_t(i);
    }
    const int32_t lights = deferredShaderLightCount();
    // The kind bits the program branches on, one entry per light: fixed at build, so that no branch tests the
    // records alone (lavapipe compiles such a program again at every draw).
    constexpr uint32_t kKindBits = LightFlagDirectional | LightFlagSpot | LightFlagProjectedImage;
    // Joins the masked flags into a comma-separated list of unsigned literals in record order:
    // masked values of 1 and 2 give "1u, 2u".
    std::string kinds;
    for (int32_t i = 0; i < lights; ++i)
        kinds += fmt::format("{}{}u", i ? ", " : "", deferredLightSlots[size_t(i)].flags & kKindBits);
    // Without lights the list would be empty, and LIGHT_KINDS still needs a value to expand to.
    if (kinds.empty())
        kinds = "0u";
    // A new key gets a null entry, and the reference lets the build below fill that entry in
    // place.
    ShaderProgram*& program = deferredPrograms.multiLight[{lights, owners, kinds}];
    if (!program)
    {
        // Elements without an owner get no define, and LIGHT_SHADOW_OWNERS appears only when at
        // least one element has an owner.
        ShaderDefines defines;
        for (size_t element = 0; element < owners.size(); ++element)
            if (owners[element] >= 0)
                defines.emplace(fmt::format("LIGHT_SHADOW_OWNER_{}", element), std::to_string(owners[element]));
        if (!defines.empty())
            defines.emplace("LIGHT_SHADOW_OWNERS", "1");
        defines.emplace("LIGHT_COUNT", std::to_string(lights));
        defines.emplace("LIGHT_KINDS", kinds);
        defines.emplace("DEFERRED_QUAD_AT_FAR_PLANE", "1");
        program = shaderCreateProgramVsFs(kLightingVs, kLightingFs, defines);
    }
    return program;
}

// The order of the passes matters: the merge works on the colour that the draws leave in the
// target, so it has to come last. The target is whatever framebuffer is current, which
// deferredRenderBegin sets to its destination.
void deferredRenderLights(const std::string& environmentMap, const SceneRenderSettings* settings,
                          GFXAPI::Framebuffer* gbuffer)
{
    DeferredRendererState* state = currentDeferredState;
    GFXAPI::Framebuffer* target = framebufferStack.current;
    // Returns before the marker is opened, so GpuMarkerBegin and GpuMarkerEnd stay paired.
    if (!state || !settings || !gbuffer || !target)
        return;
    GpuMarkerBegin("deferredRenderLights");
    GpuTimestampScope timing("Deferrer:RenderLightBuffer", true);
    TextureHandle* environment = environmentMapTexture(environmentMap);

    // Depth writes stay off because the depth is also read as sDepth, and because the background
    // pass must test the same depth values as the lit pass.
    RenderState lighting;
    lighting.cullMode = CullMode::None;
    lighting.depthWrite = 0;
    lighting.depthTest = 0;

    const uint32_t width = fbWidth(gbuffer), height = fbHeight(gbuffer);
    // framebufferWith fills colour slots from 2 upwards, so slot 2 here is the traced image and
    // slot 3, read below, its hit information. In the voxel lighting framebuffer slot 3 is the
    // occlusion.
    const TextureHandle* raytrace = state->raytrace[state->side]->attachments[2].texture;
    // The jitter sits in elements 2 and 6 of the projection. raytraceScale is a ratio of widths: a
    // traced image 960 wide against a G-buffer 1920 wide gives 0.5, while a missing image or a
    // G-buffer of zero width gives 1.
    const DeferredRenderLightsParams lightsParams = {{state->camera.projection.m[2], state->camera.projection.m[6]},
                                                     {float(width), float(height)},
                                                     // The shaders read no more lights than there are records.
                                                     deferredShaderLightCount(),
                                                     settings->envmapIntensity,
                                                     raytrace && width ? float(raytrace->width) / float(width) : 1.0f,
                                                     settings->raytraceStrength};
    const GpuBlock basicParams = deferredCameraParams(&state->camera);
    const BufferBindings buffers = frameBuffers(lightsParams, basicParams, settings);

    // The slot numbers are those that deferredRenderBegin attaches, so a change of order there has
    // to be made here as well.
    TextureHandle* depth = gbuffer->attachments[SlotDepth].texture;
    TextureHandle* albedo = gbuffer->attachments[2].texture;
    TextureHandle* normal = gbuffer->attachments[3].texture;
    TextureHandle* material = gbuffer->attachments[4].texture;
    TextureHandle* emissive = gbuffer->attachments[5].texture;
    TextureHandle* raytraceHits = state->raytrace[state->side]->attachments[3].texture;
    TextureHandle* occlusion = state->hbao;
    TextureHandle* voxelOcclusion = state->voxelLighting[state->side]->attachments[3].texture;
    // Without a ray tracer its images read as zero.
    TextureHandle* neutral = deferredRaytraceFallback();
    const RaytraceTargets* rt = raytraceTargets();
    TextureHandle* shadedReflection = rt ? rt->shadedReflection : neutral;
    TextureHandle* shadedTransparency = rt ? rt->shadedTransparency : neutral;

    // The G-buffer inputs every lighting pass reads; each pass adds its own.
    const TextureBindings gbufferInputs = {
        {"sDepth", textureBindingMip0(depth, 4)},
        {"sNormalMaterial", textureBindingMip0(normal, 4)},
        {"sAlbedo", textureBindingMip0(albedo, 3)},
        {"sScreenSpaceOcclusion", textureBindingMip0(occlusion, 4)},
        {"sVoxelOcclusion", textureBindingMip0(voxelOcclusion, 4)},
    };
    // Takes the pass's own inputs by value, so gbufferInputs stays as built and can serve the next
    // pass. The names in the two sets do not overlap.
    auto withInputs = [&gbufferInputs](TextureBindings own)
    {
        own.insert(gbufferInputs.begin(), gbufferInputs.end());
        return own;
    };
    // The lit pass draws where the depth test finds a surface and the background pass where it finds the
    // cleared depth: on this driver a block of background pixels is then never shaded with the lights. That
    // needs the G-buffer's depth as the target's; a replacement program draws every pixel itself.
    const bool split = !deferredPrograms.multiLightReplacement && target->attachments[SlotDepth].texture == depth;
    // The quad lies at the far plane, so Greater passes where a surface is nearer, and LessEqual
    // further down passes on the rest. With the quad at depth 1, a surface at 0.98 passes the
    // first test (1 > 0.98) and a pixel cleared to 1 passes the second (1 <= 1). The two
    // comparisons are opposites, so a pixel is shaded by one pass and not by both.
    if (split)
    {
        lighting.depthTest = 1;
        lighting.depthCompare = CompareMode::Greater;
    }
    {
        const TextureBindings textures = withInputs({
            {"sMetalnessRoughnessMaterialTags", textureBindingMip0(material, 4)},
            {"sEmissive", textureBindingMip0(emissive, 3)},
            {"sEnviromentMap", textureBindingSampled(environment, 5)},
            {"sRaytrace", textureBindingMip0(raytrace, 3)},
            {"sRaytraceHitInfo", textureBindingMip0(raytraceHits, 4)},
        });
        // The replacement is read through a pointer at each call, so a program swapped in there is
        // used from the next call on. EndRender runs whether or not the begin succeeded.
        RenderContext context;
        if (BeginRenderGfx(context,
                           deferredPrograms.multiLightReplacement ? *deferredPrograms.multiLightReplacement
                                                                  : deferredMultiLightProgram(),
                           target, lighting))
        {
            DebugMarkerBegin(context, "Lighting : Base");
            drawQuad(context, textures, buffers);
            DebugMarkerEnd(context);
        }
        EndRender(context);
    }
    // Without the split the first draw had no depth test and has covered the background already.
    // With it, depthTest is still on from above and only the comparison changes.
    if (split)
    {
        lighting.depthCompare = CompareMode::LessEqual;
        RenderContext context;
        if (BeginRenderGfx(context, deferredLightingBackgroundProgram(), target, lighting))
        {
            DebugMarkerBegin(context, "Lighting : Background");
            drawQuad(context, withInputs({}), buffers);
            DebugMarkerEnd(context);
        }
        EndRender(context);
    }
    {
        // imTarget is the colour the draws above have just written, now bound as an image instead
        // of a framebuffer attachment. The raytraced flag tested below is cleared by
        // deferredRenderBegin, so images traced in an earlier frame are not merged again.
        const TextureBindings textures = withInputs({
            {"sEmissive", textureBindingMip0(emissive, 3)},
            {"sRaytrace", textureBindingMip0(raytrace, 3)},
            {"sRaytraceReflection", textureBindingMip0(shadedReflection, 3)},
            {"sRaytraceTransparency", textureBindingMip0(shadedTransparency, 3)},
            {"imTarget", textureBindingMip(target->attachments[2].texture, 0)},
            {"imMetalnessRoughnessMaterialTags", textureBindingMip(material, 0)},
        });
        RenderContext context;
        // Nothing traced: transparent surfaces keep their lit colour.
        if (state->raytraced && BeginRenderCompute(context, deferredPrograms.raytraceMerge))
        {
            DebugMarkerBegin(context, "Lighting : Merge RT");
            BindTextures(context, textures);
            BindBuffers(context, buffers);
            // Partial groups at the edges: the shader skips pixels outside the target.
            Dispatch(context, (uint32_t(state->renderWidth) + 7) / 8, (uint32_t(state->renderHeight) + 7) / 8, 1);
            // Makes the image writes of the merge visible to the passes that use the target next.
            BarrierBoundResources(context);
            DebugMarkerEnd(context);
        }
        EndRender(context);
    }
    GpuMarkerEnd();
}

// Both sizes must be above zero, since they are divided by; deferredDownscaleShadowmaps skips maps
// that fail this. A source of 2048 x 1024 gives inverse sizes of 1/2048 and 1/1024. The last value
// is the reciprocal of the factor, so the two have to change together.
GpuBlock downscaleDepthParams(const BlockLayoutInfo* layout, int32_t sourceWidth, int32_t sourceHeight)
{
    // Blocks of 4 x 4 source texels.
    const float inverseSize[2] = {1.0f / float(sourceWidth), 1.0f / float(sourceHeight)};
    GpuBlock block(layout, kDownscaleDepthBlock);
    block.set("downscale_inv_source_size", inverseSize)
        .set("downscale_factor", 4.0f)
        .set("downscale_inv_factor", 0.25f);
    return block;
}

// Draws one full-screen pass per light, with the reduced map as the depth attachment of a shared
// scratch framebuffer. Only element 0 of a light's shadow maps is reduced.
void deferredDownscaleShadowmaps(const std::vector<Light*>& lights)
{
    GpuMarkerBegin("GenerateDownsampledDept");
    if (!downscaleFramebuffer)
        downscaleFramebuffer = fbCreate("temp_fb");
    RenderState state;
    state.cullMode = CullMode::None;
    // Always lets the new depth replace what the map held from an earlier frame, whichever is
    // nearer; a Less comparison would keep old, nearer values.
    state.depthCompare = CompareMode::Always;
    // The reduction has no view of its own, so a null camera is passed and one block serves the
    // whole loop.
    const GpuBlock basicParams = deferredCameraParams(nullptr);
    const BlockLayoutInfo* layout = shaderProgramBlockLayout(deferredPrograms.depthDownsample, kDownscaleDepthBlock);
    for (Light* light : lights)
    {
        // A null entry, a light lacking either map or an empty map is passed over, and the lights
        // after it are still handled.
        TextureHandle* source = light ? light->shadowMaps[0] : nullptr;
        TextureHandle* reduced = light ? light->reducedShadowMaps[0] : nullptr;
        if (!source || !reduced || source->width <= 0 || source->height <= 0)
            continue;
        fbAttach(downscaleFramebuffer, SlotDepth, reduced);
        fbUpdate(downscaleFramebuffer);
        const GpuBlock params = downscaleDepthParams(layout, source->width, source->height);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kBasicDeferredParamsBlock] = bufferRangeOf(basicParams);
        buffers[kDownscaleDepthBlock] = bufferRangeOf(params);
        RenderContext context;
        if (BeginRenderGfx(context, deferredPrograms.depthDownsample, downscaleFramebuffer, state))
        {
            BindBuffers(context, buffers);
            BindTextures(context, {{"sDepth", textureBindingMip0(source, 4)}});
            DrawFullscreen(context, {});
        }
        EndRender(context);
    }
    GpuMarkerEnd();
}

GpuBlock rtPropertyToStencilParams(const BlockLayoutInfo* layout, int32_t property)
{
    GpuBlock block(layout, kRTPropertyToStencilBlock);
    block.set("copy_enabled", 1).set("copy_property", property);
    return block;
}

// Has to run after the material target is filled and before a pass that tests the mark, since it
// reads the one and overwrites the other.
void CopyRTMaterialPropertyToStencil(TextureHandle* materialTarget, int property)
{
    DeferredRendererState* state = currentDeferredState;
    if (!state || !materialTarget)
        return;
    if (!stencilFramebuffer)
        stencilFramebuffer = fbCreate("temp_fb");
    // The side flips each frame, so the attachment is renewed at each call. The format holds depth
    // and stencil in one texture, which therefore goes into both slots.
    TextureHandle* depth = state->depth[state->side];
    fbAttach(stencilFramebuffer, SlotDepth, depth);
    fbAttach(stencilFramebuffer, SlotStencil, depth);
    fbUpdate(stencilFramebuffer);

    const RenderState stencil = stencilMarkState(TopRenderState());

    const GpuBlock basicParams = deferredCameraParams(nullptr);
    const GpuBlock params = rtPropertyToStencilParams(
        shaderProgramBlockLayout(deferredPrograms.raytracePropertyToStencil, kRTPropertyToStencilBlock), property);
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    buffers[kBasicDeferredParamsBlock] = bufferRangeOf(basicParams);
    buffers[kRTPropertyToStencilBlock] = bufferRangeOf(params);
    RenderContext context;
    if (BeginRenderGfx(context, deferredPrograms.raytracePropertyToStencil, stencilFramebuffer, stencil))
    {
        DebugMarkerBegin(context, "CopyRTMaterialPropertyToStencil::FullRes");
        BindBuffers(context, buffers);
        BindTextures(context, {{"imMetalnessRoughnessMaterialTags", textureBindingMip0(materialTarget, 4)}});
        // The clear comes before the draw because the draw marks only pixels that have the
        // property; the others would keep marks from an earlier call.
        txtClearStencil(context, depth->id);
        DrawFullscreen(context, {});
        DebugMarkerEnd(context);
    }
    EndRender(context);
}
