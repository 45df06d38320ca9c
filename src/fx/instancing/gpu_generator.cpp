#include "fx/instancing/gpu_generator.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "fx/instancing/instancing_generator.h"
#include "graph/graph_evaluation.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

void GpuGeneratorCore::create(EngineComponent& owner, uint32_t initialCount, const char* programFile,
                              std::span<const char* const> entryDefines)
{
    output = publishInstanceSet(owner, initialCount, instanceSet, instances);
    if (entryDefines.empty())
        programs = {shaderCreateComputeProgram(programFile, {})};
    for (const char* entry : entryDefines)
        programs.push_back(shaderCreateComputeProgram(programFile, {{entry, "main"}}));
    program = programs.front();
    ownsPrograms = true;
}

GpuGeneratorCore::~GpuGeneratorCore()
{
    if (ownsPrograms)
        for (ShaderProgram* made : programs)
            shaderDestroyProgram(made);
}

void GpuGeneratorCore::create(EngineComponent& owner, uint32_t initialCount, ShaderProgram* sharedProgram)
{
    output = publishInstanceSet(owner, initialCount, instanceSet, instances);
    programs = {sharedProgram};
    program = sharedProgram;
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
    eventSinkAddText("Rebuild program. Inject instance modifiers\n");
    const InputPin* spawn = input(owner, "spawn_mf");
    const InputPin* im = input(owner, "im");
    BuildModifierProgram(spawn ? collectModifierChain(*spawn) : std::vector<ModifierCode*>{},
                         im ? collectModifierChain(*im) : std::vector<ModifierCode*>{}, modifierProgram);
    for (ShaderProgram* built : programs)
        injectModifierBlocks(built, modifierProgram);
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
    reportModifierFailures(owner, modifierProgram);
}

void GpuGeneratorCore::dispatchIndirect(EngineComponent& owner, ShaderProgram* with, const BufferRange& arguments,
                                        const BufferBindings& bindings, const TextureBindings& textures)
{
    DispatchModifierProgramIndirect(instanceSet.get(), with, arguments, bindings, textures, modifierProgram);
    reportModifierFailures(owner, modifierProgram);
}

void GpuGeneratorCore::readout(Cvar& debug) const
{
    debug.string_value = fmt::format("Instances:{0}", instanceSet->ReadInstanceCount());
}
