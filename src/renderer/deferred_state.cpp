#include "renderer/deferred_state.h"

#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/gtao.h"
#include "renderer/light_list.h"
#include "renderer/volumetric_fog.h"
#include "renderer/voxel_lighting.h"
#include "scene/entity.h"
#include "scene/geometry_information.h"
#include "shaders/shader_program.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

DeferredSharedTargets deferredShared;
DeferredPrograms deferredPrograms;
DeferredRendererState* currentDeferredState = nullptr;
int32_t compositeDebugView = 0;
int32_t wireframeBoundsMode = 2;

namespace
{
TextureHandle* target(const std::string& name, ImageType type)
{
    return txtCreate(name, Texture2D, renderSize.width, renderSize.height, type);
}

GFXAPI::Framebuffer* framebufferWith(const std::string& name, std::initializer_list<TextureHandle*> colours)
{
    GFXAPI::Framebuffer* framebuffer = fbCreate(name);
    int32_t slot = 2;
    for (TextureHandle* colour : colours)
        fbAttach(framebuffer, slot++, colour);
    return framebuffer;
}

void putMatrix(uint8_t* out, uint32_t offset, const Matrix& m) { memcpy(out + offset, m.m, sizeof(m.m)); }

void putFloats(uint8_t* out, uint32_t offset, std::initializer_list<float> values)
{
    for (float value : values)
    {
        memcpy(out + offset, &value, sizeof(value));
        offset += 4;
    }
}

float halfFovTangent(const Camera& camera) { return tanf(float(camera.fov / 180.0 * 1.5707963267948966)); }

// Targets that a pass reads as history before anything wrote them start black, never as NaN.
TextureHandle* clearedTarget(const std::string& name, ImageType type, float value = 0.0f)
{
    TextureHandle* texture = target(name, type);
    txtClearColorNow(texture, VkClearColorValue{{value, value, value, value}});
    return texture;
}

// Every full-screen draw gets the frame's material and light records.
void bindFrameRecords(BufferBindings& bindings)
{
    for (auto& [name, range] : fxBindMaterialAndLightBuffers())
        bindings[name] = range;
}

bool programsReady = false;
} // namespace

DeferredRendererState* deferredCurrentState() { return currentDeferredState; }

GFXAPI::Framebuffer* deferredParticlesFramebuffer() { return deferredShared.particles; }

void deferredInit()
{
    deferredShared.emissive = target("txtDeferredEmissive", Rgba16F);
    deferredShared.tempRGBA16F = clearedTarget("txtTempRGBA16F", Rgba16F);
    deferredShared.ssrDest = framebufferWith("fxr_ssr_dest", {target("SSRDest", Rgba16F)});
    deferredShared.particles = framebufferWith("deferred_particles", {target("BlendedParticles", Rgba16F)});
    deferredShared.wireframe = framebufferWith("fbWireframe", {target("txtWireframeColor", Rgba8)});
    fbAttach(deferredShared.wireframe, SlotDepth, target("txtWireframeDepth", Depth32F));
    deferredInitPrograms();
}

void deferredInitPrograms()
{
    if (programsReady)
        return;
    // The full-screen quad carries, per vertex, the view-space far-plane point that the lighting passes
    // reconstruct positions from.
    deferredShared.fullscreenQuad = geometryCreateQuad(1.0f, 1.0f);
    geometryAddAttribute(deferredShared.fullscreenQuad, {6, 0, 3, "VTXDeferredProjectionPlane"});

    DeferredPrograms& p = deferredPrograms;
    const char* const compositeVs = "shaders/basic_composite.vsh";
    p.raytraceMerge = shaderCreateComputeProgram("shaders/deferred/lighting/merge_rt.comp", {});
    p.depthDownsample = shaderCreateProgramVsFs(compositeVs, "shaders/deferred/downsample_depth.fsh", {});
    p.composite = shaderCreateComputeProgram("shaders/deferred/composite.fsh", {});
    p.compositeSimple = shaderCreateComputeProgram("shaders/deferred/composite.fsh", {{"COMPOSITE_SIMPLE", "1"}});
    p.taaResolveWeighted =
        shaderCreateComputeProgram("shaders/deferred/taa_resolve.comp", {{"TAA_LUMINANCE_WEIGHTING", "1"}});
    p.taaResolveWeightedWithoutDebug = shaderCreateComputeProgram(
        "shaders/deferred/taa_resolve.comp", {{"TAA_LUMINANCE_WEIGHTING", "1"}, {"TAA_WITHOUT_DEBUG", "1"}});
    for (ShaderProgram*& plain : p.taaResolve)
        plain = shaderCreateComputeProgram("shaders/deferred/taa_resolve.comp", {});
    p.raytracePropertyToStencil = shaderCreateProgramVsFs(compositeVs, "shaders/deferred/copy_rt_to_stencil.fsh", {});
    volumetricFogInitPrograms();
    gtaoInitPrograms();
    voxelLightingInitPrograms();

    deferredResetLightList();
    deferredMaterialBuffer = {};
    fxSetMaterialAndLightRanges(&deferredMaterialBuffer, &deferredLightBuffer);
    fullscreenSetBufferSource(bindFrameRecords);
    fullscreenSetProjectionSource(
        []() -> const Matrix* { return currentDeferredState ? &currentDeferredState->camera.projection : nullptr; });
    programsReady = true;
}

