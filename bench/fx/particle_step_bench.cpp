// A full container of 1,000,000 live particles with a primitive emitter: one lifecycle step against a plain GPU
// copy of the container's position and state buffers, side by side in every iteration on the same device. The
// step must stay within 5x of the copy (the medians of the run).
#include "bench_scene.h"
#include "engine/api/gpu_buffer.h"
#include "fx/particles/particle_components.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "gpu_wall_time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int32_t kParticles = 1000000;

struct ParticleScene
{
    particlecontainerfx* container = nullptr;
    particleemitterfx* emitter = nullptr;
    GpuBufferHandle* positionsCopy = nullptr;
    GpuBufferHandle* statesCopy = nullptr;
    float time = 0.0f;

    ParticleScene()
    {
        benchSceneInit("quorvane_particle_step_bench");
        fxParticlesRegisterComponents();
        container = static_cast<particlecontainerfx*>(benchCreate("ParticleContainer", "particles"));
        container->maxParticles.value.x = float(kParticles);
        container->maxLifetime.value.x = 1000.0f;
        container->PostConfigure();
        emitter = static_cast<particleemitterfx*>(benchCreate("ParticleEmitterPrimitive", "ball"));
        emitter->PostConfigure();
        emitter->slot(emitter->member.rate).value.x = 10000; // refills the few that die each step
        emitter->slot(6).value.x = 1000.0f;                  // lifetime
        InputPin* input = container->FindInput("modifier");
        input->connections = {emitter->allOutputs.front()->id};
        container->OnInputChanged(input->id);
        positionsCopy = gpubufferCreateGPUOnly("bench:positions", container->buffers.positions->size);
        statesCopy = gpubufferCreateGPUOnly("bench:states", container->buffers.states->size);
        // Filled in one step: the budget of a ten-second step is far above the capacity.
        GFXAPI::GetDeviceContext().beginNextFrame();
        step(10.0f);
        SubmitRootCommandBuffer();
    }

    // The frame's slot is recycled before: only the step's own work is measured.
    void step(float dt)
    {
        time += dt;
        const Timestep t{time, dt, false};
        RenderList list;
        emitter->Process(&list, t);
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, t);
        container->Process(&list, t);
        container->UpdateForRendering(false);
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

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void BM_ParticleStepAgainstCopy(benchmark::State& state)
{
    static ParticleScene scene;
    std::vector<double> steps, copies;
    scene.copy();
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        steps.push_back(gpuWallSeconds([] { scene.step(1.0f / 60.0f); }));
        copies.push_back(gpuWallSeconds([] { scene.copy(); }));
    }
    state.counters["step_ms"] = median(steps) * 1000.0;
    state.counters["copy_ms"] = median(copies) * 1000.0;
    state.counters["step_over_copy"] = median(steps) / median(copies);
    state.counters["capacity"] = scene.container->buffers.capacity;
}
BENCHMARK(BM_ParticleStepAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace
