/*
 * Runs the compute programs with which generators place instances. create builds or borrows the
 * programs and publishes the instance set; after that, resize sets the count, rebuildWhenAsked
 * injects changed modifier code and a dispatch call runs a program. For programs that append, run
 * makes several passes over one buffer: count, scan to offsets, write. modifierRebuildCounter
 * carries a request from the configuration and input hooks to the next rebuild, and an empty
 * countingPrograms marks a generator that does not append.
 */
#include "fx/instancing/gpu_generator.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/grd_compute.h"
#include "fx/instancing/instancing_generator.h"
#include "graph/graph_evaluation.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
// The scan's total follows the counts at the largest offset alignment a device may ask of storage ranges.
constexpr uint64_t kTotalAlignment = 256;

// The invocations whose emissions can be ordered: as many as one scan takes and one storage binding holds.
uint32_t maxOrderedInvocations()
{
    // A count takes one 4-byte word, so a storage range of 134217728 bytes would hold 33554432 of
    // them, unless the scan's own limit is lower.
    return uint32_t(std::min<uint64_t>(GpuPrefixScan::kMaxCount, gpuCapacities.storageRangeBytes / 4));
}
} // namespace

// programs and countingPrograms are filled in step, so one entry index selects the writing and the
// counting variant of the same entry.
void GpuGeneratorCore::create(EngineComponent& owner, uint32_t initialCount, const char* programFile,
                              std::span<const char* const> entryDefines, bool appends)
{
    output = publishInstanceSet(owner, initialCount, instanceSet, instances);
    const auto build = [programFile](const char* entry, const char* mode)
    {
        ShaderDefines defines;
        if (entry)
            defines.emplace(entry, "main");
        if (mode)
            defines.emplace(mode, "1");
        return shaderCreateComputeProgram(programFile, defines);
    };
    std::vector<const char*> entries(entryDefines.begin(), entryDefines.end());
    // A null entry yields one program without an entry define, so programs.front() below has
    // something to return.
    if (entries.empty())
        entries.push_back(nullptr);
    for (const char* entry : entries)
    {
        programs.push_back(build(entry, appends ? "GENERATOR_WRITING" : nullptr));
        if (appends)
            countingPrograms.push_back(build(entry, "GENERATOR_COUNTING"));
    }
    program = programs.front();
    ownsPrograms = true;
}

// A shared program passed to the other create is left to its caller.
GpuGeneratorCore::~GpuGeneratorCore()
{
    if (ownsPrograms)
        for (const auto* built : {&programs, &countingPrograms})
            for (ShaderProgram* made : *built)
                shaderDestroyProgram(made);
    if (emissions)
        gpubufferRelease(emissions);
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
    // Set again after the notification, so a rebuild is due whatever the listeners did to the
    // counter.
    modifierRebuildCounter = 1;
}

