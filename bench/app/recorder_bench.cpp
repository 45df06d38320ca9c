// Wall and CPU time of the recorder per frame of a sample project: the process's user and system time
// (rendering on lavapipe and writing the PNG files) between the 10th and the 40th frame file, on a private X
// server. "demo": QUORVANE_BASELINE names another quorvane binary to measure in the same run (e.g. an older
// build), with the asset folder QUORVANE_BASELINE_ASSETS (its shaders are read from there; default: this
// tree's). "mirror": the project as bundled against a copy whose ray tracer has "enabled" off; the ratio of
// the two wall times is the ray tracer's cost.
#include "display_support.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 40;

// User plus system seconds of a running process.
double processCpuSeconds(pid_t pid)
{
    std::ifstream stat(fmt::format("/proc/{}/stat", pid));
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // Fields after the command name, which ends at the last ')'.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    for (int i = 3; fields >> field; i++)
        if (i == 14)
            utime = std::stoull(field);
        else if (i == 15)
        {
            stime = std::stoull(field);
            break;
        }
    return double(utime + stime) / double(sysconf(_SC_CLK_TCK));
}

bool waitForFile(const std::filesystem::path& path, pid_t pid)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!std::filesystem::exists(path))
    {
        if (std::chrono::steady_clock::now() > end || kill(pid, 0) != 0)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// One run of the recorder in its own folder; an error text, or empty with the figures filled in.
std::string measure(const std::string& binary, const std::string& assets, const std::string& project,
                    const std::string& display, const std::filesystem::path& folder, double& cpuSeconds,
                    double& wallSeconds)
{
    BackgroundRun run(
        {binary, "-record", "-project", project, "-assets", assets, "-shader_tmp", (folder / "cache").string()},
        display, (folder / "output.txt").string());
    auto frame = [&](int n) { return folder / fmt::format("frames/frame{:08}.png", n); };
    if (!waitForFile(frame(kFirstFrame), run.processId()))
        return "the recorder wrote no frames";
    const double cpuStart = processCpuSeconds(run.processId());
    const auto wallStart = std::chrono::steady_clock::now();
    if (!waitForFile(frame(kLastFrame), run.processId()))
        return "the recorder stopped";
    cpuSeconds = processCpuSeconds(run.processId()) - cpuStart;
    wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
    return {};
}

void recorderCpuPerFrame(benchmark::State& state, std::string binary, std::string assets, std::string project)
{
    static XvfbServer xvfb;
    for (auto _ : state)
    {
        const std::filesystem::path folder =
            std::filesystem::temp_directory_path() / fmt::format("quorvane_recorder_bench_{}", getpid());
        std::filesystem::remove_all(folder);
        std::filesystem::create_directories(folder);
        const std::filesystem::path previous = std::filesystem::current_path();
        std::filesystem::current_path(folder);
        double cpu = 0, wall = 0;
        const std::string error = measure(binary, assets, project, xvfb.display, folder, cpu, wall);
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(folder);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(wall / (kLastFrame - kFirstFrame));
        state.counters["cpu_ms_per_frame"] = cpu * 1000.0 / (kLastFrame - kFirstFrame);
    }
}

// This tree's assets seen from a private folder (hard links), with the project "mirror" copied and its ray
// tracer switched off; removed at exit.
struct UntracedAssets
{
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_untraced_assets_{}", getpid());

    UntracedAssets()
    {
        namespace fs = std::filesystem;
        const fs::path repository = QV_ASSETS;
        fs::remove_all(folder);
        fs::create_directories(folder / "projects");
        for (const fs::directory_entry& entry : fs::directory_iterator(repository))
        {
            const std::string name = entry.path().filename().string();
            if (name != "projects" && name != "shaders_cache" && name != "shaders_tmp_glsl")
                fs::copy(entry.path(), folder / name,
                         fs::copy_options::recursive | fs::copy_options::create_hard_links);
        }
        fs::copy(repository / "projects/mirror", folder / "projects/mirror", fs::copy_options::recursive);
        std::ifstream in(folder / "projects/mirror/graph.json");
        nlohmann::json graph = nlohmann::json::parse(in);
        bool switchedOff = false;
        for (nlohmann::json& component : graph["components"])
            if (component["type"] == "Raytracer")
                for (nlohmann::json& variable : component["variables"]["variables"])
                    if (variable["name"] == "enabled")
                    {
                        variable["value"]["v"] = 0.0;
                        switchedOff = true;
                    }
        if (!switchedOff)
            throw std::runtime_error("the project \"mirror\" has no ray tracer with an \"enabled\" setting");
        std::ofstream(folder / "projects/mirror/graph.json") << graph.dump(2);
    }
    ~UntracedAssets() { std::filesystem::remove_all(folder); }
} untraced;

const bool registered = []
{
    benchmark::RegisterBenchmark("Recorder/demo/current", recorderCpuPerFrame, std::string(QV_QUORVANE),
                                 std::string(QV_ASSETS), std::string("demo"))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    const char* assets = getenv("QUORVANE_BASELINE_ASSETS");
    if (const char* baseline = getenv("QUORVANE_BASELINE"); baseline && *baseline)
        benchmark::RegisterBenchmark("Recorder/demo/baseline", recorderCpuPerFrame, std::string(baseline),
                                     std::string(assets && *assets ? assets : QV_ASSETS), std::string("demo"))
            ->UseManualTime()
            ->Iterations(1)
            ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Recorder/mirror/traced", recorderCpuPerFrame, std::string(QV_QUORVANE),
                                 std::string(QV_ASSETS), std::string("mirror"))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("Recorder/mirror/untraced", recorderCpuPerFrame, std::string(QV_QUORVANE),
                                 untraced.folder.string() + "/", std::string("mirror"))
        ->UseManualTime()
        ->Iterations(1)
        ->Unit(benchmark::kMillisecond);
    return true;
}();
} // namespace
