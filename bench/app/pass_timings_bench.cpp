// GPU time per render pass of a bundled project (default "demo"), drawn with the recorder's programs, from the
// renderer's own timestamps, averaged over frames 10 to 40 of the recorder's clock on a headless device at 1920 x 1080;
// prints the passes from the most to the least expensive. QUORVANE_BENCH_PROJECT names another project,
// QUORVANE_BENCH_FRAMES another last frame (e.g. 16 for a project of seconds a frame),
// QUORVANE_BENCH_ASSETS another asset folder (with a trailing slash) to read the shaders and the project from, e.g. an
// older tree's, so that two shader sets can be compared with this one build: run both in turn, A B A B. The process's
// CPU time per frame (user and system, all of the driver's threads) is less moved by the load of a shared machine than
// the timestamps, which are wall times.
#include "bench_environment.h"
#include "in_process_project.h"

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <sys/resource.h>
#include <vector>

namespace
{
double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    auto seconds = [](const timeval& t) { return double(t.tv_sec) + double(t.tv_usec) * 1e-6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 40;

void passTimings(benchmark::State& state)
{
    const std::string project = environmentOr("QUORVANE_BENCH_PROJECT", "demo");
    const std::string assets = environmentOr("QUORVANE_BENCH_ASSETS", QV_ASSETS);
    loadProjectInProcess(project, assets, true);
    // Loaded as the editor loads (without a window); the frames are drawn with the recorder's programs.
    startupOptions.mode = AppMode::Recorder;
    GpuTimestampProfiler& profiler = GFXAPI::GetDeviceContext().timestamps;
    const int last = benchLastFrame(kFirstFrame, kLastFrame);
    for (auto _ : state)
    {
        // Microseconds per pass name summed over the measured frames; a pass shown at several depths counts
        // at each.
        std::map<std::string, double> totals;
        int measured = 0;
        double cpuStart = 0.0;
        for (int frame = 0; frame <= last; ++frame)
        {
            if (frame == kFirstFrame)
            {
                vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
                cpuStart = processCpuSeconds();
            }
            RenderFrame(float(frame) / 60.0f, false);
            SubmitRootCommandBuffer();
            GFXAPI::GetDeviceContext().beginNextFrame();
            // Rows are read back when the frame slot comes round: they belong to an earlier frame.
            if (frame < kFirstFrame + int(profiler.poolCount))
                continue;
            measured++;
            for (uint32_t i = 0; i < profiler.rowCount; ++i)
                if (const TimestampRow& row = profiler.rows[i]; row.label)
                    totals[fmt::format("{:>{}}{}", "", row.depth * 2, row.label)] += double(row.last);
        }
        vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
        const double cpuMs = (processCpuSeconds() - cpuStart) * 1000.0 / (last + 1 - kFirstFrame);
        std::vector<std::pair<double, std::string>> passes;
        for (const auto& [name, total] : totals)
            passes.emplace_back(total / 1000.0 / std::max(measured, 1), name);
        std::sort(passes.rbegin(), passes.rend());
        fmt::print("{} ({}), CPU ms per frame {:.1f}; GPU ms per frame over {} frames:\n", project, assets, cpuMs,
                   measured);
        for (const auto& [ms, name] : passes)
            if (ms >= 0.05)
                fmt::print("{:9.2f}  {}\n", ms, name);
        if (measured == 0 || passes.empty())
            state.SkipWithError("no timestamps were read back");
        else
        {
            state.counters["frame_gpu_ms"] = passes.front().first;
            state.counters["cpu_ms_per_frame"] = cpuMs;
        }
    }
}

BENCHMARK(passTimings)->Name("Renderer/pass_timings")->Iterations(1)->Unit(benchmark::kMillisecond);
} // namespace
