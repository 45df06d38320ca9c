#pragma once
#include "core/math.h"
#include "engine/api/resource_binding.h"
#include "graph/gpu_block.h"
#include "renderer/light_list.h"
#include "scene/camera.h"

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>

namespace GFXAPI
{
struct Framebuffer;
}
struct TextureHandle;
struct ShaderProgram;
class RenderContext;
struct GeometryInformation;

// One project layer's G-buffer, history targets, framebuffers and cameras. Pairs alternate between the
// current frame (index `side`) and its history.
struct DeferredRendererState
{
    TextureHandle* depth[2] = {};
    TextureHandle* color[2] = {};
    TextureHandle* normalAttribute = nullptr;
    TextureHandle* metalnessRoughnessMaterialTags = nullptr;
    TextureHandle* globalShadows = nullptr;
    TextureHandle* hbao = nullptr;
    TextureHandle* finalComposite[2] = {};
    TextureHandle* debug[2] = {};
    GFXAPI::Framebuffer* deep = nullptr;
    GFXAPI::Framebuffer* deepShadow = nullptr;
    GFXAPI::Framebuffer* hbaoFramebuffer = nullptr;
    GFXAPI::Framebuffer* voxelLighting[2] = {};
    GFXAPI::Framebuffer* volumetricFog[2] = {};
    GFXAPI::Framebuffer* raytrace[2] = {};
    int32_t side = 0;
    bool raytraced = false; // a ray tracer traced this frame: its images hold rays of this frame
    // Inputs of the composite that hold their neutral clear value in this frame (nothing drew into them since):
    // the composite leaves them out.
    bool neutralVoxelLight = false;
    bool neutralParticles = false;
    // The other side holds this project's previous frame. The layer renderer clears it on a position that another
    // project (or none) drew in the frame before, whose images and camera are no history of this one: the temporal
    // passes then take this frame alone.
    bool historyValid = true;
    // A run that only makes what the layer's generators read later: the stages that only light and compose the
    // picture are left out of it.
    bool priming = false;
    Camera camera;
    Camera previousCamera;
    int32_t renderWidth = 0;
    int32_t renderHeight = 0;
};

// Targets shared by every layer.
struct DeferredSharedTargets
{
    TextureHandle* emissive = nullptr;
    TextureHandle* tempRGBA16F = nullptr;
    GFXAPI::Framebuffer* ssrDest = nullptr;
    GFXAPI::Framebuffer* particles = nullptr;
    GFXAPI::Framebuffer* wireframe = nullptr;
    GeometryInformation* fullscreenQuad = nullptr;
};

// Programs shared by every layer's passes.
struct DeferredPrograms
{
    ShaderProgram* raytraceMerge = nullptr;
    // The multi-light pass per number of lights, pattern of shadow-map owners and the lights' kinds (see
    // deferredMultiLightProgram).
    std::map<std::tuple<int32_t, std::array<int8_t, kLightShadowmapElements>, std::string>, ShaderProgram*> multiLight;
    // Set by benchmarks to run another program (or none) as the multi-light pass.
    std::optional<ShaderProgram*> multiLightReplacement;
    // The multi-light pass's build for the background pixels, which keep their G-buffer colour.
    ShaderProgram* lightingBackground = nullptr;
    ShaderProgram* depthDownsample = nullptr;
    ShaderProgram* composite = nullptr;
    ShaderProgram* compositeSimple = nullptr;
    ShaderProgram* taaResolveWeighted = nullptr;
    ShaderProgram* taaResolveWeightedWithoutDebug = nullptr; // for the player, whose debug image nothing shows
    ShaderProgram* taaResolve[2] = {};
    ShaderProgram* raytracePropertyToStencil = nullptr;
};

extern DeferredSharedTargets deferredShared;
extern DeferredPrograms deferredPrograms;
extern DeferredRendererState* currentDeferredState;
// The view the composite shows, chosen in the editor's Renderer window ("Main"): 0 is the composite itself.
extern int32_t compositeDebugView;
// Which bounds the wireframe overlay draws ("BBox"): 0 none, 1 all, 2 the selected components.
extern int32_t wireframeBoundsMode;

DeferredRendererState* deferredCurrentState();
// The current layer frame is a priming run (see DeferredRendererState::priming).
inline bool deferredPriming() { return currentDeferredState && currentDeferredState->priming; }
GFXAPI::Framebuffer* deferredParticlesFramebuffer();

// Shared targets and programs, once at start-up after the render size is fixed.
void deferredInit();
void deferredInitPrograms();
DeferredRendererState* deferredCreateLayerState();
// Frees a state's targets and framebuffers (the device lets go of the images once their frame is done) and the
// state itself; clears the current state when it was this one.
void deferredDestroyLayerState(DeferredRendererState* state);
// Flips the side, attaches the frame's targets and leaves the destination bound and pushed; false (popped)
// when the destination does not validate.
bool deferredRenderBegin(GFXAPI::Framebuffer* destination);

inline constexpr const char* kBasicDeferredParamsBlock = "BasicDeferredParamsBuffer";
inline constexpr const char* kDeferredParamsBlock = "DeferredParams";
// The two camera blocks as the shared deferred include lays them out; every stage that declares one of them
// declares it alike. Null when the include does not build.
const BlockLayoutInfo* deferredCameraParamsLayout();
const BlockLayoutInfo* deferredParamsLayout();
// The "BasicDeferredParamsBuffer" block for a camera, or the camera-less defaults.
GpuBlock deferredCameraParams(const Camera* camera);
// The same block for a full-screen draw whose pass binds none: the unit quad's orthographic projection, carrying
// the off-centre terms of `projection` (the layer camera's, when there is one) so that a jittered or shifted
// projection reaches the quad too.
GpuBlock deferredFullscreenParams(const Matrix* projection);
// The "DeferredParams" block of a dispatch of that size; camera null means the current state's camera.
GpuBlock deferredParamsBlock(uint32_t width, uint32_t height, const Camera* camera);
// With `indirect` the group counts are read from its first three words instead.
void deferredDispatch(RenderContext& context, uint32_t width, uint32_t height, uint32_t groupsX, uint32_t groupsY,
                      const Camera* camera, TextureBindings* textures, BufferBindings* buffers, bool barrier,
                      const BufferRange* indirect = nullptr);
void deferredSetCamera(const Camera* camera);
void deferredUpdateProjectionPlane(const Camera* camera, int32_t width, int32_t height);
// Inverse of an affine matrix whose 3 x 3 columns are mutually orthogonal (scale allowed).
Matrix& matrixInverseAffine(const Matrix& m, Matrix& out);
