/*
 * Carries instances placed on the CPU to the GPU and runs the linked modifier chain over them. The
 * set and its record are published once on the "inst" output; after that, a placement is copied
 * into the CPU shadows by store, and runModifiers uploads those shadows and dispatches the compute
 * program. A small counter defers program rebuilds to the next run, so that several changes in
 * between cost one rebuild.
 */
#include "fx/instancing/instancing_generator.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_image.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <cstring>

namespace
{
const char* const kProgramFile = "shaders/instance_modifiers/process_modifiers.comp";
} // namespace

void PlacerCore::create(EngineComponent& owner, uint32_t initialCount)
{
    output = publishInstanceSet(owner, initialCount, instanceSet, instances);
    program = shaderCreateComputeProgram(kProgramFile, {});
}

// The record keeps a raw pointer to the set, so the set is made first and must outlive the record.
// The owner must already have an "inst" output, since the pin found is written to unconditionally.
OutputPin* publishInstanceSet(EngineComponent& owner, uint32_t initialCount, std::unique_ptr<InstanceBufferSet>& set,
                              std::unique_ptr<InstancesResource>& record)
{
    set = CreateInstanceBufferSet(initialCount);
    record = std::make_unique<InstancesResource>(owner.name, set.get());
    OutputPin* output = nullptr;
    for (OutputPin* pin : owner.allOutputs)
        if (pin->name == "inst")
            output = pin;
    output->value = record.get();
    return output;
}

// A counter of 0 means no rebuild is pending and 1 means the next runModifiers rebuilds; a request
// already pending is left as it is.
void PlacerCore::preConfigure()
{
    if (modifierRebuildCounter == 0)
        modifierRebuildCounter = 1;
}

void PlacerCore::postConfigure() { modifierRebuildCounter = 1; }

// The first static input is taken to be the modifier chain, so an owner has to declare that pin
// before its other inputs.
void PlacerCore::inputChanged(EngineComponent& owner, int32_t inputPinId)
{
    if (owner.staticInputs.empty() || owner.staticInputs.front()->id != inputPinId)
        return;
    preConfigure();
    notifyOutputChanged(output->id);
    modifierRebuildCounter = 1;
}

void PlacerCore::store(EngineComponent& owner, const Placement& placement)
{
    if (placement.clamped && !clampReported)
        LOG_WARN("PlacerCore::store", __LINE__, "<%s> asks for more than %u instances; clamped to %u",
                 owner.name.c_str(), kMaxPlacedInstances, kMaxPlacedInstances);
    // Remembering the state warns once per run of clamped placements; a placement that fits arms
    // the warning again.
    clampReported = placement.clamped;

    InstanceBufferSet& set = *instanceSet;
    // Resized before the shadow pointers are taken, because a resize may replace the memory they
    // point to.
    set.Resize(placement.sizedFor);
    auto* transforms = reinterpret_cast<float*>(set.transforms->shadow.get());
    auto* colors = reinterpret_cast<uint16_t*>(set.colors->shadow.get());
    auto* hashes = reinterpret_cast<uint32_t*>(set.hashes->shadow.get());
    const uint32_t n = uint32_t(placement.instances.size());
    for (uint32_t i = 0; i < n; ++i)
    {
        const PlacedInstance& placed = placement.instances[i];
        // Twelve floats per transform and four halves per colour: instance 2 starts at float 24
        // and at half 8.
        memcpy(transforms + size_t(i) * 12, placed.rows, sizeof(placed.rows));
        const float channels[4] = {placed.color.x, placed.color.y, placed.color.z, placed.color.w};
        for (int c = 0; c < 4; ++c)
            colors[size_t(i) * 4 + size_t(c)] = floatToHalf(channels[c]);
        hashes[i] = placed.hash;
    }
    // Fewer written than sized for (skipped cells or samples): the live count drops without a resize, which
    // could reallocate and lose what was just written.
    set.count = n;
    set.WriteParams(n);
}

void PlacerCore::rebuildModifierProgram(EngineComponent& owner)
{
    ++rebuilds;
    eventSinkAddText("Rebuild program. Inject instance modifiers\n");
    BuildModifierProgram({}, collectModifierChain(*owner.staticInputs.front()), modifierProgram);
    injectModifierBlocks(program, modifierProgram);
}

void PlacerCore::runModifiers(EngineComponent& owner)
{
    InstanceBufferSet& set = *instanceSet;
    // The whole buffers go up, not just the live instances, and before the dispatch, which works
    // on the GPU copies.
    for (GpuBufferHandle* buffer : {set.transforms, set.colors, set.hashes})
        gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
    // The counter starts at 1, so the first run injects the modifier blocks before anything is
    // dispatched.
    if (modifierRebuildCounter > 0 && --modifierRebuildCounter == 0)
        rebuildModifierProgram(owner);
    DispatchModifierProgram(&set, program, set.count, fxBindMaterialAndLightBuffers(), {}, modifierProgram);
    reportModifierFailures(owner, modifierProgram);
}

void injectModifierBlocks(ShaderProgram* program, const ModifierProgram& modifiers)
{
    if (!program)
        return;
    // The blocks are plain defines and take effect only through the reload that follows.
    program->defines["INLINE_MODIFIERS_PARAMS_BLOCK"] = modifiers.paramsBlock;
    program->defines["INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK"] = modifiers.preSpawnBlock;
    program->defines["INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK"] = modifiers.postSpawnBlock;
    shaderReloadProgram(program);
}

void reportModifierFailures(EngineComponent& owner, const ModifierProgram& modifiers)
{
    if (modifiers.buildError)
        reportComponentStatus(&owner, 2, modifiers.buildErrorMessage);
    if (modifiers.executionFailed)
        reportComponentStatus(&owner, 2, modifiers.executionMessage);
}
