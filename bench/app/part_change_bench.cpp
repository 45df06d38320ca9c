// The recorder's CPU time per frame around the part changes of the production "-corrandi", on a private X server:
// corrandi_ring comes in beside corrandi_grid at frame 720 (a layer new at its position) and moves to the first
// layer at frame 751, when corrandi_grid has ended. Each of the frames 719-722 and 750-752 is reported against the
// median of the five frames of the same layers beside it (714-718, 723-727, 745-749 and 753-757): 1.0 is a frame
// that costs what its neighbours cost. QUORVANE_BASELINE names another quorvane binary (e.g. an older build, with
// its asset folder in QUORVANE_BASELINE_ASSETS): the two then take turns, A B A B, over QUORVANE_BENCH_ROUNDS rounds
// (default 3), so that the load of the machine drifts over both alike; the figures are the medians of the rounds.
#include "bench_environment.h"
#include "recorder_run.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <vector>

namespace
{
constexpr int kLastFrame = 757;

struct Measured
{
    int frame;
    int neighboursFrom; // the first of the five frames of the same layers
};
constexpr Measured kMeasured[] = {{719, 714}, {720, 723}, {721, 723}, {722, 723}, {750, 745}, {751, 753}, {752, 753}};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2.0;
}

// The CPU seconds of every frame up to kLastFrame (frame n: from frame file n - 1 to frame file n), or an error.
std::string frameCosts(const std::string& binary, const std::string& assets, const std::string& display,
                       const std::string& cache, std::vector<double>& costs)
{
    namespace fs = std::filesystem;
    const fs::path folder = fs::temp_directory_path() / fmt::format("quorvane_part_change_bench_{}", getpid());
    fs::remove_all(folder);
    fs::create_directories(folder);
    const fs::path previous = fs::current_path();
    fs::current_path(folder);
    std::string error;
    {
        BackgroundRun run({binary, "-record", "-corrandi", "-assets", assets, "-shader_tmp", cache}, display,
                          (folder / "output.txt").string());
        double before = 0.0;
        costs.clear();
        for (int n = 0; n <= kLastFrame && error.empty(); ++n)
        {
            if (!waitForFile(folder / fmt::format("frames/frame{:08}.png", n), run.processId()))
                error = fmt::format("the recorder stopped before frame {}", n);
            else
            {
                const double now = processCpuSeconds(run.processId());
                costs.push_back(now - before);
                before = now;
            }
        }
    }
    fs::current_path(previous);
    fs::remove_all(folder);
    return error;
}

void partChanges(benchmark::State& state)
{
    static XvfbServer xvfb;
    struct Side
    {
        std::string binary, assets, prefix;
        std::map<int, std::vector<double>> ratios; // by frame, one a round
    };
    std::vector<Side> sides = {{QV_QUORVANE, QV_ASSETS, "", {}}};
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        sides.push_back({baseline, environmentOr("QUORVANE_BASELINE_ASSETS", QV_ASSETS), "base_", {}});
    const int rounds = std::clamp(atoi(environmentOr("QUORVANE_BENCH_ROUNDS", "3").c_str()), 1, 20);
    // Each side keeps its shader cache over the rounds.
    const std::filesystem::path caches =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_part_change_caches_{}", getpid());
    double load = 0.0;
    getloadavg(&load, 1);
    state.counters["load_at_start"] = load;
    for (auto _ : state)
        for (int round = 0; round < rounds; ++round)
            for (size_t s = 0; s < sides.size(); ++s)
            {
                std::vector<double> costs;
                const std::string error = frameCosts(sides[s].binary, sides[s].assets, xvfb.display,
                                                     (caches / std::to_string(s)).string(), costs);
                if (!error.empty())
                {
                    std::filesystem::remove_all(caches);
                    state.SkipWithError(error.c_str());
                    return;
                }
                for (const Measured& m : kMeasured)
                {
                    const auto from = costs.begin() + m.neighboursFrom;
                    const double neighbours = median(std::vector<double>(from, from + 5));
                    sides[s].ratios[m.frame].push_back(costs[size_t(m.frame)] / std::max(neighbours, 1e-9));
                }
            }
    std::filesystem::remove_all(caches);
    for (const Side& side : sides)
        for (const auto& [frame, ratios] : side.ratios)
            state.counters[fmt::format("{}frame_{}", side.prefix, frame)] = median(ratios);
    getloadavg(&load, 1);
    state.counters["load_at_end"] = load;
}

const bool registered = []
{
    benchmark::RegisterBenchmark("PartChanges/corrandi", partChanges)
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
