// A frame of a small scene whose two primitives share one material node, with and without the node's "diffuse"
// changing every frame as a key on the timeline changes it, in the same run. A changed colour must cost no
// program rebuild in the consumers: the keyed frame stays within 1.2x of the plain one.
#include "bench_scene.h"
#include "fx/scene/camera_node.h"
#include "fx/scene/light_node.h"
#include "fx/scene/material_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_player.h"

#include <benchmark/benchmark.h>

namespace
{
struct SharedMaterialScene
{
    materialnode* gold = nullptr;

    SharedMaterialScene()
    {
        benchSceneInit("quorvane_material_bench");

        auto* player = static_cast<sceneplayerfx*>(benchCreate("Sceneplayer", "player"));
        auto* light = static_cast<lightcomponent*>(benchCreate("Light", "light"));
        EngineComponent* group = benchCreate("SceneGroup", "scene");
        gold = static_cast<materialnode*>(benchCreate("Material", "Gold"));
        for (float x : {-1.5f, 1.5f})
        {
            auto* torus = static_cast<primitivefx*>(benchCreate("Primitive", x < 0 ? "left" : "right"));
            torus->position.value = {x, 1, 0, 0};
            torus->PostConfigure();
            torus->materialSlots[0].materialOverride.string_value = "Material Nodes/Gold";
            torus->VariableResourceModified(&torus->materialSlots[0].materialOverride);
            player->FindInput("fx")->connections.push_back(torus->allOutputs.front()->id);
            group->childInput->connections.push_back(torus->entityOutput->id);
        }
        light->shadowcasting.value.x = 1.0f;
        light->position.value = {-4, 6, -4, 0};
        light->rotation.value = {45, 45, 0, 0};
        light->PostConfigure();
        player->FindInput("fx")->connections.push_back(light->allOutputs.front()->id);
        player->PostConfigure();
        gold->PostConfigure();
        for (int i = 0; i < 60; ++i)
            benchFrame(); // programs built, countdowns run out
    }
};

SharedMaterialScene& scene()
{
    static SharedMaterialScene shared;
    return shared;
}

void BM_SharedMaterialFrame(benchmark::State& state)
{
    SharedMaterialScene& s = scene();
    const bool keyed = state.range(0) != 0;
    float phase = 0.0f;
    for (auto _ : state)
    {
        if (keyed)
        {
            // What the timeline does for a keyed cvar: a new value, then its owner hears of it.
            phase = phase > 1.0f ? 0.0f : phase + 0.01f;
            s.gold->params.diffuse.value = {phase, 0.5f, 1.0f - phase, 0};
            s.gold->VariableResourceModified(&s.gold->params.diffuse);
        }
        benchFrame();
    }
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    state.SetLabel(keyed ? "diffuse keyed" : "no key");
}
BENCHMARK(BM_SharedMaterialFrame)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(150);
} // namespace
