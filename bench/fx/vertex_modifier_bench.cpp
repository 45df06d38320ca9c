// A frame of a small scene whose torus of 100,000 vertices is drawn with and without a vertex modifier chain
// ("vm": Noise, Twist, Gerstner waves of 8 octaves and Displace), side by side in one run: GPU wall time of the
// whole frame (shadow, G-buffer and the rest). The frame with the chain must stay within 2x the frame without.
#include "bench_scene.h"
#include "fx/geometry/vertex_modifiers.h"
#include "gpu_wall_time.h"
#include "graph/cvar_tree_lookup.h"

#include <benchmark/benchmark.h>

namespace
{
struct VertexModifierScene
{
    primitivefx* torus = nullptr;
    std::vector<int32_t> chain; // the modifiers' "vm" outputs

    VertexModifierScene()
    {
        benchSceneInit("quorvane_vertex_modifier_bench");

        torus = static_cast<primitivefx*>(benchCreate("Primitive", "torus"));
        // 500 x 200 rings: 100,000 vertices.
        torus->subdivisions1.value.x = 500;
        torus->subdivisions2.value.x = 200;
        torus->radius1.value.x = 1.0f;
        torus->radius2.value.x = 0.3f;
        torus->position.value = {0, 1, 0, 0};
        benchLightAndPrimitive(torus);

        for (const char* type :
             {"VertexModifierNoise", "VertexModifierTwist", "VertexModifierGerstnerWaves", "VertexModifierDisplace"})
        {
            auto* modifier = static_cast<modifierfactorfx*>(benchCreate(type, type));
            if (Cvar* octaves = CvarTreeFindCvar("Wave Octaves", modifier->GetCvarBranch()))
                octaves->value.x = 8;
            modifier->PostConfigure();
            chain.push_back(modifier->output->id);
        }
    }

    void link(bool linked) { benchLinkChain(torus, "vm", linked ? chain : std::vector<int32_t>{}); }
};

VertexModifierScene& scene()
{
    static VertexModifierScene shared;
    return shared;
}

void BM_VertexModifierFrame(benchmark::State& state)
{
    VertexModifierScene& s = scene();
    const bool linked = state.range(0) != 0;
    s.link(linked);
    gpuTimed(state, [] { return gpuWallSeconds(benchFrame); });
    state.SetLabel(linked ? "vm chain of 4" : "no chain");
    state.counters["vm_buffers"] = double(s.torus->materialSlots.modifiers.vertex.bindings.size());
}
BENCHMARK(BM_VertexModifierFrame)
    ->Arg(0)
    ->Arg(1)
    ->Arg(0)
    ->Arg(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(20);
} // namespace