void GpuGeneratorCore::rebuildWhenAsked(EngineComponent& owner)
{
    // A counter of 1 drops to 0 and rebuilds now, 3 would rebuild on the third call, and 0 or less
    // means nothing is pending.
    if (modifierRebuildCounter <= 0 || --modifierRebuildCounter != 0)
        return;
    eventSinkAddText("Rebuild program. Inject instance modifiers\n");
    const InputPin* spawn = input(owner, "spawn_mf");
    const InputPin* im = input(owner, "im");
    BuildModifierProgram(spawn ? collectModifierChain(*spawn) : std::vector<ModifierCode*>{},
                         im ? collectModifierChain(*im) : std::vector<ModifierCode*>{}, modifierProgram);
    // Counting programs get the same modifier code, since a modifier that changes how many
    // instances are emitted would otherwise make counts and writes disagree.
    for (const auto* built : {&programs, &countingPrograms})
        for (ShaderProgram* made : *built)
            injectModifierBlocks(made, modifierProgram);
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

// launch(program, bindings, invocations) records one dispatch. An appending program counts its emissions per
// invocation, the scan turns the counts into offsets in place, and the writing run places the instances there.
template <class Launch>
void GpuGeneratorCore::run(EngineComponent& owner, size_t entry, uint64_t threads, bool settle,
                           const BufferBindings& bindings, const Launch& launch)
{
    if (countingPrograms.empty())
    {
        launch(programs[entry], bindings, threads);
        return;
    }
    const uint32_t window = uint32_t(std::min<uint64_t>(threads, maxOrderedInvocations()));
    if (window < threads && !windowReported)
        LOG_WARN("GpuGeneratorCore::run", __LINE__, "<%s> runs %llu invocations; only the first %u place instances",
                 owner.name.c_str(), (unsigned long long)threads, window);
    windowReported = window < threads;

    // A binding holds one word at least; without invocations nothing reads it.
    const uint32_t countBytes = 4 * std::max(window, 1u);
    // Rounds up to a multiple of 256: 1000 invocations take 4000 bytes, the total lands at 4096
    // and the buffer needs 4100.
    const uint64_t totalOffset = (countBytes + kTotalAlignment - 1) / kTotalAlignment * kTotalAlignment;
    if (!emissions || emissions->size < totalOffset + 4)
    {
        if (emissions)
            gpubufferRelease(emissions);
        emissions = gpubufferCreateGPUOnly("GeneratorEmissions", totalOffset + 4);
    }
    const BufferRange counts = {emissions, countBytes, 0};
    BufferBindings counting = bindings;
    counting["GeneratorEmissionsBuffer"] = counts;

    // The counts of this first run are erased by the fill below; what lasts is its effect on other
    // bound buffers, such as the duplicate map.
    if (settle)
        launch(countingPrograms[entry], counting, window);
    {
        // The buffer is reused, so old counts must go. An indirect run may also have fewer
        // invocations than the window, and the scan still covers the whole window.
        RenderContext context;
        if (BeginRenderTransfer(context))
            gpubufferFill(context, emissions, 0, countBytes, 0);
        EndRender(context);
    }
    launch(countingPrograms[entry], counting, window);
    // A failed modifier run or scan leaves no valid offsets, so the writing pass is skipped.
    // Counts 2, 0, 3 become offsets 0, 2, 2 with a total of 5.
    if (modifierProgram.executionFailed ||
        !emissionScan.Run(counts, counts, window, {emissions, 4, int32_t(totalOffset)}))
        return;
    // Uses the same bindings and window as the counting run, so the offsets line up with the
    // invocations that were counted.
    launch(programs[entry], counting, window);
}

void GpuGeneratorCore::dispatch(EngineComponent& owner, uint64_t threads, const BufferBindings& bindings,
                                const TextureBindings& textures, bool settle)
{
    run(owner, 0, threads, settle, bindings,
        [&](ShaderProgram* with, const BufferBindings& bound, uint64_t invocations)
        { DispatchModifierProgram(instanceSet.get(), with, invocations, bound, textures, modifierProgram); });
    reportModifierFailures(owner, modifierProgram);
}

// The window just sizes the counts; the invocations come from arguments, so it must be an upper
// bound on them.
void GpuGeneratorCore::dispatchIndirect(EngineComponent& owner, size_t entry, const BufferRange& arguments,
                                        uint32_t window, const BufferBindings& bindings,
                                        const TextureBindings& textures, bool settle)
{
    run(owner, entry, window, settle, bindings,
        [&](ShaderProgram* with, const BufferBindings& bound, uint64_t)
        { DispatchModifierProgramIndirect(instanceSet.get(), with, arguments, bound, textures, modifierProgram); });
    // Reached also when run has given up early, so a modifier failure is still reported to the
    // owner.
    reportModifierFailures(owner, modifierProgram);
}

void GpuGeneratorCore::readout(Cvar& debug) const
{
    debug.string_value = fmt::format("Instances:{0}", instanceSet->ReadInstanceCount());
}
