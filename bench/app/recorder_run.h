#pragma once
// One run of the recorder in a folder of its own, measured between two frame files: the process's user and
// system time (rendering on lavapipe and writing the PNG files) and the wall time.
#include "display_support.h"

#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <vector>

struct RecorderFigures
{
    double cpuSeconds = 0;
    double wallSeconds = 0;
    double peakResidentMiB = 0; // the process's peak resident memory so far
};

// User plus system seconds of a running process.
inline double processCpuSeconds(pid_t pid)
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

// The peak resident memory of a running process (VmHWM), in MiB.
inline double processPeakResidentMiB(pid_t pid)
{
    std::ifstream status(fmt::format("/proc/{}/status", pid));
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::stod(line.substr(6)) / 1024.0;
    return 0;
}

// True once the child has ended; its status is left for the one who reaps it.
inline bool childEnded(pid_t pid)
{
    siginfo_t info{};
    return waitid(P_PID, id_t(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0 || info.si_pid == pid;
}

// `whileWaiting` is called at every poll until the file exists.
inline bool waitForFile(const std::filesystem::path& path, pid_t pid, const std::function<void()>& whileWaiting = {})
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(10);
    while (!std::filesystem::exists(path))
    {
        if (std::chrono::steady_clock::now() > end || childEnded(pid))
            return false;
        if (whileWaiting)
            whileWaiting();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

// Follows a growing text file and tells when a line containing `text` has been written to it.
class LogFollower
{
  public:
    LogFollower(std::filesystem::path path, std::string text) : path(std::move(path)), text(std::move(text)) {}

    bool seen()
    {
        if (found)
            return true;
        std::ifstream file(path, std::ios::binary);
        file.seekg(std::streamoff(read));
        std::string tail((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Only whole lines: a line being written is read again at the next poll.
        const size_t lineEnd = tail.rfind('\n');
        if (lineEnd == std::string::npos)
            return false;
        read += lineEnd + 1;
        found = tail.substr(0, lineEnd).find(text) != std::string::npos;
        return found;
    }

  private:
    std::filesystem::path path;
    std::string text;
    size_t read = 0;
    bool found = false;
};

// Records the projects that `selection` chooses (e.g. {"-project", "demo"} or {"-ovelle"}) from `assets` with
// `binary` in a fresh temporary folder (its frames go there) and measures from the start of the process to its
// first frame (`start`) and, unless `first` is -1, from frame `first` to frame `last` (`between`); an error text,
// or empty with the figures filled in. With `shown`, also from the end of start-up (the log line the recorder
// writes when it switches to its fixed clock, after the warm-up frames) to the first frame: the wait a viewer has
// once the show has started. The shader cache is `cache` when given (kept, so that a later run starts warm), else
// a fresh one in the folder ("cache"). `atLast` is called with the folder once frame `last` is written, while the
// recorder still runs, to read what the run left there (its app_log.txt, the cache).
inline std::string measureRecorder(const std::string& binary, const std::string& assets,
                                   const std::vector<std::string>& selection, const std::string& display, int first,
                                   int last, RecorderFigures& start, RecorderFigures& between,
                                   const std::string& cache = {}, RecorderFigures* shown = nullptr,
                                   const std::function<void(const std::filesystem::path&)>& atLast = {})
{
    const std::filesystem::path folder =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_recorder_bench_{}", getpid());
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    const std::filesystem::path previous = std::filesystem::current_path();
    std::filesystem::current_path(folder);
    std::string error;
    {
        std::vector<std::string> args = {binary, "-record"};
        args.insert(args.end(), selection.begin(), selection.end());
        args.insert(args.end(),
                    {"-assets", assets, "-shader_tmp", cache.empty() ? (folder / "cache").string() : cache});
        const auto launched = std::chrono::steady_clock::now();
        BackgroundRun run(args, display, (folder / "output.txt").string());
        auto frame = [&](int n) { return folder / fmt::format("frames/frame{:08}.png", n); };
        LogFollower startupEnd(folder / "app_log.txt", "Enabled framenumber based timers");
        RecorderFigures started;
        auto watchStartup = [&]
        {
            if (shown && started.wallSeconds == 0 && startupEnd.seen())
            {
                started.cpuSeconds = processCpuSeconds(run.processId());
                started.wallSeconds =
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
            }
        };
        if (!waitForFile(frame(0), run.processId(), watchStartup))
            error = "the recorder wrote no frames";
        else
        {
            start.cpuSeconds = processCpuSeconds(run.processId());
            start.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - launched).count();
            start.peakResidentMiB = processPeakResidentMiB(run.processId());
            if (shown && started.wallSeconds == 0)
                error = "the recorder logged no end of its start-up";
            else if (shown)
                *shown = {start.cpuSeconds - started.cpuSeconds, start.wallSeconds - started.wallSeconds};
        }
        if (first >= 0 && error.empty() && !waitForFile(frame(first), run.processId()))
            error = "the recorder stopped";
        if (first >= 0 && error.empty())
        {
            const double cpuStart = processCpuSeconds(run.processId());
            const auto wallStart = std::chrono::steady_clock::now();
            if (!waitForFile(frame(last), run.processId()))
                error = "the recorder stopped";
            between.cpuSeconds = processCpuSeconds(run.processId()) - cpuStart;
            between.wallSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - wallStart).count();
            between.peakResidentMiB = processPeakResidentMiB(run.processId());
        }
        if (atLast && error.empty())
            atLast(folder);
    }
    std::filesystem::current_path(previous);
    std::filesystem::remove_all(folder);
    return error;
}

// Records `project` from `assets` with `binary` and measures from frame `first` to frame `last`, or with `first`
// -1 from the launch to the first frame.
inline std::string measureRecorder(const std::string& binary, const std::string& assets, const std::string& project,
                                   const std::string& display, int first, int last, RecorderFigures& figures,
                                   const std::string& cache = {})
{
    RecorderFigures start;
    const std::string error =
        measureRecorder(binary, assets, {"-project", project}, display, first, last, start, figures, cache);
    if (first < 0)
        figures = start;
    return error;
}

// Sets the value of every cvar of that name in the branch `branch` (any depth) of a saved cvar tree.
inline void setCvar(nlohmann::json& tree, const std::string& branch, const std::string& name, double value,
                    bool inside = false)
{
    inside = inside || tree.value("branch_name", "") == branch;
    if (inside && tree.contains("variables"))
        for (nlohmann::json& cvar : tree["variables"])
            if (cvar.value("name", "") == name)
                cvar["value"]["v"] = value;
    if (tree.contains("children"))
        for (nlohmann::json& child : tree["children"])
            setCvar(child, branch, name, value, inside);
}

// This tree's assets seen from `folder` (hard links) with `project` copied and its graph changed by `edit`;
// the folder with a trailing slash, or empty when `edit` found nothing to change.
inline std::string editedAssets(const std::filesystem::path& folder, const std::string& project,
                                const std::function<bool(nlohmann::json& graph)>& edit)
{
    namespace fs = std::filesystem;
    const fs::path repository = QV_ASSETS;
    fs::remove_all(folder);
    fs::create_directories(folder / "projects");
    for (const fs::directory_entry& entry : fs::directory_iterator(repository))
    {
        const std::string name = entry.path().filename().string();
        if (name != "projects" && name != "shaders_cache" && name != "shaders_tmp_glsl")
            fs::copy(entry.path(), folder / name, fs::copy_options::recursive | fs::copy_options::create_hard_links);
    }
    fs::copy(repository / "projects" / project, folder / "projects" / project, fs::copy_options::recursive);
    const fs::path file = folder / "projects" / project / "graph.json";
    nlohmann::json graph = nlohmann::json::parse(std::ifstream(file));
    if (!edit(graph))
        return {};
    std::ofstream(file) << graph.dump(2);
    return folder.string() + "/";
}
