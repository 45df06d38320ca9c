/*
 * Runs a modifier chain's code over a geometry in a compute pass, with one cached program for each
 * pair of code blocks. EvaluateAndStoreModifierFactor fetches the program, binds the geometry
 * under "In" names along with the chain's parameter ranges, dispatches, and then places barriers
 * on what was bound. The cache has no lock.
 */
#include "fx/geometry/modifier_factor_baking.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "renderer/effect_bindings.h"
#include "renderer/modifier_code.h"
#include "shaders/shader_program.h"

#include <unordered_map>

namespace
{
// Main thread only; entries live for the run (hot reload rebuilds them in place).
std::unordered_map<std::string, ShaderProgram*>& bakingPrograms()
{
    static std::unordered_map<std::string, ShaderProgram*> programs;
    return programs;
}

// 1024 x 64 = 65536, the number passed as the define below, so the two must change together.
constexpr uint32_t kBakingGroups = 1024; // times 64 invocations: "GPU_THREADS_COUNT"
} // namespace

std::string modifierFactorBakingKey(const VertexModifierProgram& chain)
{
    return chain.transformBlock + chain.paramsBlock;
}

ShaderProgram* modifierFactorBakingProgram(const VertexModifierProgram& chain)
{
    // The null entry goes in before compilation, so later calls find the key and return the stored
    // pointer without compiling again.
    auto [entry, added] = bakingPrograms().try_emplace(modifierFactorBakingKey(chain), nullptr);
    if (added)
        entry->second = shaderCreateComputeProgram("shaders/commons/evaluate_and_store_modifiers.comp",
                                                   {{"GPU_THREADS_COUNT", "65536"},
                                                    {"INLINE_MODIFIERS_PARAMS_BLOCK", chain.paramsBlock},
                                                    {"INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK", chain.transformBlock}});
    return entry->second;
}

void EvaluateAndStoreModifierFactor(GeometryInformation* geometry, VertexModifierProgram* chain)
{
    if (!geometry || !chain)
        return;
    ShaderProgram* program = modifierFactorBakingProgram(*chain);
    RenderContext context;
    if (BeginRenderCompute(context, program))
    {
        GpuTimestampScope timing("EvaluateAndStoreModifierFactor", false);
        BufferBindings bindings = fxBindMaterialAndLightBuffers();
        fxBindGeometryInformationPrefixed(geometry, bindings, "In");
        // Assigned after the geometry's buffers, so a range of the chain wins if a name occurs in
        // both.
        for (const auto& [name, range] : chain->bindings)
            bindings[name] = range;
        fxBindUnreadBlock(bindings, program, "EvaluateAndStoreModifierParamsBuffer");
        BindBuffers(context, bindings);
        Dispatch(context, kBakingGroups, 1, 1);
        BarrierBoundResources(context);
    }
    // Reached also when the pass could not begin; in that case nothing was dispatched.
    EndRender(context);
}
