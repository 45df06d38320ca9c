// CPU time of the recorder per frame of the sample production "demo": the process's user and system time
// (rendering on lavapipe and writing the PNG files) between the 10th and the 40th frame file, on a private X
// server. "demo": QUORVANE_BASELINE names another quorvane binary to measure in the same run (e.g. an older
// build), with the asset folder QUORVANE_BASELINE_ASSETS (its shaders are read from there; default: this
// tree's). "mirror": the project as bundled against a copy whose ray tracer has "enabled" off; the ratio of
// the two wall times is the ray tracer's cost. "Startup": the process's user and system time from the launch to
// the first frame file of "demo" with a warm shader cache; with QUORVANE_BASELINE the two binaries take turns over
// several rounds and the ratio is the median of the rounds' ratios.
#include "recorder_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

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

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

struct StartupSide
{
    std::string binary, assets;
};

// Each side's shader cache is filled by an untimed first start and kept for the rounds.
void warmStartup(benchmark::State& state, std::vector<StartupSide> sides)
{
    constexpr int kRounds = 5;
    static XvfbServer xvfb;
    const std::filesystem::path caches =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_startup_caches_{}", getpid());
    std::vector<std::vector<double>> cpu(sides.size()), wall(sides.size());
    for (auto _ : state)
        for (int round = -1; round < kRounds; ++round)
            for (size_t i = 0; i < sides.size(); ++i)
            {
                RecorderFigures figures;
                const std::string error = measureRecorder(sides[i].binary, sides[i].assets, "demo", xvfb.display, -1, 0,
                                                          figures, (caches / std::to_string(i)).string());
                if (!error.empty())
                {
                    state.SkipWithError(error.c_str());
                    std::filesystem::remove_all(caches);
                    return;
                }
                if (round < 0)
                    continue;
                cpu[i].push_back(figures.cpuSeconds);
                wall[i].push_back(figures.wallSeconds);
            }
    std::filesystem::remove_all(caches);
    state.SetIterationTime(median(wall[0]));
    state.counters["cpu_s"] = median(cpu[0]);
    if (sides.size() > 1)
    {
        std::vector<double> ratios;
        for (int round = 0; round < kRounds; ++round)
            ratios.push_back(cpu[0][round] / cpu[1][round]);
        state.counters["baseline_cpu_s"] = median(cpu[1]);
        state.counters["cpu_ratio"] = median(ratios);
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
    std::vector<StartupSide> sides = {{QV_QUORVANE, QV_ASSETS}};
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        sides.push_back({baseline, assets && *assets ? assets : QV_ASSETS});
    benchmark::RegisterBenchmark(sides.size() > 1 ? "Startup/demo/current_against_baseline" : "Startup/demo/current",
                                 warmStartup, sides)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    add("Recorder/mirror/traced", QV_QUORVANE, QV_ASSETS, "mirror");
    // Without a ray tracer to switch off there is nothing to compare.
    if (!untraced.assets.empty())
        add("Recorder/mirror/untraced", QV_QUORVANE, untraced.assets, "mirror");
    return true;
}();
} // namespace
