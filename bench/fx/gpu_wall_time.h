#pragma once
// Wall time of GPU work as the image benchmarks measure it: from recording until the GPU has finished.
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <functional>
#include <vector>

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

// The same span as wall and as CPU time of the whole process, the device's threads included: on a loaded machine
// the CPU seconds say what the work costs, the wall seconds how long it waited besides.
struct GpuCost
{
    double wall = 0.0;
    double cpu = 0.0;
};

inline double processCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

inline GpuCost gpuCost(const std::function<void()>& work)
{
    SubmitRootCommandBuffer();
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    const double cpuStart = processCpuSeconds();
    const double wall = gpuWallSeconds(work);
    return {wall, processCpuSeconds() - cpuStart};
}

// The costs of one kind of work over a run's iterations.
struct GpuCostSamples
{
    std::vector<double> wall, cpu;
    void add(const GpuCost& cost)
    {
        wall.push_back(cost.wall);
        cpu.push_back(cost.cpu);
    }
};

// One untimed run first (pipelines and staging are made there), then one timed run per iteration.
inline void gpuTimed(benchmark::State& state, const std::function<double()>& run)
{
    run();
    for (auto _ : state)
        state.SetIterationTime(run());
}
