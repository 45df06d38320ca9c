#include "fx/instancing/gpu_generator.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "fx/instancing/instance_placement.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <fmt/format.h>

void GpuGeneratorCore::create(EngineComponent& owner, uint32_t initialCount, const char* programFile)
{
    instanceSet = CreateInstanceBufferSet(initialCount);
    instances = std::make_unique<InstancesResource>(owner.name, instanceSet.get());
    for (OutputPin* pin : owner.allOutputs)
        if (pin->name == "inst")
            output = pin;
    output->value = instances.get();
    program = shaderCreateComputeProgram(programFile, {});
}

void GpuGeneratorCore::preConfigure()
{
    if (modifierRebuildCounter == 0)
        modifierRebuildCounter = 1;
}

void GpuGeneratorCore::postConfigure() { modifierRebuildCounter = 1; }

const InputPin* GpuGeneratorCore::input(const EngineComponent& owner, const char* name) const
{
    for (const auto& pin : owner.staticInputs)
        if (pin->name == name)
            return pin.get();
    return nullptr;
}

void GpuGeneratorCore::inputChanged(EngineComponent& owner, int32_t inputPinId)
{
    const InputPin* spawn = input(owner, "spawn_mf");
    const InputPin* im = input(owner, "im");
    if ((!spawn || spawn->id != inputPinId) && (!im || im->id != inputPinId))
        return;
    preConfigure();
    notifyOutputChanged(output->id);
    modifierRebuildCounter = 1;
}

void GpuGeneratorCore::rebuildWhenAsked(EngineComponent& owner)
{
    if (modifierRebuildCounter <= 0 || --modifierRebuildCounter != 0)
        return;
    ++rebuilds;
    eventSinkAddText("Rebuild program. Inject instance modifiers\n");
    const InputPin* spawn = input(owner, "spawn_mf");
    const InputPin* im = input(owner, "im");
    BuildModifierProgram(spawn ? collectModifierChain(*spawn) : std::vector<ModifierCode*>{},
                         im ? collectModifierChain(*im) : std::vector<ModifierCode*>{}, modifierProgram);
    if (!program)
        return;
    program->defines["INLINE_MODIFIERS_PARAMS_BLOCK"] = modifierProgram.paramsBlock;
    program->defines["INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK"] = modifierProgram.preSpawnBlock;
    program->defines["INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK"] = modifierProgram.postSpawnBlock;
    shaderReloadProgram(program);
}

void GpuGeneratorCore::resize(EngineComponent& owner, GeneratorCount count)
{
    if (count.clamped && !clampReported)
        LOG_WARN("GpuGeneratorCore::resize", __LINE__, "<%s> asks for an instance count outside 0..%u; clamped to %u",
                 owner.name.c_str(), kMaxPlacedInstances, count.count);
    clampReported = count.clamped;
    instanceSet->Resize(count.count);
    instanceSet->WriteParams(0);
}

void GpuGeneratorCore::dispatch(EngineComponent& owner, uint64_t threads, const BufferBindings& bindings,
                                const TextureBindings& textures)
{
    DispatchModifierProgram(instanceSet.get(), program, threads, bindings, textures, modifierProgram);
    if (modifierProgram.buildError)
        reportComponentStatus(&owner, 2, modifierProgram.buildErrorMessage);
    if (modifierProgram.executionFailed)
        reportComponentStatus(&owner, 2, modifierProgram.executionMessage);
}

void GpuGeneratorCore::readout(Cvar& debug) const
{
    debug.string_value = fmt::format("Instances:{0}", instanceSet->ReadInstanceCount());
}
