#pragma once
#include "core/math.h"
#include "core/timestep.h"

#include <cstdint>
#include <functional>
#include <vector>

class Camera;
class EngineComponent;
struct GizmoRequest;

namespace Renderer
{
// What a render step draws or prepares; also the label of the step.
enum Pass : int32_t
{
    Deferred = 0,
    Shadowmap = 1,
    Alpha = 2,
    Geometry = 3,
    GeometryPartition = 4,
    Raytrace = 5,
    Voxelization = 6,
    VoxelLighting = 7,
    VolumetricFog = 8,
    DownscaleShadowmaps = 9,
    ScreenSpaceAmbientOcclusion = 10,
    Background = 11,
    Lighting = 12,
    Composite = 13,
    VoxelizationDebug = 14,
    RenderBegin = 15,
    RenderEnd = 16,
    SceneHierarchy = 17,
    RenderWireframe = 18,
    Function = 19,
    ShadowmapCleanup = 20,
    ShadowmapFinalize = 21,
    ComponentPicking = 22,
};
} // namespace Renderer

// The step of this item runs after the step of that component's item in that pass.
struct StepDependency
{
    EngineComponent* component = nullptr;
    Renderer::Pass pass = Renderer::Deferred;
};

using RenderTask = std::function<void(Camera*, const Matrix*, Renderer::Pass, Timestep)>;
using FunctionTask = std::function<void(Camera*, Timestep)>;

// A per-pass task with its transform, pushed by a component while it is evaluated.
struct RenderItem
{
    RenderTask task;
    EngineComponent* owner = nullptr;
    Matrix matrix;
    std::vector<StepDependency> dependencies;
    int32_t kind = 1; // 1 drawn into the G-buffer framebuffer, 2 into the particles framebuffer
    // Set once a scene player has given the item its Geometry step: that pass prepares the item for the frame and asks
    // for its gizmo, once, however many scene players of the layer draw it.
    bool prepared = false;
};

// What the priming run of a layer (its first frame at a position, made unseen just before the frame, so that the
// frame's draws read this moment's generated data) needs of a function item.
enum class PrimingNeed : uint8_t
{
    Run,             // a generator: what it makes is drawn in the frame
    RunWithSurfaces, // a generator that reads the frame's drawn surfaces (depth, normals, tags), which are then drawn
    Skip,            // work for the picture alone, or none
};

struct FunctionItem
{
    FunctionTask task;
    EngineComponent* owner = nullptr;
    std::vector<StepDependency> dependencies;
    PrimingNeed priming = PrimingNeed::Run;
};

// What the components of one layer contribute to a frame.
struct RenderList
{
    std::vector<RenderItem> items;
    std::vector<FunctionItem> functions;
    std::vector<RenderItem> extraItems;
};

RenderItem makeRenderItem(RenderTask task, EngineComponent* owner, const Matrix& matrix);
// A function item of that owner with no dependencies.
FunctionItem makeFunctionItem(FunctionTask task, EngineComponent* owner);

// Components ask for their editor transform gizmo through this sink, which the editor installs;
// without an editor nothing is installed and the requests are dropped. The sink hands back the request
// (null when dropped) so that a component can name it.
using TransformGizmoSink = GizmoRequest* (*)(EngineComponent* component, int32_t subcomponent, Camera* camera,
                                             const Matrix& localMatrix, const Matrix& worldMatrix, const float* bounds,
                                             int32_t overlayShape);
void renderSetTransformGizmoSink(TransformGizmoSink sink);
// A component's scene preview (bounds min and max, six floats) goes to the editor through this sink; without an
// editor it is dropped.
using ScenePreviewSink = void (*)(EngineComponent* component, Camera* camera, const Matrix& localMatrix,
                                  const Matrix& worldMatrix, const float* bounds);
void renderSetScenePreviewSink(ScenePreviewSink sink);
void renderPushScenePreview(EngineComponent* component, Camera* camera, const Matrix& localMatrix,
                            const Matrix& worldMatrix, const float* bounds);
GizmoRequest* renderPushTransformGizmo(EngineComponent* component, int32_t subcomponent, Camera* camera,
                                       const Matrix& localMatrix, const Matrix& worldMatrix, const float* bounds,
                                       int32_t overlayShape);
