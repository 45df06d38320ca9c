// CPU time of the recorder per frame of the sample production "demo": the process's user and system time
// (rendering on lavapipe and writing the PNG files) between the 10th and the 40th frame file, on a private X
// server. QUORVANE_BASELINE names another quorvane binary to measure in the same run (e.g. an older build),
// with the asset folder QUORVANE_BASELINE_ASSETS (its shaders are read from there; default: this tree's).
#include "recorder_run.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 40;

void recorderCpuPerFrame(benchmark::State& state, std::string binary, std::string assets)
{
    static XvfbServer xvfb;
    for (auto _ : state)
    {
        RecorderFigures figures;
        const std::string error =
            measureRecorder(binary, assets, "demo", xvfb.display, kFirstFrame, kLastFrame, figures);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(figures.wallSeconds / (kLastFrame - kFirstFrame));
        state.counters["cpu_ms_per_frame"] = figures.cpuSeconds * 1000.0 / (kLastFrame - kFirstFrame);
    }
}

const bool registered = []
{
    benchmark::RegisterBenchmark("Recorder/demo/current", recorderCpuPerFrame, std::string(QV_QUORVANE),
                                 std::string(QV_ASSETS))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const char* assets = getenv("QUORVANE_BASELINE_ASSETS");
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        benchmark::RegisterBenchmark("Recorder/demo/baseline", recorderCpuPerFrame, std::string(baseline),
                                     std::string(assets && *assets ? assets : QV_ASSETS))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
