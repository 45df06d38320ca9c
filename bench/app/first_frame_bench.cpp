// The recorder's first frame against its steady frames, and the CPU time per steady frame, for the production
// "-ovelle" and for each of its projects alone, on a private X server. The first frame is counted from the start of
// the process (start-up, the prewarm frames and the first recorded frame); the shown first frame from the end of
// start-up, when a player starts its music, to the first frame; the steady frames are the 3rd to the 8th.
// QUORVANE_BASELINE names another quorvane binary (e.g. an older build, with its asset folder in
// QUORVANE_BASELINE_ASSETS): each case then runs both binaries in turn, A B A B over QUORVANE_BENCH_ROUNDS
// rounds (default 2), so that the load of the machine drifts over both alike, and reports the medians and the
// ratios of this build to the baseline. Reported per case: first-frame, shown-first-frame and steady wall and CPU
// seconds, both first frames in steady frames, and the load average at the end.
#include "recorder_run.h"

#include <algorithm>
#include <benchmark/benchmark.h>

namespace
{
constexpr int kSteadyFirst = 3;
constexpr int kSteadyLast = 8;

struct Side
{
    std::string binary;
    std::string assets;
    std::vector<RecorderFigures> first, shown, steady;
};

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n == 0 ? 0.0 : (n % 2 ? values[n / 2] : 0.5 * (values[n / 2 - 1] + values[n / 2]));
}

double medianOf(const std::vector<RecorderFigures>& runs, double RecorderFigures::*member, double scale)
{
    std::vector<double> values;
    for (const RecorderFigures& run : runs)
        values.push_back(run.*member * scale);
    return median(values);
}

double loadAverage()
{
    double load = 0;
    std::ifstream("/proc/loadavg") >> load;
    return load;
}

void firstAgainstSteady(benchmark::State& state, std::vector<std::string> selection)
{
    static XvfbServer xvfb;
    std::vector<Side> sides = {{QV_QUORVANE, QV_ASSETS, {}, {}, {}}};
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
    {
        const char* assets = getenv("QUORVANE_BASELINE_ASSETS");
        sides.push_back({baseline, assets && *assets ? assets : QV_ASSETS, {}, {}, {}});
    }
    const char* roundsText = getenv("QUORVANE_BENCH_ROUNDS");
    const int rounds = std::clamp(roundsText ? atoi(roundsText) : 2, 1, 20);
    const double steadyFrames = kSteadyLast - kSteadyFirst;
    for (auto _ : state)
    {
        for (int round = 0; round < rounds; round++)
            for (Side& side : sides)
            {
                RecorderFigures first, shown, steady;
                const std::string error = measureRecorder(side.binary, side.assets, selection, xvfb.display,
                                                          kSteadyFirst, kSteadyLast, first, steady, {}, &shown);
                if (!error.empty())
                {
                    state.SkipWithError(error.c_str());
                    return;
                }
                side.first.push_back(first);
                side.shown.push_back(shown);
                side.steady.push_back(steady);
            }
        state.SetIterationTime(medianOf(sides[0].steady, &RecorderFigures::wallSeconds, 1.0 / steadyFrames));
    }
    const char* names[] = {"", "base_"};
    for (size_t s = 0; s < sides.size(); s++)
    {
        const Side& side = sides[s];
        const std::string prefix = names[s];
        const double firstCpu = medianOf(side.first, &RecorderFigures::cpuSeconds, 1.0);
        const double steadyCpu = medianOf(side.steady, &RecorderFigures::cpuSeconds, 1.0 / steadyFrames);
        const double firstWall = medianOf(side.first, &RecorderFigures::wallSeconds, 1.0);
        const double shownCpu = medianOf(side.shown, &RecorderFigures::cpuSeconds, 1.0);
        const double shownWall = medianOf(side.shown, &RecorderFigures::wallSeconds, 1.0);
        const double steadyWall = medianOf(side.steady, &RecorderFigures::wallSeconds, 1.0 / steadyFrames);
        state.counters[prefix + "first_cpu_s"] = firstCpu;
        state.counters[prefix + "first_wall_s"] = firstWall;
        state.counters[prefix + "steady_cpu_s"] = steadyCpu;
        state.counters[prefix + "steady_wall_s"] = steadyWall;
        state.counters[prefix + "first_in_steady_cpu"] = firstCpu / steadyCpu;
        state.counters[prefix + "first_in_steady_wall"] = firstWall / steadyWall;
        state.counters[prefix + "shown_cpu_s"] = shownCpu;
        state.counters[prefix + "shown_wall_s"] = shownWall;
        state.counters[prefix + "shown_in_steady_cpu"] = shownCpu / steadyCpu;
        state.counters[prefix + "shown_in_steady_wall"] = shownWall / steadyWall;
    }
    if (sides.size() == 2)
    {
        // Ratios pair by pair (run i of this build against run i of the baseline), then their median.
        std::vector<double> firstCpu, shownCpu, steadyCpu, firstWall, shownWall, steadyWall;
        for (size_t i = 0; i < sides[0].first.size(); i++)
        {
            firstCpu.push_back(sides[0].first[i].cpuSeconds / sides[1].first[i].cpuSeconds);
            firstWall.push_back(sides[0].first[i].wallSeconds / sides[1].first[i].wallSeconds);
            shownCpu.push_back(sides[0].shown[i].cpuSeconds / sides[1].shown[i].cpuSeconds);
            shownWall.push_back(sides[0].shown[i].wallSeconds / sides[1].shown[i].wallSeconds);
            steadyCpu.push_back(sides[0].steady[i].cpuSeconds / sides[1].steady[i].cpuSeconds);
            steadyWall.push_back(sides[0].steady[i].wallSeconds / sides[1].steady[i].wallSeconds);
        }
        state.counters["ratio_first_cpu"] = median(firstCpu);
        state.counters["ratio_first_wall"] = median(firstWall);
        state.counters["ratio_shown_cpu"] = median(shownCpu);
        state.counters["ratio_shown_wall"] = median(shownWall);
        state.counters["ratio_steady_cpu"] = median(steadyCpu);
        state.counters["ratio_steady_wall"] = median(steadyWall);
    }
    state.counters["load"] = loadAverage();
}

const bool registered = []
{
    auto add = [](const char* name, std::vector<std::string> selection)
    {
        benchmark::RegisterBenchmark(name, firstAgainstSteady, std::move(selection))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    };
    add("FirstFrame/ovelle", {"-ovelle"});
    // Each project of "-ovelle" alone: its steady frame is what each of its start-up warm-up frames costs.
    for (const char* project : {"ovelle_dawn", "ovelle_columns", "ovelle_mirrors", "ovelle_fog", "ovelle_dusk"})
        add((std::string("FirstFrame/") + project).c_str(), {"-project", project});
    return true;
}();
} // namespace
