// What each bundled production builds to its first frames, from an empty shader cache on a private X server:
// recorded to frame 3, the graphics and compute pipelines it made ("Creating new ... Pipeline" lines of its
// app_log.txt), the programs they were made for (distinct sets of stage ids), the stage texts it compiled (files of
// its fresh shader cache) and its peak resident memory at that frame. Programs of one text under other names are one
// program: more programs than texts is a fault. QUORVANE_BASELINE names another quorvane binary (e.g. an older
// build, with its asset folder in QUORVANE_BASELINE_ASSETS): each production then runs both binaries in turn, A B A B
// over QUORVANE_BENCH_ROUNDS rounds (default 1), and the figures of the baseline follow with "base_".
#include "bench_environment.h"
#include "recorder_run.h"

#include <algorithm>
#include <benchmark/benchmark.h>
#include <optional>
#include <set>

namespace
{
constexpr int kLastFrame = 3;

struct Built
{
    double gfxPipelines = 0;
    double computePipelines = 0;
    double programs = 0;
    double stageTexts = 0;
};

// The pipelines the log names, each with the stage ids listed under it.
Built countBuilt(const std::filesystem::path& folder)
{
    Built built;
    std::set<std::set<int>> programs;
    std::optional<std::set<int>> stages; // of the pipeline being read
    std::ifstream log(folder / "app_log.txt");
    for (std::string line; std::getline(log, line);)
    {
        const bool gfx = line.find("Creating new GFX Pipeline") != std::string::npos;
        if (gfx || line.find("Creating new COMP Pipeline") != std::string::npos)
        {
            if (stages)
                programs.insert(*stages);
            stages.emplace();
            (gfx ? built.gfxPipelines : built.computePipelines) += 1;
        }
        else if (stages && line.find("Processing Shader <") != std::string::npos)
            stages->insert(atoi(line.c_str() + line.rfind(" : ") + 3));
    }
    if (stages)
        programs.insert(*stages);
    built.programs = double(programs.size());
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder / "cache"))
        built.stageTexts += entry.path().extension() == ".spv" ? 1 : 0;
    return built;
}

void programsOfProduction(benchmark::State& state, const std::string& production)
{
    static XvfbServer xvfb;
    struct Side
    {
        std::string binary, assets, prefix;
        std::vector<double> peaks;
        Built built;
    };
    std::vector<Side> sides = {{QV_QUORVANE, QV_ASSETS, "", {}, {}}};
    if (const std::string baseline = environmentOr("QUORVANE_BASELINE", ""); !baseline.empty())
        sides.push_back({baseline, environmentOr("QUORVANE_BASELINE_ASSETS", QV_ASSETS), "base_", {}, {}});
    const int rounds = std::clamp(atoi(environmentOr("QUORVANE_BENCH_ROUNDS", "1").c_str()), 1, 20);
    for (auto _ : state)
        for (int round = 0; round < rounds; round++)
            for (Side& side : sides)
            {
                RecorderFigures start, atLast;
                const std::string error = measureRecorder(
                    side.binary, side.assets, {production}, xvfb.display, kLastFrame, kLastFrame, start, atLast, {},
                    nullptr, [&](const std::filesystem::path& folder) { side.built = countBuilt(folder); });
                if (!error.empty())
                {
                    state.SkipWithError(error.c_str());
                    return;
                }
                side.peaks.push_back(atLast.peakResidentMiB);
            }
    for (Side& side : sides)
    {
        // The counts are the same in every round; the peak is the middle one (the upper of two).
        std::sort(side.peaks.begin(), side.peaks.end());
        state.counters[side.prefix + "gfx_pipelines"] = side.built.gfxPipelines;
        state.counters[side.prefix + "comp_pipelines"] = side.built.computePipelines;
        state.counters[side.prefix + "programs"] = side.built.programs;
        state.counters[side.prefix + "stage_texts"] = side.built.stageTexts;
        state.counters[side.prefix + "peak_mib"] = side.peaks[side.peaks.size() / 2];
    }
}

const bool registered = []
{
    for (const char* production : {"-ovelle", "-corrandi", "-tessil", "-mirrowen"})
        benchmark::RegisterBenchmark((std::string("ProgramsToFrame3/") + (production + 1)).c_str(),
                                     programsOfProduction, std::string(production))
            ->Iterations(1)
            ->Unit(benchmark::kSecond);
    return true;
}();
} // namespace
