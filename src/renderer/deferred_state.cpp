/*
 * Keeps what deferred rendering needs between frames: targets shared by the layers, the programs,
 * and a two-sided set of targets per layer. deferredRenderBegin swaps the sides, so one receives
 * the current frame while the other still holds the last one as history, and it saves the former
 * camera beside them. The order is deferredInit, deferredCreateLayerState for a layer, then in
 * each frame currentDeferredState set to that layer, deferredRenderBegin and deferredSetCamera.
 * The other functions mostly turn a camera into the uniform blocks and quad corners that passes
 * read.
 */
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
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"
#include "shaders/shader_reflection.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

DeferredSharedTargets deferredShared;
DeferredPrograms deferredPrograms;
// The layer being rendered, or null outside one. deferredRenderBegin and deferredSetCamera
// dereference it without a test, so it must be set before they are called.
DeferredRendererState* currentDeferredState = nullptr;
int32_t compositeDebugView = 0;
int32_t wireframeBoundsMode = 2;

namespace
{
// Uses the render size at the moment of the call. A target does not follow a later change of
// renderSize; it has to be destroyed and made again.
TextureHandle* target(const std::string& name, ImageType type)
{
    return txtCreate(name, Texture2D, renderSize.width, renderSize.height, type);
}

// Colours take slots 2, 3 and so on in list order, and the lighting finds them by those numbers.
// destroyWithTargets walks slots 2 to 5, so a list may hold at most four.
GFXAPI::Framebuffer* framebufferWith(const std::string& name, std::initializer_list<TextureHandle*> colours)
{
    GFXAPI::Framebuffer* framebuffer = fbCreate(name);
    int32_t slot = 2;
    for (TextureHandle* colour : colours)
        fbAttach(framebuffer, slot++, colour);
    return framebuffer;
}

// The field of view is in degrees, and the constant is half of pi, so the angle comes out halved:
// 90 / 180 * 1.5708 = 0.7854 radians, whose tangent is 1.
float halfFovTangent(const Camera& camera) { return tanf(float(camera.fov / 180.0 * 1.5707963267948966)); }

// (2 tan(fov/2) a, 2 tan(fov/2), tan(fov/2) a, tan(fov/2)) for the aspect a.
vec4 fovParams(const Camera& camera, float aspect)
{
    // A field of view of 90 degrees and an aspect of 2 give t = 1 and {4, 2, 2, 1}: width and
    // height of the view at distance 1, then half of each.
    const float t = halfFovTangent(camera);
    return {2.0f * t * aspect, 2.0f * t, t * aspect, t};
}

// A near plane of 0.1 and a far plane of 100 give {0.1, 100, 20, 99.9}.
vec4 clipParams(const Camera& camera)
{
    return {camera.zNear, camera.zFar, 2.0f * camera.zNear * camera.zFar, camera.zFar - camera.zNear};
}

// The orthographic projection of the unit quad that full-screen passes draw.
Matrix quadProjection()
{
    Matrix ortho;
    mat4Ortho(-0.5f, 0.5f, 0.5f, -0.5f, 100.0f, -100.0f, &ortho);
    return ortho;
}

// Both camera blocks, from the shared include: "DeferredParams" is declared there for compute stages, and
// "BasicDeferredParamsBuffer" the way the stages that read it declare it.
const BlockLayoutInfo* cameraBlockLayout(const char* block)
{
    // Built at the first call and kept until the program ends, so the pointers returned below stay
    // valid. The last argument reads a member of each block, so both are in use in the compiled
    // text.
    static const std::map<std::string, BlockLayoutInfo> blocks =
        shaderTextBlocks("deferred camera blocks",
                         "#include <shaders/materials/commons_deferred.glsl>\n"
                         "layout(std140, row_major) uniform BasicDeferredParamsBuffer\n{\n"
                         "    BasicDeferredParams basic_params;\n};",
                         "basic_params.vCameraPosition.x + deferred_params.vJitter.x");
    const auto found = blocks.find(block);
    return found == blocks.end() ? nullptr : &found->second;
}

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
    // Assignment replaces a range already listed under the same name, so the frame's records win
    // over what the draw brought along.
    for (auto& [name, range] : fxBindMaterialAndLightBuffers())
        bindings[name] = range;
}

// Lets deferredInit run again for another render size without making the programs and the quad a
// second time.
bool programsReady = false;
} // namespace

DeferredRendererState* deferredCurrentState() { return currentDeferredState; }

GFXAPI::Framebuffer* deferredParticlesFramebuffer() { return deferredShared.particles; }

