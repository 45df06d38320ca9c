// A cold start-up's shader work: the built-in programs of the renderer, the indirect-argument builder and
// the materials, made as start-up makes them, with an empty shader cache. Each run is a fresh process (the
// stage cache lives in memory), with the compilations on one thread (argument 0: no pool) or on a pool of that
// many threads. Time is the process's wall time; "cpu_s" its user and system time.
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

#include <chrono>
#include <filesystem>
#include <string>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
[[noreturn]] void startUp(const std::filesystem::path& cache, uint32_t threads)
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
    shaderProgramBatchBegin();
    deferredInit();
    IndirectArgsBuilder::Init();
    shaderProgramBatchEnd();
    shaderProgramBatchBegin();
    materialInitBuiltins();
    shaderProgramBatchEnd();
    _exit(shaderStageCacheMisses() > 0 ? 0 : 1);
}

void BM_ColdStartupShaders(benchmark::State& state)
{
    const uint32_t threads = uint32_t(state.range(0));
    for (auto _ : state)
    {
        const std::filesystem::path cache =
            std::filesystem::temp_directory_path() / ("quorvane_compile_bench_" + std::to_string(getpid()));
        std::filesystem::remove_all(cache);
        const auto start = std::chrono::steady_clock::now();
        const pid_t child = fork();
        if (child == 0)
            startUp(cache, threads);
        int status = 0;
        rusage usage{};
        wait4(child, &status, 0, &usage);
        const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        std::filesystem::remove_all(cache);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        {
            state.SkipWithError("start-up failed");
            break;
        }
        state.SetIterationTime(wall);
        state.counters["cpu_s"] = double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                                  double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) * 1e-6;
    }
}
} // namespace

BENCHMARK(BM_ColdStartupShaders)->Arg(0)->Arg(4)->Arg(8)->UseManualTime()->Iterations(1)->Unit(benchmark::kSecond);
