// CPU time of the recorder per frame of the sample production "demo": the process's user and system time
// (rendering on lavapipe and writing the PNG files) between the 10th and the 40th frame file, on a private X
// server. "demo": QUORVANE_BASELINE names another quorvane binary to compare with (e.g. an older build), with
// the asset folder QUORVANE_BASELINE_ASSETS (its shaders are read from there; default: this tree's); without
// it the build runs against itself. QUORVANE_BENCH_PROJECT names another project for this pair (e.g.
// "ovelle_mirrors") and QUORVANE_BENCH_FRAMES another last frame (e.g. 16 for a project of seconds a frame).
// "mirror": the project as bundled against a copy whose ray tracer has "enabled" off; the ratio is the ray
// tracer's cost. A pair runs in turn, A B A B, QUORVANE_BENCH_ROUNDS times (default 3), so that the load of a
// shared machine drifting during the run moves both sides alike; the ratios are the medians of the rounds'.
// "Startup": the process's user and system time from the launch to the first frame file of "demo" (or of
// QUORVANE_BENCH_PROJECT) with a warm shader cache; with QUORVANE_BASELINE the two binaries take turns over
// QUORVANE_BENCH_ROUNDS rounds (default 5) and the ratio is the median of the rounds' ratios.
#include "bench_environment.h"
#include "recorder_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 40;

struct RecorderSide
{
    std::string binary, assets, project;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

void recorderPair(benchmark::State& state, RecorderSide a, RecorderSide b)
{
    static XvfbServer xvfb;
    const char* text = getenv("QUORVANE_BENCH_ROUNDS");
    const int rounds = std::clamp(text ? atoi(text) : 3, 1, 50);
    const int last = benchLastFrame(kFirstFrame, kLastFrame);
    const double frames = last - kFirstFrame;
    // Each side keeps its shader cache over the rounds: only the first start compiles.
    const std::filesystem::path caches =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_pair_caches_{}", getpid());
    for (auto _ : state)
    {
        double load = 0.0;
        getloadavg(&load, 1);
        std::vector<double> cpuA, cpuB, cpuRatios, wallRatios, wallA;
        std::string error;
        for (int round = 0; round < rounds && error.empty(); ++round)
        {
            RecorderFigures figuresA, figuresB;
            error = measureRecorder(a.binary, a.assets, a.project, xvfb.display, kFirstFrame, last, figuresA,
                                    (caches / "a").string());
            if (error.empty())
                error = measureRecorder(b.binary, b.assets, b.project, xvfb.display, kFirstFrame, last, figuresB,
                                        (caches / "b").string());
            if (!error.empty())
                break;
            cpuA.push_back(figuresA.cpuSeconds * 1000.0 / frames);
            cpuB.push_back(figuresB.cpuSeconds * 1000.0 / frames);
            wallA.push_back(figuresA.wallSeconds / frames);
            cpuRatios.push_back(figuresA.cpuSeconds / std::max(figuresB.cpuSeconds, 1e-9));
            wallRatios.push_back(figuresA.wallSeconds / std::max(figuresB.wallSeconds, 1e-9));
        }
        std::filesystem::remove_all(caches);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(median(wallA));
        state.counters["a_cpu_ms_per_frame"] = median(cpuA);
        state.counters["b_cpu_ms_per_frame"] = median(cpuB);
        state.counters["cpu_ratio"] = median(cpuRatios);
        state.counters["cpu_ratio_min"] = *std::min_element(cpuRatios.begin(), cpuRatios.end());
        state.counters["cpu_ratio_max"] = *std::max_element(cpuRatios.begin(), cpuRatios.end());
        state.counters["wall_ratio"] = median(wallRatios);
        state.counters["load_at_start"] = load;
    }
}

struct StartupSide
{
    std::string binary, assets;
};

// Each side's shader cache is filled by an untimed first start and kept for the rounds.
void warmStartup(benchmark::State& state, std::vector<StartupSide> sides, std::string project)
{
    const char* text = getenv("QUORVANE_BENCH_ROUNDS");
    const int rounds = std::clamp(text ? atoi(text) : 5, 1, 50);
    static XvfbServer xvfb;
    const std::filesystem::path caches =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_startup_caches_{}", getpid());
    std::vector<std::vector<double>> cpu(sides.size()), wall(sides.size());
    for (auto _ : state)
        for (int round = -1; round < rounds; ++round)
            for (size_t i = 0; i < sides.size(); ++i)
            {
                RecorderFigures figures;
                const std::string error = measureRecorder(sides[i].binary, sides[i].assets, project, xvfb.display, -1,
                                                          0, figures, (caches / std::to_string(i)).string());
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
        for (int round = 0; round < rounds; ++round)
            ratios.push_back(cpu[0][round] / cpu[1][round]);
        state.counters["baseline_cpu_s"] = median(cpu[1]);
        state.counters["cpu_ratio"] = median(ratios);
        state.counters["cpu_ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
        state.counters["cpu_ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    }
    double load = 0.0;
    getloadavg(&load, 1);
    state.counters["load_at_end"] = load;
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
    auto add = [](const char* name, RecorderSide a, RecorderSide b)
    {
        benchmark::RegisterBenchmark(name, recorderPair, std::move(a), std::move(b))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    const char* assets = getenv("QUORVANE_BASELINE_ASSETS");
    const std::string project = environmentOr("QUORVANE_BENCH_PROJECT", "demo");
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        add(fmt::format("Recorder/{}/current_against_baseline", project).c_str(), {QV_QUORVANE, QV_ASSETS, project},
            {baseline, assets && *assets ? assets : QV_ASSETS, project});
    else // the spread of the ratio is the noise of the machine
        add(fmt::format("Recorder/{}/current_against_itself", project).c_str(), {QV_QUORVANE, QV_ASSETS, project},
            {QV_QUORVANE, QV_ASSETS, project});
    std::vector<StartupSide> sides = {{QV_QUORVANE, QV_ASSETS}};
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        sides.push_back({baseline, assets && *assets ? assets : QV_ASSETS});
    benchmark::RegisterBenchmark(
        fmt::format("Startup/{}/{}", project, sides.size() > 1 ? "current_against_baseline" : "current").c_str(),
        warmStartup, sides, project)
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    // Without a ray tracer to switch off there is nothing to compare.
    if (!untraced.assets.empty())
        add("Recorder/mirror/traced_against_untraced", {QV_QUORVANE, QV_ASSETS, "mirror"},
            {QV_QUORVANE, untraced.assets, "mirror"});
    return true;
}();
} // namespace
