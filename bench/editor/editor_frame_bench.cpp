// The editor's frame on the sample production "demo" at 1920 x 1080, on a private X server, split in one run
// into the scene (the layers: CPU and GPU), the UI (uiFrame on the CPU, then the UI pass drawn and finished
// on the GPU) and the present. The device is drained between the parts so that each one's GPU work is
// charged to it. Counters: milliseconds per frame of each part and the UI's share of the frame.
#include "app/cmdline.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/main_loop.h"
#include "app/shell/project_loading.h"
#include "app/shell/window.h"
#include "app/startup.h"
#include "core/clock.h"
#include "core/data_files.h"
#include "core/project.h"
#include "display_support.h"
#include "editor/editor_shell.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/indirect_args_builder.h"
#include "fx/scene/scene_components.h"
#include "fx/scene/scene_player.h"
#include "graph/cvar_tree_file.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "shaders/shader_program.h"
#include "system/vulkan/vulkan_startup.h"

#include <GLFW/glfw3.h>
#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <filesystem>

namespace
{
using Clock = std::chrono::steady_clock;
// The first frames build the programs and pipelines of the scene and the UI.
constexpr int64_t kWarmup = 10;

double since(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void drain() { vkDeviceWaitIdle(vulkanGlobals.device->device); }

// The editor's start-up on the sample production, as the program does it with "-ui".
bool startEditor(const std::string& display, const std::string& cache)
{
    setenv("DISPLAY", display.c_str(), 1);
    static std::vector<std::string> args = {"quorvane", "-ui", "-assets", QV_ASSETS, "-shader_tmp", cache};
    static std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    cmdArgSet(int(argv.size()), argv.data());
    startupOptions = startupReadOptions();
    gpuProfilingEnabled = true;
    registryInstallFactory();
    fxSceneInstallHooks();
    projectLoadingSetScenePlayerFactory([](const std::string& name, Scene* scene) -> EngineComponent*
                                        { return sceneplayerfx::CreateWithScene(name, scene); });
    if (!startupCreateProjects())
        return false;
    dataSetBasePath(startupAssetFolder().c_str());
    if (!startupDropMissingProjects() || !windowInit())
        return false;
    appWindow.onFrame = onFrame;
    renderSize = {1920, 1080};
    lookupTexturesInstall();
    textureLoaderInstall();
    taskPoolStart();
    shaderProgramBatchBegin();
    deferredInit();
    IndirectArgsBuilder::Init();
    shaderProgramBatchEnd();
    shaderProgramBatchBegin();
    materialInitBuiltins();
    shaderProgramBatchEnd();
    cvarSetMaterialLookup({findMaterial, [](const Material* material) { return material->name; }});
    CvarTreeLoad(fmt::format("{0}/variables.json", currentProject->path));
    const RenderSize* loaded = ProjectLoading(1920, 1080);
    layerRenderSize = *loaded;
    delete loaded;
    timeReset();
    return true;
}

void editorFrame(benchmark::State& state)
{
    static XvfbServer xvfb;
    const std::filesystem::path cache = std::filesystem::temp_directory_path() / "quorvane_editor_bench_cache";
    if (!startEditor(xvfb.display, cache.string()))
    {
        state.SkipWithError("the editor did not start");
        return;
    }
    int64_t frames = 0;
    double scene = 0, uiCpu = 0, uiGpu = 0, total = 0;
    for (auto _ : state)
    {
        const bool measured = frames++ >= kWarmup;
        const auto start = Clock::now();
        // The UI's frame holds the input up to the poll, as in the main loop.
        const double polled = glfwGetTime();
        glfwPollEvents();
        appWindow.onFrame();
        SubmitRootCommandBuffer();
        drain();
        const auto ui = Clock::now();
        uiFrame(polled);
        const auto drawn = Clock::now();
        uiPresentFrame();
        drain();
        const auto presented = Clock::now();
        appWindow.frameIndex++;
        framePresent(appWindow.frameIndex);
        GFXAPI::GetDeviceContext().beginNextFrame();
        if (!measured)
            continue;
        scene += std::chrono::duration<double, std::milli>(ui - start).count();
        uiCpu += std::chrono::duration<double, std::milli>(drawn - ui).count();
        uiGpu += std::chrono::duration<double, std::milli>(presented - drawn).count();
        total += since(start);
    }
    const double n = double(std::max<int64_t>(frames - kWarmup, 1));
    state.counters["scene_ms"] = scene / n;
    state.counters["ui_cpu_ms"] = uiCpu / n;
    state.counters["ui_pass_ms"] = uiGpu / n;
    state.counters["frame_ms"] = total / n;
    state.counters["ui_share"] = (uiCpu + uiGpu) / total;
}

BENCHMARK(editorFrame)->Name("Editor/demo/frame")->Iterations(kWarmup + 30)->Unit(benchmark::kMillisecond);
} // namespace