namespace
{
// A framebuffer and the colour targets made with it (a depth slot may hold a layer's depth, which stays).
void destroyWithTargets(GFXAPI::Framebuffer* framebuffer)
{
    if (!framebuffer)
        return;
    // The targets are reached through the framebuffer's slots, so they go before the framebuffer
    // does.
    for (int32_t slot = 2; slot < 6; ++slot)
        txtDestroy(framebuffer->attachments[slot].texture);
    fbDestroy(framebuffer);
}
} // namespace

// Layer states are left alone: their targets keep the size they were made with, so the layers have
// to be made again for a new render size. A layer's G-buffer framebuffer refers to the former
// emissive target until the next deferredRenderBegin attaches the new one.
void deferredInit()
{
    // Made again at another render size: the former targets go.
    txtDestroy(deferredShared.emissive);
    txtDestroy(deferredShared.tempRGBA16F);
    // This depth target was made here and not by a layer, and destroyWithTargets skips the depth
    // slot, so it is released by itself while the framebuffer still exists. The particles
    // framebuffer needs no such step, because its depth belongs to a layer.
    if (deferredShared.wireframe)
        txtDestroy(deferredShared.wireframe->attachments[SlotDepth].texture);
    for (GFXAPI::Framebuffer* framebuffer :
         {deferredShared.ssrDest, deferredShared.particles, deferredShared.wireframe})
        destroyWithTargets(framebuffer);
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
    // This adds only the attribute; deferredUpdateProjectionPlane writes the corners and looks
    // them up by this name, so the two spellings must match.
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
    // Each entry gets a program object of its own, although source and defines are the same.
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
    // The callback looks at currentDeferredState when it runs, not now, so it follows the layer
    // being rendered. Outside a layer it passes null and the quad's projection carries no jitter.
    fullscreenSetParamsSource(
        [](RenderContext& context)
        {
            const GpuBlock params =
                deferredFullscreenParams(currentDeferredState ? &currentDeferredState->camera.projection : nullptr);
            BindBuffers(context, {{kBasicDeferredParamsBlock, bufferRangeOf(params)}});
        });
    programsReady = true;
}

// The caller owns the result and gives it back to deferredDestroyLayerState. The new state does
// not become the current one here, and its targets take the present render size.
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
    // These framebuffers start without attachments; deferredRenderBegin fills them in each frame,
    // because the side decides which depth and colour they get.
    state->deep = fbCreate("deferred_deep");
    state->deepShadow = fbCreate("deferred_deep_shadow");
    state->hbaoFramebuffer = fbCreate("deferred_hbao");
    return state;
}

void deferredDestroyLayerState(DeferredRendererState* state)
{
    if (!state)
        return;
    // Clears the global pointer if it names this state, so that later code finds no layer instead
    // of freed memory.
    if (currentDeferredState == state)
        currentDeferredState = nullptr;
    for (int side = 0; side < 2; ++side)
    {
        for (TextureHandle* texture :
             {state->depth[side], state->color[side], state->finalComposite[side], state->debug[side]})
            txtDestroy(texture);
        for (GFXAPI::Framebuffer* framebuffer :
             {state->voxelLighting[side], state->volumetricFog[side], state->raytrace[side]})
            destroyWithTargets(framebuffer);
    }
    for (TextureHandle* texture :
         {state->normalAttribute, state->metalnessRoughnessMaterialTags, state->globalShadows, state->hbao})
        txtDestroy(texture);
    // Only the framebuffers go here. Their textures were destroyed above, except the emissive
    // target, which belongs to deferredShared and still serves other layers.
    for (GFXAPI::Framebuffer* framebuffer : {state->deep, state->deepShadow, state->hbaoFramebuffer})
        fbDestroy(framebuffer);
    delete state;
}

