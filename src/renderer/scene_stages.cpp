/*
 * Wraps each row of the stage table in a function item whose task calls the scene's stage work.
 * Steps are then appended that point at those items instead of copying them. The tasks keep the
 * work pointer, so the work and this object must both outlive the steps.
 */
#include "renderer/scene_stages.h"

#include "renderer/deferred_state.h"

SceneStageItems::SceneStageItems(EngineComponent* owner, SceneStageWork* work)
{
    for (size_t i = 0; i < kSceneStageCount; ++i)
    {
        FunctionTask task;
        // A null run, as in RenderEnd's row, leaves the task empty, and executeStepList passes
        // over it.
        if (const auto run = sceneStages[i].run)
            task = [work, run](Camera* camera, Timestep) { (work->*run)(camera); };
        items[i] = makeFunctionItem(std::move(task), owner);
    }
}

namespace
{
// Stages whose work is the picture alone, or the editor's pick: nothing a generator reads comes from them.
bool unreadByGenerators(SceneStage stage)
{
    switch (stage)
    {
    case SceneStage::ComponentPicking:
    case SceneStage::VolumetricFog:
    case SceneStage::VoxelLighting:
    case SceneStage::AmbientOcclusion:
    case SceneStage::Background:
    case SceneStage::VoxelizationDebug:
    case SceneStage::Lighting:
    case SceneStage::Wireframe:
    case SceneStage::Composite:
        return true;
    default:
        return false;
    }
}
} // namespace

void SceneStageItems::append(std::vector<RenderStep>* steps, SceneStage stage, Camera* camera)
{
    // While priming, these stages get no step at all.
    if (deferredPriming() && unreadByGenerators(stage))
        return;
    const size_t i = size_t(stage);
    RenderStep step;
    mat4Identity(&step.view);
    mat4Identity(&step.projection);
    step.camera = camera;
    step.function = &items[i];
    step.pass = sceneStages[i].pass;
    steps->push_back(step);
}
