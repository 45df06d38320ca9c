// The ribbon ring's costs, side by side in every iteration on the same device:
// - one snapshot of 1,000,000 particles into the ring against a plain GPU copy of their positions (target: within
//   2x, medians of the run), with the least any compute pass over them costs here beside it: a pass that only
//   copies each particle's position ("bare_pass_over_copy"); each also as CPU time of the process (the "_cpu"
//   figures), which load on the machine disturbs far less than the wall time;
// - the particle accelerator's default frame (16 snapshots of one step each) against one lifecycle step of its
//   container of 30,000 particles (target: within 40x).
#include "element_copy_pass.h"
#include "engine/api/gpu_buffer.h"
#include "fx/particles/particle_accelerator.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "gpu_wall_time.h"
#include "particle_population.h"

#include <benchmark/benchmark.h>

namespace
{
// A full container fed by a primitive emitter, drawn by a ribbon renderer.
struct RibbonScene : ParticlePopulation
{
    particlerendererribbonfx* ribbon = nullptr;

    RibbonScene(const char* name, int32_t particles) : ParticlePopulation(name, particles)
    {
        ribbon = static_cast<particlerendererribbonfx*>(benchCreate("ParticleRendererRibbon", "ribbon"));
        ribbon->PostConfigure();
        linkTo(ribbon, "particles", container->allOutputs.front()->id);
        fill();
    }
};

void prepare()
{
    static bool ready = false;
    if (!ready)
        benchSceneInit("quorvane_ribbon_bench");
    ready = true;
}

void BM_SnapshotAgainstCopy(benchmark::State& state)
{
    prepare();
    static RibbonScene scene("million", 1000000);
    static GpuBufferHandle* copy = gpubufferCreateGPUOnly("bench:positions", scene.container->buffers.positions->size);
    static const ElementCopyPass bare(false);
    auto barePass = []
    { bare.run(scene.container->buffers.capacity, scene.container->buffers.positions, copy, nullptr, nullptr); };
    GpuCostSamples snapshots, copies, bares;
    auto copyPositions = []
    {
        RenderContext context;
        BeginRenderTransfer(context);
        gpubufferCopyRange(context, scene.container->buffers.positions,
                           uint64_t(scene.container->buffers.capacity) * 12, copy);
        EndRender(context);
    };
    auto snapshot = [] { scene.ribbon->Snapshot(Timestep{scene.time, 1.0f / 60.0f, false}, true); };
    snapshot();
    copyPositions();
    barePass();
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        snapshots.add(gpuCost(snapshot));
        copies.add(gpuCost(copyPositions));
        bares.add(gpuCost(barePass));
    }
    reportAgainstCopy(state, copies, {{"snapshot", &snapshots}, {"bare_pass", &bares}});
}
BENCHMARK(BM_SnapshotAgainstCopy)->Unit(benchmark::kMillisecond)->Iterations(30);

void BM_AcceleratorFrameAgainstStep(benchmark::State& state)
{
    prepare();
    static RibbonScene scene("trails", particlecontainerfx::kDefaultParticles);
    static particleacceleratorfx* accelerator = []
    {
        auto* node = static_cast<particleacceleratorfx*>(benchCreate("ParticleAccelerator", "accelerator"));
        linkTo(node, "particles", scene.container->allOutputs.front()->id);
        linkTo(node, "ribbon renderer", scene.ribbon->entityOutput->id);
        return node;
    }();
    std::vector<double> frames, steps;
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        scene.time += 1.0f / 60.0f;
        frames.push_back(gpuWallSeconds([] { accelerator->Step(nullptr, Timestep{scene.time, 1.0f / 60.0f, false}); }));
        GFXAPI::GetDeviceContext().beginNextFrame();
        steps.push_back(gpuWallSeconds([] { scene.step(1.0f / 60.0f); }));
    }
    state.counters["accelerator_ms"] = median(frames) * 1000.0;
    state.counters["step_ms"] = median(steps) * 1000.0;
    state.counters["accelerator_over_step"] = median(frames) / median(steps);
}
BENCHMARK(BM_AcceleratorFrameAgainstStep)->Unit(benchmark::kMillisecond)->Iterations(20);
} // namespace
