#pragma once
// A bundled project loaded in this process as start-up loads it: the headless device, the renderer at
// 1920 x 1080 and the project's graph and timeline, keyframes following the frame times as in the recorder.
#include "app/shell/component_types.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/project_loading.h"
#include "app/startup.h"
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/vulkan_init.h"
#include "graph/cvar.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <filesystem>
#include <functional>
#include <string>

// `assets` is the asset folder (with a trailing slash) the shaders and the project are read from; `profiling`
// turns the GPU timestamps on (the player and the recorder run without them).
inline void loadProjectInProcess(const std::string& name, const std::string& assets, bool profiling)
{
    logSetConsoleEcho(false);
    // Loading without a window: the editor's loading presents nothing.
    startupOptions.mode = AppMode::Editor;
    gpuProfilingEnabled = profiling;
    // Programs compiled from another asset folder's texts must not be taken from the cache.
    startupOptions.shaderTmp = (std::filesystem::temp_directory_path() /
                                ("quorvane_bench_shaders_" + std::to_string(std::hash<std::string>()(assets))))
                                   .string();
    dataSetBasePath(assets.c_str());
    vulkanInit({});
    renderSize = {1920, 1080};
    shellInstallComponentHooks();
    lookupTexturesInstall();
    textureLoaderInstall();
    importLoadersInstall();
    deferredInit();
    IndirectArgsBuilder::Init();
    materialInitBuiltins();
    cvarSetMaterialLookup({findMaterial, [](const Material* material) { return material->name; }});
    globalProject = projectCreate("global");
    Project* project = projectCreate(name);
    projectList.push_back(project);
    projectMakeCurrent(project);
    const RenderSize* size = ProjectLoading(1920, 1080);
    layerRenderSize = *size;
    delete size;
    export_variables = true;
    sync_to_audio = false;
    sequenceGet()->export_time_to_global = true;
}
