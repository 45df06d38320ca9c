#pragma once
// What a benchmark of whole frames of a small scene needs: the device and the renderer at a small size, the scene
// components, a current project, nodes created as the graph file creates them, and one frame as the player runs it.
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "core/startup_options.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/vulkan_init.h"
#include "fx/scene/light_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_components.h"
#include "fx/scene/scene_player.h"
#include "graph/component_registry.h"
#include "graph/engine_component.h"
#include "graph/graph_manager.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"

#include <filesystem>
#include <vector>

inline void benchSceneInit(const char* shaderCache)
{
    startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / shaderCache).string();
    logSetConsoleEcho(false);
    dataSetBasePath(QV_ASSETS);
    vulkanInit({});
    renderSize = {320, 180};
    materialInitBuiltins();
    IndirectArgsBuilder::Init();
    registryInstallFactory();
    fxSceneInstallHooks();
    projectMakeCurrent(projectCreate("bench"));
    graphManagerRegisterModified(); // nodes' notices reach the renderers that read them
    deferredInit();
    currentDeferredState = deferredCreateLayerState();
}

inline EngineComponent* benchCreate(const char* type, const char* name)
{
    EngineComponent* component = componentRegistryCreate(type, name);
    component->addChildInputPin();
    component->addEntityOutputPin();
    appendComponentToCurrentList(component);
    return component;
}

inline void benchFrame()
{
    GFXAPI::GetDeviceContext().beginNextFrame();
    renderLayerScene(Timestep{});
    SubmitRootCommandBuffer();
}

// A scene player with one shadow-casting light and the primitive, configured, in its scene group.
inline void benchLightAndPrimitive(primitivefx* primitive)
{
    auto* player = static_cast<sceneplayerfx*>(benchCreate("Sceneplayer", "player"));
    auto* light = static_cast<lightcomponent*>(benchCreate("Light", "light"));
    EngineComponent* group = benchCreate("SceneGroup", "scene");
    primitive->PostConfigure();
    player->FindInput("fx")->connections.push_back(primitive->allOutputs.front()->id);
    group->childInput->connections.push_back(primitive->entityOutput->id);
    light->shadowcasting.value.x = 1.0f;
    light->position.value = {-4, 6, -4, 0};
    light->rotation.value = {45, 45, 0, 0};
    light->PostConfigure();
    player->FindInput("fx")->connections.push_back(light->allOutputs.front()->id);
    player->PostConfigure();
}

// Links the outputs to the primitive's chain input (none: unlinks) and runs the frames its rebuild waits for.
inline void benchLinkChain(primitivefx* primitive, const char* input, const std::vector<int32_t>& outputs)
{
    InputPin* pin = primitive->FindInput(input);
    pin->connections = outputs;
    primitive->OnInputChanged(pin->id);
    for (int i = 0; i < 60; ++i)
        benchFrame();
}
