// Two full containers of 1,000,000 particles stepped side by side in every iteration on the same device: one with
// its primitive emitter alone, one with the emitter and the Velocity, Swirl, Curl, Attractor and Kill modifiers.
// The modified step must stay within 3x of the plain one (the medians of the run).
#include "bench_scene.h"
#include "fx/particles/particle_components.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_modifiers.h"
#include "gpu_wall_time.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

namespace
{
constexpr int32_t kParticles = 1000000;

struct Population
{
    particlecontainerfx* container = nullptr;
    std::vector<EngineComponent*> producers;
    float time = 0.0f;

    Population(const char* name, std::initializer_list<const char*> modifiers)
    {
        container = static_cast<particlecontainerfx*>(benchCreate("ParticleContainer", name));
        container->maxParticles.value.x = float(kParticles);
        container->maxLifetime.value.x = 1000.0f;
        container->PostConfigure();
        auto* emitter = static_cast<particleemitterfx*>(benchCreate("ParticleEmitterPrimitive", "ball"));
        emitter->PostConfigure();
        emitter->slot(emitter->member.rate).value.x = 10000; // refills the few that die each step
        emitter->slot(6).value.x = 1000.0f;                  // lifetime
        producers.push_back(emitter);
        for (const char* type : modifiers)
        {
            EngineComponent* modifier = benchCreate(type, type);
            modifier->PostConfigure();
            producers.push_back(modifier);
        }
        InputPin* input = container->FindInput("modifier");
        for (EngineComponent* producer : producers)
            input->connections.push_back(producer->allOutputs.front()->id);
        container->OnInputChanged(input->id);
        // Filled in one step: the budget of a ten-second step is far above the capacity.
        GFXAPI::GetDeviceContext().beginNextFrame();
        step(10.0f);
        SubmitRootCommandBuffer();
    }

    void step(float dt)
    {
        time += dt;
        const Timestep t{time, dt, false};
        RenderList list;
        for (EngineComponent* producer : producers)
            producer->Process(&list, t);
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, t);
        container->Process(&list, t);
        container->UpdateForRendering(false);
    }
};

double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

void BM_ModifiedStepAgainstPlainStep(benchmark::State& state)
{
    benchSceneInit("quorvane_particle_modifiers_bench");
    fxParticlesRegisterComponents();
    static Population plain("plain", {});
    static Population modified("modified", {"ParticleModifierVelocity", "ParticleModifierSwirl", "ParticleModifierCurl",
                                            "ParticleModifierAttractor", "ParticleModifierKill"});
    std::vector<double> plainSteps, modifiedSteps;
    for (auto _ : state)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        plainSteps.push_back(gpuWallSeconds([] { plain.step(1.0f / 60.0f); }));
        modifiedSteps.push_back(gpuWallSeconds([] { modified.step(1.0f / 60.0f); }));
    }
    state.counters["plain_ms"] = median(plainSteps) * 1000.0;
    state.counters["modified_ms"] = median(modifiedSteps) * 1000.0;
    state.counters["modified_over_plain"] = median(modifiedSteps) / median(plainSteps);
    state.counters["capacity"] = modified.container->buffers.capacity;
}
BENCHMARK(BM_ModifiedStepAgainstPlainStep)->Unit(benchmark::kMillisecond)->Iterations(30);
} // namespace
