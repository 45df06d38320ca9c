// A frame of a small scene whose primitive draws with and without a fragment factor chain ("fm") of six factors
// that upload their parameters in every pass, in the same run. Evaluating and recording the frame with the chain
// must stay within 1.3x the CPU time of the frame without it: the uploads go into the frame's own commands,
// never a submission each.
#include "bench_scene.h"
#include "fx/instancing/modifier_factors.h"
#include "fx/scene/light_node.h"
#include "fx/scene/primitive_renderer.h"
#include "fx/scene/scene_player.h"

#include <benchmark/benchmark.h>

namespace
{
struct FactorChainScene
{
    primitivefx* sphere = nullptr;
    std::vector<int32_t> chain; // the factors' "mf" outputs

    FactorChainScene()
    {
        benchSceneInit("quorvane_factor_bench");

        sphere = static_cast<primitivefx*>(benchCreate("Primitive", "sphere"));
        sphere->position.value = {0, 1, 0, 0};
        benchLightAndPrimitive(sphere);

        // Three written in every pass, three placed in space (in every pass or in the Geometry pass).
        using T = ComponentType;
        for (T type : {T::ModifierFactorHash, T::ModifierFactorNormal, T::ModifierFactorFromColor,
                       T::ModifierFactorFromPosition, T::ModifierFactorDistancePlane, T::ModifierFactorDistanceRadial})
        {
            auto* factor =
                static_cast<modifierfactorfx*>(benchCreate(ComponentRegistry[size_t(type)].typeName, "factor"));
            factor->PostConfigure();
            chain.push_back(factor->output->id);
        }
        sphere->materialSlots[0].shader.string_value =
            "#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, "
            "vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\treturn albedo * "
            "modifier_factor.factor;\n}\n";
        sphere->PostConfigure();
    }

    void link(bool linked) { benchLinkChain(sphere, "fm", linked ? chain : std::vector<int32_t>{}); }
};

FactorChainScene& scene()
{
    static FactorChainScene shared;
    return shared;
}

void BM_FactorChainFrame(benchmark::State& state)
{
    FactorChainScene& s = scene();
    const bool linked = state.range(0) != 0;
    s.link(linked);
    for (auto _ : state)
        benchFrame();
    vkDeviceWaitIdle(GFXAPI::GetDeviceContext().device());
    state.SetLabel(linked ? "fm chain of 6" : "no chain");
    // What the surfaces bind: the chain's six parameter buffers, or none.
    state.counters["fm_buffers"] = double(s.sphere->materialSlots.modifiers.factor.bindings.size());
}
BENCHMARK(BM_FactorChainFrame)->Arg(0)->Arg(1)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->Iterations(150);
} // namespace
