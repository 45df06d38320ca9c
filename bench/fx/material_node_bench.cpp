// A frame of a small scene whose two primitives share one material node, with and without the node's "diffuse"
// changing every frame as a key on the timeline changes it, in the same run. A changed colour must cost no
// program rebuild in the consumers: the keyed frame stays within 1.2x of the plain one.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/vulkan_init.h"
#include "fx/scene/camera_node.h"
#include "fx/scene/light_node.h"
#include "fx/scene/material_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_components.h"
#include "fx/scene/scene_player.h"
#include "graph/component_registry.h"
#include "graph/graph_manager.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace
{
struct SharedMaterialScene
{
    materialnode* gold = nullptr;

    SharedMaterialScene()
    {
        startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / "quorvane_material_bench").string();
        logSetConsoleEcho(false);
        dataSetBasePath(QV_ASSETS);
        vulkanInit({});
        renderSize = {320, 180};
        materialInitBuiltins();
        IndirectArgsBuilder::Init();
        registryInstallFactory();
        fxSceneRegisterComponents();
        projectMakeCurrent(projectCreate("bench"));
        graphManagerRegisterModified(); // the node's notices reach the renderers naming it
        deferredInit();
        currentDeferredState = deferredCreateLayerState();

        auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "player"));
        auto* light = static_cast<lightcomponent*>(create("Light", "light"));
        EngineComponent* group = create("SceneGroup", "scene");
        gold = static_cast<materialnode*>(create("Material", "Gold"));
        for (float x : {-1.5f, 1.5f})
        {
            auto* torus = static_cast<primitivefx*>(create("Primitive", x < 0 ? "left" : "right"));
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
            frame(); // programs built, countdowns run out
    }

    static EngineComponent* create(const char* type, const char* name)
    {
        EngineComponent* component = componentRegistryCreate(type, name);
        component->addChildInputPin();
        component->addEntityOutputPin();
        appendComponentToCurrentList(component);
        return component;
    }

    static void frame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        renderLayerScene(Timestep{});
        SubmitRootCommandBuffer();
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
        SharedMaterialScene::frame();
    }
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    state.SetLabel(keyed ? "diffuse keyed" : "no key");
}
BENCHMARK(BM_SharedMaterialFrame)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(150);
} // namespace
