// A full container of 1,000,000 live particles with a primitive emitter: one lifecycle step against a plain GPU
// copy of the container's position and state buffers, side by side in every iteration on the same device. The
// step must stay within 5x of the copy (the medians of the run). The least any compute pass over the container
// costs here, a pass that only copies each particle's position and states, is measured beside them
// ("bare_pass_over_copy").
#include "element_copy_pass.h"
#include "engine/api/gpu_buffer.h"
#include "fx/particles/particle_components.h"
#include "gpu_wall_time.h"
#include "particle_population.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int32_t kParticles = 1000000;

struct ParticleScene : ParticlePopulation
{
    GpuBufferHandle* positionsCopy = nullptr;
    GpuBufferHandle* statesCopy = nullptr;

    ParticleScene() : ParticlePopulation("particles", kParticles)
    {
        positionsCopy = gpubufferCreateGPUOnly("bench:positions", container->buffers.positions->size);
        statesCopy = gpubufferCreateGPUOnly("bench:states", container->buffers.states->size);
        fill();
    }

    void copy()
    {
        RenderContext context;
        BeginRenderTransfer(context);
        gpubufferCopyRange(context, container->buffers.positions, container->buffers.positions->size, positionsCopy);
        gpubufferCopyRange(context, container->buffers.states, container->buffers.states->size, statesCopy);
        EndRender(context);
    }
};

void BM_ParticleStepAgainstCopy(benchmark::State& state)
{
    benchSceneInit("quorvane_particle_step_bench");
    fxParticlesRegisterComponents();
    static ParticleScene scene;
    static const ElementCopyPass bare(true);
    auto barePass = []
    {
        const ParticleBuffers& buffers = scene.container->buffers;
        bare.run(buffers.capacity, buffers.positions, scene.positionsCopy, buffers.states, scene.statesCopy);
    };
    std::vector<double> steps, copies, bares;
    scene.copy();
    barePass();
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        steps.push_back(gpuWallSeconds([] { scene.step(1.0f / 60.0f); }));
        copies.push_back(gpuWallSeconds([] { scene.copy(); }));
        bares.push_back(gpuWallSeconds(barePass));
    }
    state.counters["step_ms"] = median(steps) * 1000.0;
    state.counters["copy_ms"] = median(copies) * 1000.0;
    state.counters["bare_pass_ms"] = median(bares) * 1000.0;
    state.counters["step_over_copy"] = median(steps) / median(copies);
    state.counters["bare_pass_over_copy"] = median(bares) / median(copies);
    state.counters["capacity"] = scene.container->buffers.capacity;
}
BENCHMARK(BM_ParticleStepAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace
