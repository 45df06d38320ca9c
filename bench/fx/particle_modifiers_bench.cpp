// Two full containers of 1,000,000 particles stepped side by side in every iteration on the same device: one with
// its primitive emitter alone, one with the emitter and the Velocity, Swirl, Curl, Attractor and Kill modifiers.
// The modified step must stay within 3x of the plain one (the medians of the run).
#include "fx/particles/particle_modifiers.h"
#include "gpu_wall_time.h"
#include "particle_population.h"

#include <benchmark/benchmark.h>

namespace
{
constexpr int32_t kParticles = 1000000;

void BM_ModifiedStepAgainstPlainStep(benchmark::State& state)
{
    benchSceneInit("quorvane_particle_modifiers_bench");
    static ParticlePopulation plain = []
    {
        ParticlePopulation population("plain", kParticles);
        population.fill();
        return population;
    }();
    static ParticlePopulation modified = []
    {
        ParticlePopulation population("modified", kParticles,
                                      {"ParticleModifierVelocity", "ParticleModifierSwirl", "ParticleModifierCurl",
                                       "ParticleModifierAttractor", "ParticleModifierKill"});
        population.fill();
        return population;
    }();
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
