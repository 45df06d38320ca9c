// CPU time of the recorder per frame of the sample production "demo": the process's user and system time
// (rendering on lavapipe and writing the PNG files) between the 10th and the 40th frame file, on a private X
// server. "demo": QUORVANE_BASELINE names another quorvane binary to measure in the same run (e.g. an older
// build), with the asset folder QUORVANE_BASELINE_ASSETS (its shaders are read from there; default: this
// tree's). "mirror": the project as bundled against a copy whose ray tracer has "enabled" off; the ratio of
// the two wall times is the ray tracer's cost.
#include "recorder_run.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 40;

void recorderCpuPerFrame(benchmark::State& state, std::string binary, std::string assets, std::string project)
{
    static XvfbServer xvfb;
    for (auto _ : state)
    {
        RecorderFigures figures;
        const std::string error =
            measureRecorder(binary, assets, project, xvfb.display, kFirstFrame, kLastFrame, figures);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(figures.wallSeconds / (kLastFrame - kFirstFrame));
        state.counters["cpu_ms_per_frame"] = figures.cpuSeconds * 1000.0 / (kLastFrame - kFirstFrame);
    }
}

// The "mirror" assets with the ray tracer's "enabled" off, in a private folder removed at exit.
struct UntracedAssets
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_untraced_assets_{}", getpid());
    std::string assets = editedAssets(folder, "mirror",
                                      [](nlohmann::json& graph)
                                      {
                                          bool found = false;
                                          for (nlohmann::json& component : graph["components"])
                                              if (component["type"] == "Raytracer")
                                              {
                                                  setCvar(component["variables"], component["name"], "enabled", 0.0);
                                                  found = true;
                                              }
                                          return found;
                                      });
    ~UntracedAssets() { std::filesystem::remove_all(folder); }
} untraced;

const bool registered = []
{
    auto add = [](const char* name, std::string binary, std::string assets, const char* project)
    {
        benchmark::RegisterBenchmark(name, recorderCpuPerFrame, std::move(binary), std::move(assets),
                                     std::string(project))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    add("Recorder/demo/current", QV_QUORVANE, QV_ASSETS, "demo");
    const char* assets = getenv("QUORVANE_BASELINE_ASSETS");
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        add("Recorder/demo/baseline", baseline, assets && *assets ? assets : QV_ASSETS, "demo");
    add("Recorder/mirror/traced", QV_QUORVANE, QV_ASSETS, "mirror");
    // Without a ray tracer to switch off there is nothing to compare.
    if (!untraced.assets.empty())
        add("Recorder/mirror/untraced", QV_QUORVANE, untraced.assets, "mirror");
    return true;
}();
} // namespace