DeferredRendererState* deferredCreateLayerState()
{
    auto* state = new DeferredRendererState();
    for (int side = 0; side < 2; ++side)
    {
        const std::string n = std::to_string(side);
        state->depth[side] = target("txtDeferredDepth" + n, Depth32FStencil8);
        state->color[side] = clearedTarget("txtDeferredColor" + n, Rgba16F);
        state->finalComposite[side] = clearedTarget("FinalComposite" + n, Rgba16F);
        state->debug[side] = target("Debug" + n, Rgba8);
        // Histories like the colour targets: the first resolve reads the side no frame has drawn yet. The
        // lighting reads the occlusion in every frame, also in a scene without voxels: it starts open (1).
        state->voxelLighting[side] =
            framebufferWith("deferred_voxel_lighting" + n, {clearedTarget("VXLighting" + n, Rgba16F),
                                                            clearedTarget("VXOcclusion" + n, Rgba16F, 1.0f)});
        state->volumetricFog[side] =
            framebufferWith("deferred_volumetric_fog_" + n, {target("VolumetricFog" + n, Rgba16F)});
        state->raytrace[side] = framebufferWith(
            "deferred_raytrace" + n, {target("Raytrace" + n, Rgba16F), target("RaytraceHitInfo" + n, Rgba8UI)});
    }
    state->normalAttribute = target("txtDeferredNormalAttribute", R32UI);
    state->metalnessRoughnessMaterialTags = target("txtDeferredMetalnessRoughnessMaterialTags", Rgba16UI);
    state->metalnessRoughnessMaterialTags->samplerKind = 8;
    state->globalShadows = target("txtDeferredGlobalShadows", Rgba16F);
    state->hbao = target("txtDeferredHBAO", R16F);
    state->deep = fbCreate("deferred_deep");
    state->deepShadow = fbCreate("deferred_deep_shadow");
    state->hbaoFramebuffer = fbCreate("deferred_hbao");
    return state;
}

bool deferredRenderBegin(GFXAPI::Framebuffer* destination)
{
    DeferredRendererState* state = currentDeferredState;
    state->side = 1 - state->side;
    state->raytraced = false;
    state->neutralVoxelLight = state->neutralParticles = false;
    cameraCopy(&state->previousCamera, &state->camera);

    TextureHandle* depth = state->depth[state->side];
    fbAttach(deferredShared.particles, SlotDepth, depth);
    fbAttach(state->deep, SlotDepth, depth);
    fbAttach(state->deep, 2, state->color[state->side]);
    fbAttach(state->deep, 3, state->normalAttribute);
    fbAttach(state->deep, 4, state->metalnessRoughnessMaterialTags);
    fbAttach(state->deep, 5, deferredShared.emissive);
    fbAttach(state->deepShadow, SlotDepth, depth);
    fbAttach(state->deepShadow, 2, state->globalShadows);
    fbAttach(state->hbaoFramebuffer, 2, state->hbao);

    fbPush();
    fbMakeCurrent(destination);
    if (!destination || !setcurrent(destination))
    {
        LOG_INFO("deferredRenderBegin", __LINE__, "Destination framebuffer %s not valid",
                 destination ? destination->name.c_str() : "");
        fbPop();
        return false;
    }
    state->renderWidth = int32_t(fbWidth(destination));
    state->renderHeight = int32_t(fbHeight(destination));
    return true;
}

uint8_t* deferredCameraParams(uint8_t out[kBasicDeferredParamsBytes], const Camera* camera)
{
    memset(out, 0, kBasicDeferredParamsBytes);
    Matrix identity;
    mat4Identity(&identity);
    const Matrix& world = camera ? camera->world : identity;
    putMatrix(out, 0, world);
    Matrix back = identity;
    back.m[11] = -1.0f;
    putMatrix(out, 64, back);
    putMatrix(out, 128, world);
    Matrix ortho;
    mat4Ortho(-0.5f, 0.5f, 0.5f, -0.5f, 100.0f, -100.0f, &ortho);
    putMatrix(out, 192, ortho);
    if (!camera)
    {
        putFloats(out, 272, {0.0f, 1.0f, 0.0f, 1.0f});
        return out;
    }
    const float t = halfFovTangent(*camera);
    const float a = float(renderSize.width) / float(renderSize.height);
    putFloats(out, 256, {2.0f * t * a, 2.0f * t, t * a, t});
    putFloats(out, 272,
              {camera->zNear, camera->zFar, 2.0f * camera->zNear * camera->zFar, camera->zFar - camera->zNear});
    putFloats(out, 288, {camera->position.x, camera->position.y, camera->position.z, 1.0f});
    return out;
}

