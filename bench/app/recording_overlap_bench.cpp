// Recording frames of a production project at full size against rendering the same frames without writing
// them, in one process on a headless device. Recording reads every frame back and leaves its PNG encoding to the
// task pool, so that encoding overlaps the rendering of the next frames; the ratio of the two wall times is what
// writing the frames costs. The two take turns, rendering then recording, for several rounds, and the ratio is
// the median of the rounds' ratios: a machine whose load drifts slows both sides of a round alike.
// QUORVANE_BENCH_PROJECT names the project (default: the heaviest bundled one).
#include "app/shell/frame_recorder.h"
#include "in_process_project.h"
#include "platform/task_scheduler.h"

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
    loadProjectInProcess(project, QV_ASSETS, false);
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
