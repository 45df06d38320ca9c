// The recorder's time per frame of the sample project "mirror" with its voxelizer, volumetric fog and voxel
// lighting, against the same frames with the voxelizer and the fog switched off ("enabled" and the fog's
// "Enabled" off in a copy of the assets), one after the other in one run on a private X server. Reported: wall
// and CPU milliseconds per frame of both and their ratios.
#include "recorder_run.h"

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 30;

// Sets the value of every cvar of that name in the branch `branch` (any depth) of a saved cvar tree.
void setCvar(nlohmann::json& tree, const std::string& branch, const std::string& name, double value, bool inside)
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

// A copy of the assets whose "mirror" has the voxelizer and the fog off; empty when the project has no voxelizer.
std::string assetsWithoutVoxels(const std::filesystem::path& folder)
{
    std::filesystem::remove_all(folder);
    std::filesystem::copy(QV_ASSETS, folder, std::filesystem::copy_options::recursive);
    const std::filesystem::path graph = folder / "projects/mirror/graph.json";
    nlohmann::json file = nlohmann::json::parse(std::ifstream(graph));
    bool voxelizer = false;
    for (nlohmann::json& component : file["components"])
        if (component["type"] == "Voxelizer")
        {
            voxelizer = true;
            setCvar(component["variables"], component["name"], "enabled", 0.0, false);
        }
        else if (component["type"] == "Sceneplayer")
            setCvar(component["variables"], "Volumetric Fog", "Enabled", 0.0, false);
    std::ofstream(graph) << file.dump(2);
    return voxelizer ? (folder.string() + "/") : std::string();
}

void mirrorVoxelsAgainstOff(benchmark::State& state)
{
    static XvfbServer xvfb;
    const std::filesystem::path copy =
        std::filesystem::temp_directory_path() / fmt::format("quorvane_mirror_bench_assets_{}", getpid());
    const std::string off = assetsWithoutVoxels(copy);
    if (off.empty())
    {
        state.SkipWithError("the mirror project has no voxelizer");
        return;
    }
    const double frames = kLastFrame - kFirstFrame;
    for (auto _ : state)
    {
        RecorderFigures on, without;
        std::string error =
            measureRecorder(QV_QUORVANE, QV_ASSETS, "mirror", xvfb.display, kFirstFrame, kLastFrame, on);
        if (error.empty())
            error = measureRecorder(QV_QUORVANE, off, "mirror", xvfb.display, kFirstFrame, kLastFrame, without);
        if (!error.empty())
        {
            state.SkipWithError(error.c_str());
            break;
        }
        state.SetIterationTime(on.wallSeconds / frames);
        state.counters["on_wall_ms"] = on.wallSeconds * 1000.0 / frames;
        state.counters["off_wall_ms"] = without.wallSeconds * 1000.0 / frames;
        state.counters["on_cpu_ms"] = on.cpuSeconds * 1000.0 / frames;
        state.counters["off_cpu_ms"] = without.cpuSeconds * 1000.0 / frames;
        state.counters["wall_ratio"] = on.wallSeconds / without.wallSeconds;
        state.counters["cpu_ratio"] = on.cpuSeconds / without.cpuSeconds;
    }
    std::filesystem::remove_all(copy);
}

BENCHMARK(mirrorVoxelsAgainstOff)
    ->Name("Recorder/mirror/voxels_fog_against_off")
    ->UseManualTime()
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);
} // namespace
