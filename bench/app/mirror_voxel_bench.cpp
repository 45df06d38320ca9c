// The recorder's time per frame of the sample project "mirror" with its voxelizer, volumetric fog and voxel
// lighting, against the same frames with the voxelizer and the fog switched off ("enabled" and the fog's
// "Enabled" off in a copy of the assets), one after the other in one run on a private X server. Reported: wall
// and CPU milliseconds per frame of both and their ratios.
#include "recorder_run.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int kFirstFrame = 10;
constexpr int kLastFrame = 30;

// A copy of the assets whose "mirror" has the voxelizer and the fog off; empty when the project has no voxelizer.
std::string assetsWithoutVoxels(const std::filesystem::path& folder)
{
    return editedAssets(folder, "mirror",
                        [](nlohmann::json& graph)
                        {
                            bool voxelizer = false;
                            for (nlohmann::json& component : graph["components"])
                                if (component["type"] == "Voxelizer")
                                {
                                    voxelizer = true;
                                    setCvar(component["variables"], component["name"], "enabled", 0.0);
                                }
                                else if (component["type"] == "Sceneplayer")
                                    setCvar(component["variables"], "Volumetric Fog", "Enabled", 0.0);
                            return voxelizer;
                        });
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
