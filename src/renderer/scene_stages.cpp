#include "renderer/scene_stages.h"

SceneStageItems::SceneStageItems(EngineComponent* owner, SceneStageWork* work)
{
    for (size_t i = 0; i < kSceneStageCount; ++i)
    {
        FunctionTask task;
        if (const auto run = sceneStages[i].run)
            task = [work, run](Camera* camera, Timestep) { (work->*run)(camera); };
        items[i] = makeFunctionItem(std::move(task), owner);
    }
}

void SceneStageItems::append(std::vector<RenderStep>* steps, SceneStage stage, Camera* camera)
{
    const size_t i = size_t(stage);
    RenderStep step;
    mat4Identity(&step.view);
    mat4Identity(&step.projection);
    step.camera = camera;
    step.function = &items[i];
    step.pass = sceneStages[i].pass;
    steps->push_back(step);
}
