// The editor's memory through a long session: `quorvane -ui -ovelle` (the production loops every 112 seconds while
// the Sequencer's "Loop" is on) on a private X server, its resident memory (VmRSS) read once a minute for
// QUORVANE_SOAK_MINUTES minutes (default 25), then the window closed with SIGTERM (the exit saves run). Each run
// has a copy of the asset folder (the editor writes backups and saves into its projects) and a working folder of
// its own, renders with one lavapipe thread (LP_NUM_THREADS=1) and is held to one core (QUORVANE_SOAK_CPUS, a
// comma-separated list, one core per run; default the last cores of the machine). QUORVANE_BASELINE names another
// quorvane binary (e.g. an older build, with its asset folder in QUORVANE_BASELINE_ASSETS): both then run side by
// side, so that the load of the machine falls on both alike. Every minute's figures are printed as they come;
// the counters are the memory at minute 6 (after the second loop) and at the end, and the growth per minute
// from minute 6 to the end.
#include "bench_environment.h"
#include "display_support.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <memory>
#include <sstream>

namespace
{
namespace fs = std::filesystem;

constexpr int kSettledMinute = 6;

struct Side
{
    std::string label;
    std::string binary;
    std::string assets;
    fs::path folder;
    std::unique_ptr<BackgroundRun> run;
    std::vector<double> rssMb; // one per minute, from minute 0
    int exitCode = -1;
};

// Resident memory of a running process in MB, or -1 once it has ended.
double residentMb(pid_t pid)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0)
            return double(std::stoll(line.substr(6))) / 1024.0;
    return -1.0;
}

// `assets` seen from `folder`: hard links to everything but the projects, which are copied, so that what the
// editor writes there (saves are renamed into place, backups are new folders) never reaches the original.
std::string copiedAssets(const fs::path& assets, const fs::path& folder)
{
    fs::create_directories(folder);
    for (const fs::directory_entry& entry : fs::directory_iterator(assets))
    {
        const std::string name = entry.path().filename().string();
        if (name == "shaders_cache" || name == "shaders_tmp_glsl")
            continue;
        const auto options = name == "projects" ? fs::copy_options::recursive
                                                : fs::copy_options::recursive | fs::copy_options::create_hard_links;
        fs::copy(entry.path(), folder / name, options);
    }
    return folder.string() + "/";
}

std::vector<std::string> soakCpus(size_t count)
{
    std::vector<std::string> cpus;
    std::stringstream list(environmentOr("QUORVANE_SOAK_CPUS", ""));
    for (std::string cpu; std::getline(list, cpu, ',');)
        cpus.push_back(cpu);
    const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
    while (cpus.size() < count)
        cpus.push_back(std::to_string(cores - 1 - std::min<unsigned>(unsigned(cpus.size()), cores - 1)));
    return cpus;
}

void editorMemorySoak(benchmark::State& state)
{
    static XvfbServer xvfb;
    const int minutes = std::clamp(atoi(environmentOr("QUORVANE_SOAK_MINUTES", "25").c_str()), 1, 24 * 60);
    const fs::path root = fs::temp_directory_path() / fmt::format("quorvane_memory_soak_{}", getpid());
    std::vector<Side> sides;
    sides.push_back({"this", QV_QUORVANE, QV_ASSETS, root / "this", nullptr, {}, -1});
    if (const std::string baseline = environmentOr("QUORVANE_BASELINE", ""); !baseline.empty())
        sides.push_back(
            {"base", baseline, environmentOr("QUORVANE_BASELINE_ASSETS", QV_ASSETS), root / "base", nullptr, {}, -1});
    const std::vector<std::string> cpus = soakCpus(sides.size());
    setenv("LP_NUM_THREADS", "1", 1);
    for (auto _ : state)
    {
        fs::remove_all(root);
        for (size_t s = 0; s < sides.size(); s++)
        {
            Side& side = sides[s];
            const std::string assets = copiedAssets(side.assets, side.folder / "assets");
            fs::current_path(side.folder);
            side.run = std::make_unique<BackgroundRun>(
                std::vector<std::string>{"/usr/bin/taskset", "-c", cpus[s], side.binary, "-ui", "-ovelle", "-assets",
                                         assets, "-shader_tmp", (side.folder / "cache").string()},
                xvfb.display, (side.folder / "output.txt").string());
            fprintf(stderr, "%s: %s on core %s in %s\n", side.label.c_str(), side.binary.c_str(), cpus[s].c_str(),
                    side.folder.c_str());
        }
        const auto start = std::chrono::steady_clock::now();
        for (int minute = 0; minute <= minutes; minute++)
        {
            std::this_thread::sleep_until(start + std::chrono::minutes(minute));
            std::string line = fmt::format("minute {:2}", minute);
            for (Side& side : sides)
            {
                side.rssMb.push_back(residentMb(side.run->processId()));
                line += fmt::format("  {} {:7.0f} MB", side.label, side.rssMb.back());
            }
            fprintf(stderr, "%s\n", line.c_str());
        }
        for (Side& side : sides)
            kill(side.run->processId(), SIGTERM);
        for (Side& side : sides)
            side.exitCode = side.run->wait(kSlowRunLimit);
    }
    fs::current_path(fs::temp_directory_path());
    for (const Side& side : sides)
    {
        const std::string prefix = side.label == "this" ? "" : "base_";
        const double settled = side.rssMb[size_t(std::min(kSettledMinute, minutes))];
        const double last = side.rssMb.back();
        state.counters[prefix + "rss_settled_mb"] = settled;
        state.counters[prefix + "rss_end_mb"] = last;
        state.counters[prefix + "growth_mb_per_min"] =
            minutes > kSettledMinute ? (last - settled) / double(minutes - kSettledMinute) : 0.0;
        state.counters[prefix + "exit_code"] = side.exitCode;
        if (side.exitCode != 0)
            state.SkipWithError(fmt::format("{} ended with {}", side.label, side.exitCode).c_str());
    }
    if (sides.size() == 2)
        state.counters["ratio_rss_end"] = sides[0].rssMb.back() / sides[1].rssMb.back();
    fs::remove_all(root);
}

const bool registered = []
{
    benchmark::RegisterBenchmark("EditorMemorySoak/ovelle", editorMemorySoak)->Iterations(1)->Unit(benchmark::kSecond);
    return true;
}();
} // namespace