void deferredParamsBlock(uint8_t out[kDeferredParamsBytes], uint32_t width, uint32_t height, const Camera* camera)
{
    memset(out, 0, kDeferredParamsBytes);
    const Camera& c = camera ? *camera : currentDeferredState->camera;
    // Outside a layer (a dispatch with its own camera) the camera is its own history.
    const Camera& p = currentDeferredState ? currentDeferredState->previousCamera : c;
    Matrix projection = c.projection;
    projection.m[2] = 0.0f;
    projection.m[6] = 0.0f;
    putMatrix(out, 0, projection);
    putMatrix(out, 64, p.projection);
    putMatrix(out, 128, c.world);
    putMatrix(out, 192, p.world);
    Matrix inverseView;
    putMatrix(out, 256, matrixInverseAffine(c.view, inverseView));
    putMatrix(out, 320, p.view);
    putFloats(out, 384, {c.position.x, c.position.y, c.position.z});
    const float t = halfFovTangent(c);
    const float a = float(width) / float(height);
    putFloats(out, 400, {2.0f * t * a, 2.0f * t, t * a, t, 2.0f * t * a, 2.0f * t, t * a, t});
    putFloats(out, 432, {c.zNear, c.zFar, 2.0f * c.zNear * c.zFar, c.zFar - c.zNear});
    putFloats(out, 448, {float(width), float(height), 1.0f / float(width), 1.0f / float(height)});
    putFloats(out, 464, {c.projection.m[2], c.projection.m[6]});
}

void deferredDispatch(RenderContext& context, uint32_t width, uint32_t height, uint32_t groupsX, uint32_t groupsY,
                      const Camera* camera, TextureBindings* textures, BufferBindings* buffers, bool barrier,
                      const BufferRange* indirect)
{
    uint8_t params[kDeferredParamsBytes];
    deferredParamsBlock(params, width, height, camera);
    if (textures)
        BindTextures(context, *textures);
    if (buffers)
        BindBuffers(context, *buffers);
    BindBuffers(context, {{"DeferredParams", bufferRangeFromData(params, kDeferredParamsBytes)}});
    if (indirect)
        DispatchIndirect(context, *indirect);
    else
        Dispatch(context, groupsX, groupsY, 1);
    if (barrier)
        BarrierBoundResources(context);
}

void deferredSetCamera(const Camera* camera)
{
    cameraCopy(&currentDeferredState->camera, camera);
    deferredUpdateProjectionPlane(camera, currentDeferredState->renderWidth, currentDeferredState->renderHeight);
}

void deferredUpdateProjectionPlane(const Camera* camera, int32_t width, int32_t height)
{
    GeometryInformation* quad = deferredShared.fullscreenQuad;
    if (!quad || height <= 0)
        return;
    uint8_t* data = geometryFindAttributeData(quad, "VTXDeferredProjectionPlane");
    GpuBufferHandle* buffer = geometryFindAttributeBuffer(quad, "VTXDeferredProjectionPlane");
    if (!data || !buffer)
        return;
    const float f = float(2.0 * tan(double(camera->fov) / 180.0 * 1.5707963267948966));
    const float a = float(width) / float(height);
    const float corners[4][3] = {
        {-f * a / 2, -f / 2, -1}, {f * a / 2, -f / 2, -1}, {f * a / 2, f / 2, -1}, {-f * a / 2, f / 2, -1}};
    for (uint32_t v = 0; v < 4 && v < quad->vertexCount; ++v)
        memcpy(data + v * sizeof(corners[v]), corners[v], sizeof(corners[v]));
    buffer->dirty = 1;
    geometryUpload(quad);
}

Matrix& matrixInverseAffine(const Matrix& m, Matrix& out)
{
    Matrix r{};
    for (int i = 0; i < 3; ++i)
    {
        const float c[3] = {m.m[i], m.m[4 + i], m.m[8 + i]};
        const float lengthSquared = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        const float s = lengthSquared > 0.0f ? 1.0f / lengthSquared : 0.0f;
        for (int j = 0; j < 3; ++j)
            r.m[4 * i + j] = s * c[j];
    }
    for (int i = 0; i < 3; ++i)
        r.m[4 * i + 3] = -(r.m[4 * i] * m.m[3] + r.m[4 * i + 1] * m.m[7] + r.m[4 * i + 2] * m.m[11]);
    r.m[15] = 1.0f;
    out = r;
    return out;
}