// Starts a frame of the current layer and returns whether the destination could be made current.
// On success the framebuffer pushed here stays on the stack and the caller has to pop it when the
// frame ends; on failure it is popped here. Call this before deferredSetCamera, which overwrites
// the camera saved here and needs the size stored here.
bool deferredRenderBegin(GFXAPI::Framebuffer* destination)
{
    DeferredRendererState* state = currentDeferredState;
    // The side alternates between 0 and 1: after the flip, side is the one to draw and 1 - side
    // holds the frame before. It comes first because the attachments below are picked by it.
    state->side = 1 - state->side;
    // A raytraced flag left over from the last frame would make the lighting merge old traced
    // images.
    state->raytraced = false;
    state->neutralVoxelLight = state->neutralParticles = false;
    // At this point the camera is still the last frame's. In a layer's first frame it is the
    // state's initial camera, not an earlier view.
    cameraCopy(&state->previousCamera, &state->camera);

    TextureHandle* depth = state->depth[state->side];
    // The same depth texture goes into three framebuffers, so particles and shadows can test
    // against the depth that the G-buffer holds.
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
    // On this path the side and the previous camera have already moved on, while renderWidth and
    // renderHeight keep their former values.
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

const BlockLayoutInfo* deferredCameraParamsLayout() { return cameraBlockLayout(kBasicDeferredParamsBlock); }

const BlockLayoutInfo* deferredParamsLayout() { return cameraBlockLayout(kDeferredParamsBlock); }

// Fills the block for a quad placed in front of the camera. Without a camera the world matrix is
// the identity and the clip values are those clipParams would give for near 0 and far 1. The field
// of view and the position are then not set, so a pass that reads them must supply a camera.
GpuBlock deferredCameraParams(const Camera* camera)
{
    GpuBlock block(deferredCameraParamsLayout(), kBasicDeferredParamsBlock);
    Matrix identity;
    mat4Identity(&identity);
    const Matrix& world = camera ? camera->world : identity;
    // The quad one unit in front of the camera.
    Matrix back = identity;
    back.m[11] = -1.0f;
    block.set("basic_params.mCameraWorld", world)
        .set("basic_params.mModelview", back)
        .set("basic_params.mViewInverse", world)
        .set("basic_params.mProjection", quadProjection());
    if (!camera)
    {
        block.set("basic_params.vClipParams", vec4{0.0f, 1.0f, 0.0f, 1.0f});
        return block;
    }
    // The aspect comes from the global render size, whereas deferredParamsBlock uses the size it
    // is given; they agree only while a pass has the proportions of the render size.
    const float aspect = float(renderSize.width) / float(renderSize.height);
    block.set("basic_params.vFovParams", fovParams(*camera, aspect))
        .set("basic_params.vClipParams", clipParams(*camera))
        .set("basic_params.vCameraPosition", vec4{camera->position.x, camera->position.y, camera->position.z, 1.0f});
    return block;
}

// Takes only the two jitter elements from the given projection and leaves the rest orthographic.
// Those elements multiply z, so they do not move the vertices of a quad lying at z = 0.
GpuBlock deferredFullscreenParams(const Matrix* projection)
{
    GpuBlock block(deferredCameraParamsLayout(), kBasicDeferredParamsBlock);
    Matrix identity;
    mat4Identity(&identity);
    Matrix quad = quadProjection();
    if (projection)
    {
        quad.m[2] = projection->m[2];
        quad.m[6] = projection->m[6];
    }
    block.set("basic_params.mModelview", identity).set("basic_params.mProjection", quad);
    return block;
}

// Neither size may be zero, since both are divided by. A null camera means the current layer's, so
// a layer must then be set.
GpuBlock deferredParamsBlock(uint32_t width, uint32_t height, const Camera* camera)
{
    GpuBlock block(deferredParamsLayout(), kDeferredParamsBlock);
    const Camera& c = camera ? *camera : currentDeferredState->camera;
    // Outside a layer (a dispatch with its own camera) the camera is its own history.
    const Camera& p = currentDeferredState ? currentDeferredState->previousCamera : c;
    // The jitter leaves the projection and is handed on by itself.
    Matrix projection = c.projection;
    // Only the current projection loses its jitter; the previous one is handed on below as it was
    // stored.
    projection.m[2] = 0.0f;
    projection.m[6] = 0.0f;
    Matrix inverseView;
    const vec4 fov = fovParams(c, float(width) / float(height));
    const float resolution[2] = {float(width), float(height)};
    const float inverseResolution[2] = {1.0f / float(width), 1.0f / float(height)};
    const float jitter[2] = {c.projection.m[2], c.projection.m[6]};
    // matrixInverseAffine returns its second argument, so inverseView is filled and passed on in
    // one expression. Both field-of-view entries get the same values.
    block.set("deferred_params.mProjection", projection)
        .set("deferred_params.mProjectionPrevious", p.projection)
        .set("deferred_params.mCameraWorld", c.world)
        .set("deferred_params.mCameraWorldPrevious", p.world)
        .set("deferred_params.mViewInverse", matrixInverseAffine(c.view, inverseView))
        .set("deferred_params.mViewPrevious", p.view)
        .set("deferred_params.vCameraPosition", c.position)
        .set("deferred_params.vFovParams", fov)
        .set("deferred_params.vFovParams2", fov)
        .set("deferred_params.vClipParams", clipParams(c))
        .set("deferred_params.vResolution", resolution)
        .set("deferred_params.vInvResolution", inverseResolution)
        .set("deferred_params.vJitter", jitter);
    return block;
}

// Has to be called inside a compute pass that the caller has begun. width and height describe the
// image for the camera block and are not group counts: a 1920 x 1080 image in groups of 8 x 8
// needs groupsX = 240 and groupsY = 135. Null textures or buffers mean that nothing of that kind
// is bound for the caller.
void deferredDispatch(RenderContext& context, uint32_t width, uint32_t height, uint32_t groupsX, uint32_t groupsY,
                      const Camera* camera, TextureBindings* textures, BufferBindings* buffers, bool barrier,
                      const BufferRange* indirect)
{
    const GpuBlock params = deferredParamsBlock(width, height, camera);
    if (textures)
        BindTextures(context, *textures);
    if (buffers)
        BindBuffers(context, *buffers);
    BindBuffers(context, {{kDeferredParamsBlock, bufferRangeOf(params)}});
    // The group counts then come from the buffer, and groupsX and groupsY are ignored.
    if (indirect)
        DispatchIndirect(context, *indirect);
    else
        Dispatch(context, groupsX, groupsY, 1);
    // A caller that passes false has to place its own barrier before another pass reads the
    // results.
    if (barrier)
        BarrierBoundResources(context);
}

// Uses the size that deferredRenderBegin stored, because the quad's corners depend on the aspect.
void deferredSetCamera(const Camera* camera)
{
    cameraCopy(&currentDeferredState->camera, camera);
    deferredUpdateProjectionPlane(camera, currentDeferredState->renderWidth, currentDeferredState->renderHeight);
}

// The quad is shared by the layers, so its corners fit the camera set last; each layer has to set
// its own before drawing. Nothing changes if the quad does not exist yet or the height is not
// positive, which would spoil the aspect.
void deferredUpdateProjectionPlane(const Camera* camera, int32_t width, int32_t height)
{
    GeometryInformation* quad = deferredShared.fullscreenQuad;
    if (!quad || height <= 0)
        return;
    uint8_t* data = geometryFindAttributeData(quad, "VTXDeferredProjectionPlane");
    GpuBufferHandle* buffer = geometryFindAttributeBuffer(quad, "VTXDeferredProjectionPlane");
    if (!data || !buffer)
        return;
    // f is the height of the view at distance 1. For 90 degrees at 1920 x 1080, f is 2 and a is
    // 1.778, so the corners lie at x = -1.778 or 1.778, y = -1 or 1, and z = -1. Multiplying such
    // a point by a distance d gives the point on the same ray at view depth d.
    const float f = float(2.0 * tan(double(camera->fov) / 180.0 * 1.5707963267948966));
    const float a = float(width) / float(height);
    const float corners[4][3] = {
        {-f * a / 2, -f / 2, -1}, {f * a / 2, -f / 2, -1}, {f * a / 2, f / 2, -1}, {-f * a / 2, f / 2, -1}};
    // A corner is three packed floats, 12 bytes. The order must follow the quad's vertices, or the
    // interpolated rays would point to the wrong parts of the image.
    for (uint32_t v = 0; v < 4 && v < quad->vertexCount; ++v)
        memcpy(data + v * sizeof(corners[v]), corners[v], sizeof(corners[v]));
    // The corners have changed only in memory so far; the flag has to be set before the upload to
    // mark them as changed.
    buffer->dirty = 1;
    geometryUpload(quad);
}

// Inverts a matrix of rotation, scale and translation, with the translation in elements 3, 7 and
// 11. A row of the result is a column of the input over its squared length, which holds only while
// the columns are perpendicular, so shear and projections are excluded. For a scale of 2 along x
// and a translation of 6, the column {2, 0, 0} has squared length 4 and gives the row {0.5, 0, 0}
// with translation -(0.5 * 6) = -3: x = 1 goes to 8, and back to 0.5 * 8 - 3 = 1.
Matrix& matrixInverseAffine(const Matrix& m, Matrix& out)
{
    // The result is built in a local, so m and out may be the same matrix.
    Matrix r{};
    for (int i = 0; i < 3; ++i)
    {
        const float c[3] = {m.m[i], m.m[4 + i], m.m[8 + i]};
        const float lengthSquared = c[0] * c[0] + c[1] * c[1] + c[2] * c[2];
        // A column of zeros, an axis scaled to nothing, gives a row of zeros instead of a division
        // by zero.
        const float s = lengthSquared > 0.0f ? 1.0f / lengthSquared : 0.0f;
        for (int j = 0; j < 3; ++j)
            r.m[4 * i + j] = s * c[j];
    }
    // The translation is turned and scaled by the rows just computed, so this loop has to follow
    // the first one.
    for (int i = 0; i < 3; ++i)
        r.m[4 * i + 3] = -(r.m[4 * i] * m.m[3] + r.m[4 * i + 1] * m.m[7] + r.m[4 * i + 2] * m.m[11]);
    r.m[15] = 1.0f;
    out = r;
    return out;
}
