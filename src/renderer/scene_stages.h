#pragma once
#include "graph/render_item.h"
#include "renderer/step_list.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

class Camera;
class EngineComponent;

// The fixed stages a scene puts around the render items of its frame.
enum class SceneStage : int32_t
{
    RenderBegin,
    ShadowmapFinalize,
    GeometryPartition,
    Voxelization,
    ComponentPicking,
    DownscaleShadowmaps,
    VolumetricFog,
    VoxelLighting,
    AmbientOcclusion,
    Background,
    VoxelizationDebug,
    Lighting,
    RenderEnd,
    Wireframe,
    Composite,
    ShadowmapCleanup,
};
constexpr size_t kSceneStageCount = 16;

// The work of the stages on one scene, supplied by the scene's owner. The camera is the frame camera.
class SceneStageWork
{
  public:
    virtual void StageRenderBegin(Camera* camera) = 0;
    virtual void FinalizeShadowmaps(Camera* camera) = 0;
    virtual void StageGeometryPartition(Camera* camera) = 0;
    virtual void StageVoxelization(Camera* camera) = 0;
    virtual void FetchMaterialForPosition(Camera* camera) = 0;
    virtual void StageDownscaleShadowmaps(Camera* camera) = 0;
    virtual void StageVolumetricFog(Camera* camera) = 0;
    virtual void StageVoxelLighting(Camera* camera) = 0;
    virtual void RenderAmbientOcclusion(Camera* camera) = 0;
    virtual void RenderBackground(Camera* camera) = 0;
    virtual void StageVoxelizationDebug(Camera* camera) = 0;
    virtual void StageLighting(Camera* camera) = 0;
    virtual void StageWireframe(Camera* camera) = 0;
    virtual void StageComposite(Camera* camera) = 0;
    virtual void StageShadowmapCleanup(Camera* camera) = 0;

  protected:
    ~SceneStageWork() = default;
};

struct SceneStageRow
{
    SceneStage stage;
    Renderer::Pass pass;
    // Null where this build has nothing to run: RenderEnd never has work.
    void (SceneStageWork::*run)(Camera* camera);
};

// One row per stage, in the order of SceneStage.
inline constexpr std::array<SceneStageRow, kSceneStageCount> sceneStages = {{
    {SceneStage::RenderBegin, Renderer::RenderBegin, &SceneStageWork::StageRenderBegin},
    {SceneStage::ShadowmapFinalize, Renderer::ShadowmapFinalize, &SceneStageWork::FinalizeShadowmaps},
    {SceneStage::GeometryPartition, Renderer::GeometryPartition, &SceneStageWork::StageGeometryPartition},
    {SceneStage::Voxelization, Renderer::Voxelization, &SceneStageWork::StageVoxelization},
    {SceneStage::ComponentPicking, Renderer::ComponentPicking, &SceneStageWork::FetchMaterialForPosition},
    {SceneStage::DownscaleShadowmaps, Renderer::DownscaleShadowmaps, &SceneStageWork::StageDownscaleShadowmaps},
    {SceneStage::VolumetricFog, Renderer::VolumetricFog, &SceneStageWork::StageVolumetricFog},
    {SceneStage::VoxelLighting, Renderer::VoxelLighting, &SceneStageWork::StageVoxelLighting},
    {SceneStage::AmbientOcclusion, Renderer::ScreenSpaceAmbientOcclusion, &SceneStageWork::RenderAmbientOcclusion},
    {SceneStage::Background, Renderer::Background, &SceneStageWork::RenderBackground},
    {SceneStage::VoxelizationDebug, Renderer::VoxelizationDebug, &SceneStageWork::StageVoxelizationDebug},
    {SceneStage::Lighting, Renderer::Lighting, &SceneStageWork::StageLighting},
    {SceneStage::RenderEnd, Renderer::RenderEnd, nullptr},
    {SceneStage::Wireframe, Renderer::RenderWireframe, &SceneStageWork::StageWireframe},
    {SceneStage::Composite, Renderer::Composite, &SceneStageWork::StageComposite},
    {SceneStage::ShadowmapCleanup, Renderer::ShadowmapCleanup, &SceneStageWork::StageShadowmapCleanup},
}};

constexpr bool sceneStagesInOrder()
{
    for (size_t i = 0; i < kSceneStageCount; ++i)
        if (size_t(sceneStages[i].stage) != i)
            return false;
    return true;
}
static_assert(sceneStagesInOrder(), "a stage's row sits at the stage's value");

// One scene's stage items: function items owned by the scene's owner whose tasks run its stage work. Each
// scene has its own, so two scenes in one project never share one.
class SceneStageItems
{
  public:
    SceneStageItems(EngineComponent* owner, SceneStageWork* work);
    SceneStageItems(const SceneStageItems&) = delete;
    SceneStageItems& operator=(const SceneStageItems&) = delete;

    // Appends the function step of the stage, seen by the camera.
    void append(std::vector<RenderStep>* steps, SceneStage stage, Camera* camera);
    // The steps the stage's step waits for.
    std::vector<StepDependency>& dependencies(SceneStage stage) { return items[size_t(stage)].dependencies; }

  private:
    std::array<FunctionItem, kSceneStageCount> items;
};
