// Recording 60 frames of a production project at full size against rendering the same 60 frames without
// writing them, one after the other in one process on a headless device. Recording reads every frame back and
// leaves its PNG encoding to the task pool, so that encoding overlaps the rendering of the next frames; the
// ratio of the two wall times is what writing the frames costs. QUORVANE_BENCH_PROJECT names the project
// (default: the heaviest bundled one).
#include "app/shell/frame_recorder.h"
#include "in_process_project.h"
#include "platform/task_scheduler.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <thread>
#include <unistd.h>

namespace
{
constexpr int kFrames = 60;
constexpr int kWarmUpFrames = 3;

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
    loadProjectInProcess(project, QV_ASSETS, false);
    TaskScheduler pool;
    pool.Initialize(std::max(1u, std::thread::hardware_concurrency()) - 1);
    for (auto _ : state)
    {
        renderFrames(0, kWarmUpFrames, nullptr);
        const double rendering = renderFrames(kWarmUpFrames, kFrames, nullptr);
        const double recording = renderFrames(kWarmUpFrames, kFrames, &pool);
        if (!std::filesystem::exists(recordedFramePath(kWarmUpFrames + kFrames - 1)))
        {
            state.SkipWithError("the recorder wrote no frames");
            break;
        }
        state.SetIterationTime(recording / kFrames);
        state.counters["render_ms"] = rendering * 1000.0 / kFrames;
        state.counters["record_ms"] = recording * 1000.0 / kFrames;
        state.counters["ratio"] = recording / rendering;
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
