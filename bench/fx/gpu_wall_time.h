#pragma once
// Wall time of GPU work as the image benchmarks measure it: from recording until the GPU has finished.
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>

// The device is idle before `work` records and waited for after it is submitted.
inline double gpuWallSeconds(const std::function<void()>& work)
{
    SubmitRootCommandBuffer();
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    const auto start = std::chrono::steady_clock::now();
    work();
    SubmitRootCommandBuffer();
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One untimed run first (pipelines and staging are made there), then one timed run per iteration.
inline void gpuTimed(benchmark::State& state, const std::function<double()>& run)
{
    run();
    for (auto _ : state)
        state.SetIterationTime(run());
}
