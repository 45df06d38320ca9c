// A full container of 1,000,000 live particles with a primitive emitter: one lifecycle step against a plain GPU
// copy of the container's position and state buffers, side by side in every iteration on the same device. The
// step must stay within 5x of the copy (the medians of the run). The least any compute pass over the container
// costs here, a pass that only copies each particle's position and states, is measured beside them
// ("bare_pass_over_copy"), and so is the step of a container of as many particles with nothing linked
// ("alone_over_copy"): the lifecycle program's own share of the step, the rest being the emitter's. Each is also
// given as CPU time of the process (the "_cpu" figures), which load on the machine disturbs far less than the wall
// time.
#include "element_copy_pass.h"
#include "engine/api/gpu_buffer.h"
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
    static ParticleScene scene;
    static const ElementCopyPass bare(true);
    static particlecontainerfx* alone = []
    {
        auto* container = static_cast<particlecontainerfx*>(benchCreate("ParticleContainer", "alone"));
        container->maxParticles.value.x = float(kParticles);
        container->PostConfigure();
        return container;
    }();
    auto stepAlone = []
    {
        alone->Process(nullptr, Timestep{scene.time, 1.0f / 60.0f, false});
        alone->UpdateForRendering(false);
    };
    auto barePass = []
    {
        const ParticleBuffers& buffers = scene.container->buffers;
        bare.run(buffers.capacity, buffers.positions, scene.positionsCopy, buffers.states, scene.statesCopy);
    };
    GpuCostSamples steps, copies, bares, alones;
    scene.copy();
    barePass();
    stepAlone();
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        steps.add(gpuCost([] { scene.step(1.0f / 60.0f); }));
        copies.add(gpuCost([] { scene.copy(); }));
        bares.add(gpuCost(barePass));
        alones.add(gpuCost(stepAlone));
    }
    reportAgainstCopy(state, copies, {{"step", &steps}, {"bare_pass", &bares}, {"alone", &alones}});
    state.counters["capacity"] = scene.container->buffers.capacity;
}
BENCHMARK(BM_ParticleStepAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace
