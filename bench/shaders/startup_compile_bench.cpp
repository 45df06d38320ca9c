// A cold start-up's shader work: the built-in programs of the renderer, the indirect-argument builder and
// the materials, made in the two batches start-up makes them in, with an empty shader cache. Each run is a fresh
// process (the stage cache lives in memory) that times only the batches: their wall time and the process's user
// and system time over them. The compilations run on the calling thread alone or on a pool of 4 or 8 threads;
// the three take turns in every round, and each pool's ratios to the calling thread alone are the medians of the
// rounds' ratios, so that load drifting on a shared machine slows both sides of a ratio alike.
#include "core/data_files.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/vulkan_init.h"
#include "platform/task_scheduler.h"
#include "renderer/deferred_state.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_program.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace
{
constexpr uint32_t kPools[] = {0, 4, 8}; // 0: the calling thread alone
constexpr int kRounds = 5;

struct BatchFigures
{
    double wall = 0;
    double cpu = 0;
    uint32_t stages = 0; // compiled, not taken from a cache
};

double processCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
}

[[noreturn]] void startUp(const std::filesystem::path& cache, uint32_t threads, int out)
{
    startupOptions.shaderTmp = cache.string();
    logSetConsoleEcho(false);
    dataSetBasePath(QV_ASSETS);
    vulkanInit({});
    TaskScheduler pool;
    if (threads > 0)
    {
        pool.Initialize(threads);
        shaderCompileSetTaskPool(&pool);
    }
    renderSize = {1920, 1080};
    lookupTexturesInstall();
    const uint32_t missesBefore = shaderStageCacheMisses();
    const auto start = std::chrono::steady_clock::now();
    const double cpuStart = processCpuSeconds();
    shaderProgramBatchBegin();
    deferredInit();
    IndirectArgsBuilder::Init();
    shaderProgramBatchEnd();
    shaderProgramBatchBegin();
    materialInitBuiltins();
    shaderProgramBatchEnd();
    const BatchFigures figures = {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
                                  processCpuSeconds() - cpuStart, shaderStageCacheMisses() - missesBefore};
    const bool sent = write(out, &figures, sizeof(figures)) == ssize_t(sizeof(figures));
    _exit(sent && figures.stages > 0 ? 0 : 1);
}

// One start-up in a child process with its own empty cache; false when it failed.
bool measure(uint32_t threads, BatchFigures& figures)
{
    const std::filesystem::path cache =
        std::filesystem::temp_directory_path() / ("quorvane_compile_bench_" + std::to_string(getpid()));
    std::filesystem::remove_all(cache);
    int fds[2];
    if (pipe(fds) != 0)
        return false;
    const pid_t child = fork();
    if (child == 0)
    {
        close(fds[0]);
        startUp(cache, threads, fds[1]);
    }
    close(fds[1]);
    const bool read = ::read(fds[0], &figures, sizeof(figures)) == ssize_t(sizeof(figures));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    std::filesystem::remove_all(cache);
    return read && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void BM_ColdStartupShaders(benchmark::State& state)
{
    for (auto _ : state)
    {
        std::vector<double> wall[std::size(kPools)], cpu[std::size(kPools)];
        uint32_t stages = 0;
        for (int round = 0; round < kRounds; ++round)
            for (size_t i = 0; i < std::size(kPools); ++i)
            {
                BatchFigures figures;
                if (!measure(kPools[i], figures))
                {
                    state.SkipWithError("start-up failed");
                    return;
                }
                wall[i].push_back(figures.wall);
                cpu[i].push_back(figures.cpu);
                stages = figures.stages;
            }
        state.SetIterationTime(median(wall[0]));
        state.counters["stages"] = stages;
        state.counters["serial_wall_s"] = median(wall[0]);
        state.counters["serial_cpu_s"] = median(cpu[0]);
        for (size_t i = 1; i < std::size(kPools); ++i)
        {
            std::vector<double> wallRatios, cpuRatios;
            for (int round = 0; round < kRounds; ++round)
            {
                wallRatios.push_back(wall[i][round] / wall[0][round]);
                cpuRatios.push_back(cpu[i][round] / cpu[0][round]);
            }
            const std::string pool = "pool" + std::to_string(kPools[i]);
            state.counters[pool + "_wall_ratio"] = median(wallRatios);
            state.counters[pool + "_cpu_ratio"] = median(cpuRatios);
        }
    }
}
} // namespace

BENCHMARK(BM_ColdStartupShaders)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
