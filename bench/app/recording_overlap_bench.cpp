// Recording frames of a production project at full size against rendering the same frames without writing
// them, in one process on a headless device. Recording reads every frame back and leaves its PNG encoding to the
// task pool, so that encoding overlaps the rendering of the next frames; the ratio of the two wall times is what
// writing the frames costs. The two take turns, rendering then recording, for several rounds, and the ratio is
// the median of the rounds' ratios: a machine whose load drifts slows both sides of a round alike.
// QUORVANE_BENCH_PROJECT names the project (default: the heaviest bundled one).
#include "app/shell/component_types.h"
#include "app/shell/frame_recorder.h"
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
#include "platform/task_scheduler.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "renderer/texture_loader.h"
#include "scene/import_loaders.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{
constexpr int kFrames = 20; // per turn
constexpr int kRounds = 3;
constexpr int kWarmUpFrames = 3;

// The device, the renderer at 1920 x 1080 and the project loaded as start-up loads it.
void loadProject(const std::string& name)
{
    logSetConsoleEcho(false);
    // Loading without a window: the editor's loading presents nothing.
    startupOptions.mode = AppMode::Editor;
    // As in the player and the recorder: no GPU timestamps.
    gpuProfilingEnabled = false;
    startupOptions.shaderTmp = (std::filesystem::temp_directory_path() / "quorvane_recording_bench_shaders").string();
    dataSetBasePath(QV_ASSETS);
    vulkanInit({});
    renderSize = {1920, 1080};
    shellRegisterComponentTypes();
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
    // Keyframes follow the frame times, as in the recorder.
    export_variables = true;
    sync_to_audio = false;
    sequenceGet()->export_time_to_global = true;
}

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// Renders frames [first, first + count) of the 60 frames-per-second clock, handing each to the recorder when
// a pool is given; the wall seconds, the last frame's files written.
double renderFrames(int first, int count, TaskScheduler* pool)
{
    const auto start = std::chrono::steady_clock::now();
    for (int frame = first; frame < first + count; ++frame)
    {
        RenderFrame(float(frame) / 60.0f, false);
        SubmitRootCommandBuffer();
        if (pool)
            if (TextureHandle* image = publishedImage())
                recordFrame(*pool, image, frame);
        GFXAPI::GetDeviceContext().beginNextFrame();
    }
    recorderWaitForFrames();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void recordingAgainstRendering(benchmark::State& state)
{
    const char* chosen = getenv("QUORVANE_BENCH_PROJECT");
    const std::string project = chosen && *chosen ? chosen : "ovelle_mirrors";
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_recording_bench_{}", getpid());
    std::filesystem::create_directories(folder);
    std::filesystem::current_path(folder);
    loadProject(project);
    TaskScheduler pool;
    pool.Initialize(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (auto _ : state)
    {
        renderFrames(0, kWarmUpFrames, nullptr);
        std::vector<double> rendering, recording, ratios;
        for (int round = 0; round < kRounds; ++round)
        {
            rendering.push_back(renderFrames(kWarmUpFrames, kFrames, nullptr));
            recording.push_back(renderFrames(kWarmUpFrames, kFrames, &pool));
            ratios.push_back(recording.back() / rendering.back());
        }
        if (!std::filesystem::exists(recordedFramePath(kWarmUpFrames + kFrames - 1)))
        {
            state.SkipWithError("the recorder wrote no frames");
            break;
        }
        state.SetIterationTime(median(recording) / kFrames);
        state.counters["render_ms"] = median(rendering) * 1000.0 / kFrames;
        state.counters["record_ms"] = median(recording) * 1000.0 / kFrames;
        state.counters["ratio"] = median(ratios);
        state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    pool.Shutdown();
    std::filesystem::remove_all(folder);
}

BENCHMARK(recordingAgainstRendering)
    ->Name("Recorder/production_project/record_against_render")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
