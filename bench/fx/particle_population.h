#pragma once
// A full particle container fed by a primitive emitter and, optionally, modifiers: the scene the particle
// benchmarks measure. The bench scene must be initialised and the particle types registered first.
#include "bench_scene.h"
#include "declared_cvar.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "gpu_wall_time.h"

#include <algorithm>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

inline double median(std::vector<double> samples)
{
    std::nth_element(samples.begin(), samples.begin() + samples.size() / 2, samples.end());
    return samples[samples.size() / 2];
}

// The medians of a plain copy's and of each named kind of work's wall and CPU time ("<name>_ms",
// "<name>_cpu_ms"), and each kind over the copy ("<name>_over_copy", "<name>_over_copy_cpu").
inline void reportAgainstCopy(benchmark::State& state, const GpuCostSamples& copies,
                              std::initializer_list<std::pair<const char*, const GpuCostSamples*>> kinds)
{
    state.counters["copy_ms"] = median(copies.wall) * 1000.0;
    state.counters["copy_cpu_ms"] = median(copies.cpu) * 1000.0;
    for (const auto& [name, samples] : kinds)
    {
        const std::string n(name);
        state.counters[n + "_ms"] = median(samples->wall) * 1000.0;
        state.counters[n + "_cpu_ms"] = median(samples->cpu) * 1000.0;
        state.counters[n + "_over_copy"] = median(samples->wall) / median(copies.wall);
        state.counters[n + "_over_copy_cpu"] = median(samples->cpu) / median(copies.cpu);
    }
}

inline void linkTo(EngineComponent* consumer, const char* input, int32_t outputId)
{
    InputPin* pin = consumer->FindInput(input);
    pin->connections.push_back(outputId);
    consumer->OnInputChanged(pin->id);
}

struct ParticlePopulation
{
    particlecontainerfx* container = nullptr;
    std::vector<EngineComponent*> producers; // the emitter first
    float time = 0.0f;

    ParticlePopulation(const char* name, int32_t particles, std::initializer_list<const char*> modifiers = {})
    {
        container = static_cast<particlecontainerfx*>(benchCreate("ParticleContainer", name));
        container->maxParticles.value.x = float(particles);
        declaredCvar(container, "max lifetime").value.x = 1000.0f;
        container->PostConfigure();
        auto* emitter = static_cast<particleemitterfx*>(benchCreate("ParticleEmitterPrimitive", "ball"));
        emitter->PostConfigure();
        // Ten times the capacity a second: the ten-second step of fill() fills every slot, and each step refills
        // the few that die.
        declaredCvar(emitter, "emission rate").value.x = float(particles) * 10.0f;
        declaredCvar(emitter, "lifetime").value.x = 1000.0f;
        producers.push_back(emitter);
        for (const char* type : modifiers)
        {
            EngineComponent* modifier = benchCreate(type, type);
            modifier->PostConfigure();
            producers.push_back(modifier);
        }
        for (EngineComponent* producer : producers)
            linkTo(container, "modifier", producer->allOutputs.front()->id);
    }

    // Filled in one step: the budget of a ten-second step is far above the capacity.
    void fill()
    {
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
        for (EngineComponent* producer : producers)
            producer->Process(&list, t);
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, t);
        container->Process(&list, t);
        container->UpdateForRendering(false);
    }
};
