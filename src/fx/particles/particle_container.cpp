/*
 * Owns the GPU buffers of one particle population and runs the compute program that steps it.
 * Links on the "modifier" input become shader text: a change there arms rebuildCountdown, and the
 * next UpdateForRendering calls RebuildLifecycleProgram before anything is dispatched. Process
 * only records the frame's time; UpdateForRendering does the step, ranking the free slots if the
 * program reads them, binding everything by name and dispatching. chainLinks and modifierBuffers
 * tie the shader names of the last rebuild to the records that each step binds.
 */
#include "fx/particles/particle_container.h"

#include "core/event_sink.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/modifier_code.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <fmt/format.h>
#include <optional>

namespace
{
using namespace declare;
using C = particlecontainerfx;

// "max lifetime" has no field: its value goes from the row into the step block through fill. The
// other rows are fields because the methods below read them.
constexpr CvarDescriptor kCvars[] = {
    Int(&C::maxParticles, "max particles", C::kDefaultParticles),
    Float("max lifetime", 10, 0, 1000).fills(kLifecycleBlock, "lifecycle_params.max_lifetime"),
    Bool(&C::positionHistory, "Position History", false),
    Bool(&C::externalUpdate, "External Update", false),
    Bool(&C::resetOnRewind, "Reset On Rewind", false),
};

constexpr PinDescriptor kPins[] = {
    Input("modifier", {PinTypeParticleCode, PinTypeModifierFactor}, true),
    Output<&C::output>("particles", PinTypeParticles),
};

constexpr const char* kLifecycleShader = "shaders/particles/particle_buffer_lifecycle.comp";
constexpr const char* kFreeSlotsShader = "shaders/particles/particle_free_slots.comp";
constexpr const char* kFreeRanks = "ParticleFreeRanksData";
constexpr const char* kParamsBlock = "INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK";
constexpr const char* kTransformBlock = "INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK";

// The records the chain counts: emitter and modifier records, and modifier factors.
const ModifierCode* chainRecord(const Resource* value)
{
    // Null covers an unconnected pin, a pin without a value and a value of another type; callers
    // skip it without spending a VM number.
    if (!value || (value->type != PinTypeParticleCode && value->type != PinTypeModifierFactor))
        return nullptr;
    return dynamic_cast<const ModifierCode*>(value);
}

// Reads the size through the handle, so the buffer must not be null.
BufferRange wholeOf(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

std::string vmName(int32_t n) { return fmt::format("VM{0}", n); }

// Shared by every container; made by the first step that ranks.
ShaderProgram* freeSlotsProgram()
{
    static ShaderProgram* program = shaderCreateComputeProgram(kFreeSlotsShader, {});
    return program;
}

// Only a chain with emitters reads the ranks.
bool readsFreeRanks(const ShaderProgram& program)
{
    if (!program.compute)
        return false;
    const auto& buffers = program.compute->reflection.buffer_resources;
    // Being listed is not enough: unless the block is also referenced, ranking would be work that
    // no emitter reads.
    const auto found = buffers.find(kFreeRanks);
    return found != buffers.end() && found->second.referenced;
}
} // namespace

const ComponentDescriptor particlecontainerfx::descriptor = describeComponent<particlecontainerfx>(
    {ComponentType::ParticleContainer, "ParticleContainer", ComponentKind::Particles, "Particle Container"}, kCvars,
    kPins);
static const ComponentRegistration registration{&particlecontainerfx::descriptor};

ParticlesResource::ParticlesResource(const std::string& componentName, particlecontainerfx* container)
    : Resource(PinTypeParticles, fmt::format("{0}/internal/output", componentName)), container(container)
{
}

std::vector<particlecontainerfx*> linkedParticleContainers(EngineComponent* consumer, const InputPin& input)
{
    std::vector<particlecontainerfx*> containers;
    for (int32_t pinId : input.connections)
    {
        // Pins without a value are passed over in silence; only a value of the wrong type is
        // reported.
        const OutputPin* pin = findOutputPinById(pinId);
        if (!pin || !pin->value)
            continue;
        const auto* particles =
            pin->value->type == PinTypeParticles ? dynamic_cast<const ParticlesResource*>(pin->value) : nullptr;
        if (!particles)
        {
            reportComponentStatus(consumer, 1,
                                  fmt::format("Input <{0}> takes the output of a particle container", input.name));
            continue;
        }
        if (particles->container)
            containers.push_back(particles->container);
    }
    return containers;
}

// Multiplies the x and y sizes, so 8 by 8 gives 64. The static is filled by the first program that
// has a compute stage; until then the call returns 1 and stores nothing, so an early call does not
// fix a wrong size for the run.
uint32_t particleLifecycleGroupSize(const ShaderProgram& program)
{
    static uint32_t groupSize = 0;
    if (groupSize == 0 && program.compute)
        groupSize = std::max(program.compute->reflection.local_size_x, 1u) *
                    std::max(program.compute->reflection.local_size_y, 1u);
    return std::max(groupSize, 1u);
}

particlecontainerfx::particlecontainerfx(const std::string& name)
    : DeclaredComponent<particlecontainerfx>(name), output(name, this)
{
}

particlecontainerfx::~particlecontainerfx()
{
    // prevPositions is null without Position History, hence the test. The handles in
    // modifierBuffers come from the linked records and are not released here.
    for (GpuBufferHandle* buffer : {buffers.positions, buffers.prevPositions, buffers.states, freeRanks, freeCount})
        if (buffer)
            gpubufferRelease(buffer);
}

void particlecontainerfx::OnDeclared()
{
    // Both injection blocks start empty; the first rebuild replaces them with the text of the
    // chain.
    lifecycleProgram = shaderCreateComputeProgram(kLifecycleShader, {{kParamsBlock, ""}, {kTransformBlock, ""}});
    AllocateBuffers(kDefaultParticles);
}

bool particlecontainerfx::GetTransformVariables(Cvar**, Cvar**, Cvar**) { return false; }

void particlecontainerfx::PreConfigure()
{
    // A countdown already running keeps its value, so this neither delays nor shortens a pending
    // rebuild.
    if (rebuildCountdown == 0)
        rebuildCountdown = 1;
}

void particlecontainerfx::PostConfigure()
{
    // Replaces the default-sized buffers of OnDeclared with ones for the configured count;
    // particles in the old buffers are lost.
    AllocateBuffers(maxParticles.asInt());
    rebuildCountdown = 1;
}

void particlecontainerfx::Process(RenderList*, Timestep step)
{
    timestep = step;
    // With External Update on, the frame starts out as already stepped, so ordinary calls of
    // UpdateForRendering return. A driver such as the accelerator clears the flag itself before
    // each step.
    updatedThisFrame = externalUpdate.isOn() ? 1 : 0;
}

void particlecontainerfx::VariableResourceModified(Cvar* cvar)
{
    // Only these two settings decide which buffers exist and how large they are; reallocating for
    // others would throw the population away for nothing.
    if (cvar != &maxParticles && cvar != &positionHistory)
        return;
    if (maxParticles.asFloat() < 0.0f)
        maxParticles.value.x = 0.0f;
    AllocateBuffers(maxParticles.asInt());
    // Consumers may have bound the handles just released, so they are told of the change.
    notifyOutputChanged(staticOutputs.front()->id);
}

void particlecontainerfx::OnInputChanged(int32_t inputPinId)
{
    if (inputPinId != staticInputs.front()->id)
        return;
    PreConfigure();
    notifyOutputChanged(staticOutputs.front()->id);
    eventSinkAddText("Rebuild program initiated\n");
    rebuildCountdown = 1;
}

void particlecontainerfx::AllocateBuffers(int32_t n)
{
    // Each handle is cleared after its release, so a buffer that is not recreated below, such as
    // prevPositions without Position History, stays null and is not released twice.
    for (GpuBufferHandle** buffer :
         {&buffers.positions, &buffers.prevPositions, &buffers.states, &freeRanks, &freeCount})
    {
        if (*buffer)
            gpubufferRelease(*buffer);
        *buffer = nullptr;
    }
    buffers.capacity = particleCapacityFor(n, gpuCapacities.storageBufferRange);
    if (buffers.capacity < n)
        LOG_WARN("particlecontainerfx::AllocateBuffers", __LINE__,
                 "%s: %d particles are more than a container holds on this device, clamped to %d", name.c_str(), n,
                 buffers.capacity);
    // m sizes the memory, while buffers.capacity stays the number of slots that are stepped. Ranks
    // take 4 bytes a slot: m = 30000 gives 120000 bytes.
    const uint64_t m = particleAllocationFor(buffers.capacity);
    buffers.positions = gpubufferCreateGPUOnly("ParticlePositions", kParticlePositionBytes * m);
    if (positionHistory.isOn())
        buffers.prevPositions = gpubufferCreateGPUOnly("ParticlePositionsPrev", kParticlePositionBytes * m);
    buffers.states = gpubufferCreateGPUOnly("ParticleStates", kParticleStateBytes * m);
    freeRanks = gpubufferCreateGPUOnly("ParticleFreeRanks", 4 * m);
    freeCount = gpubufferCreateGPUOnly("ParticleFreeCount", 16);
}

GpuBlock particlecontainerfx::LifecycleParams(bool resetNow) const
{
    const bool rewindReset = resetOnRewind.isOn() && timestep.rewound;
    // The layout is asked of the program as it stands now, so the block has to be built after a
    // due rebuild, as UpdateForRendering does.
    GpuBlock block(shaderProgramBlockLayout(lifecycleProgram, kLifecycleBlock), kLifecycleBlock);
    // Ids at or above the capacity are not stepped.
    block.fill(*this)
        .set("lifecycle_params.time_step", timestep.delta)
        .set("lifecycle_params.reset", int32_t(resetNow || rewindReset ? 1 : 0))
        .set("lifecycle_params.capacity", buffers.capacity);
    return block;
}

// Binds by the numbers of the last rebuild. With links numbered 0, 1 and 2 and the second one
// gone, VM0 and VM2 are still bound under their own names, and VM1 keeps only what the caller
// bound from modifierBuffers.
void particlecontainerfx::bindChainRecords(BufferBindings& bindings) const
{
    for (const auto& [pinId, n] : chainLinks)
    {
        const OutputPin* pin = findOutputPinById(pinId);
        const ModifierCode* record = chainRecord(pin ? pin->value : nullptr);
        if (!record)
            continue;
        // A particle record can carry extra bindings, textures or an instance set besides its
        // parameter buffer, so a helper of its own binds it.
        if (const auto* particleRecord = dynamic_cast<const ParticleModifierCode*>(record))
            bindParticleRecord(bindings, *particleRecord, vmName(n));
        else if (record->paramsBuffer)
        {
            // The factor's current buffer wins over the one remembered at the rebuild.
            bindings[vmName(n)] = wholeOf(record->paramsBuffer);
        }
    }
}

void particlecontainerfx::UpdateForRendering(bool resetNow)
{
    // The countdown runs before the flag is tested, so a rebuild happens even in a frame already
    // marked as stepped. From 1 it drops to 0 and rebuilds; at 0 nothing is due.
    if (rebuildCountdown > 0 && --rebuildCountdown == 0)
        RebuildLifecycleProgram();
    if (updatedThisFrame)
        return;
    updatedThisFrame = 1;

    const bool marked = GpuMarkersAvailable();
    const std::string label =
        marked || gpuProfilingEnabled ? fmt::format("ParticleContainerLifecycle:{0}", name) : std::string();
    std::optional<GpuTimestampScope> timing;
    if (gpuProfilingEnabled)
        timing.emplace(label, true);
    if (marked)
        GpuMarkerBegin(label.c_str());

    // After the swap prevPositions holds the result of the last step and positions is the one to
    // write. A paused step does not swap, so the previous positions survive the pause.
    if (buffers.prevPositions && timestep.delta > 0.0f)
        std::swap(buffers.positions, buffers.prevPositions);

    const GpuBlock params = LifecycleParams(resetNow);
    // Ranking must come before the lifecycle dispatch, which hands out slots by these ranks. Both
    // passes read the same step block.
    if (lifecycleProgram && readsFreeRanks(*lifecycleProgram) && buffers.capacity > 0)
        rankFreeSlots(bufferRangeOf(params));
    RenderContext context;
    if (BeginRenderCompute(context, lifecycleProgram))
    {
        const RaytracePartition* partition = activeRaytracer ? raytracePartition : nullptr;
        BufferBindings bindings = fxBindMaterialAndLightBuffers();
        fxBindParticleBuffers(bindings, buffers);
        // The program steps from "ParticlePrevPositionsData": the previous positions only when it moves them on;
        // a paused step reads and writes the same ones.
        if (!buffers.prevPositions || !(timestep.delta > 0.0f))
            bindings["ParticlePrevPositionsData"] = wholeOf(buffers.positions);
        // The index is the VM number, and null entries hold the place of records without a
        // parameter buffer. These are bound first so that bindChainRecords can replace them with
        // the current ones.
        for (size_t i = 0; i < modifierBuffers.size(); ++i)
            if (modifierBuffers[i])
                bindings[vmName(int32_t(i))] = wholeOf(modifierBuffers[i]);
        // Without a ray tracer the partition's names are bound to stand-ins: emitters on surfaces find none.
        fxBindTransformedGeometry(bindings, partition);
        fxBindGlobalVariables(bindings, {timestep.time, timestep.delta});
        bindings[kLifecycleBlock] = bufferRangeOf(params);
        bindings[kFreeRanks] = wholeOf(freeRanks);
        bindChainRecords(bindings);
        TextureBindings textures;
        if (partition)
            textures["s_grid_marker"] = partitionGridMarkerBinding(*partition);
        BindBuffers(context, bindings);
        BindTextures(context, textures);
        const DispatchGroups groups =
            dispatchGroupsFor(uint64_t(buffers.capacity), particleLifecycleGroupSize(*lifecycleProgram));
        if (groups.x > 0)
            Dispatch(context, groups.x, groups.y, 1);
        // Whatever reads these buffers next, such as the following sub-step, must see the finished
        // writes.
        BarrierBoundResources(context);
    }
    EndRender(context);
    if (marked)
        GpuMarkerEnd();
}

// Works in two passes: a compute program marks the slots in freeRanks, then a prefix scan turns
// the marks into ranks over the same range and writes their number to freeCount. If either pass
// fails, the ranks are overwritten with 0xFFFFFFFF instead.
void particlecontainerfx::rankFreeSlots(const BufferRange& lifecycleParams)
{
    ShaderProgram* program = freeSlotsProgram();
    RenderContext context;
    const bool marked = BeginRenderCompute(context, program);
    if (marked)
    {
        BindBuffers(context, {{"ParticleStatesData", wholeOf(buffers.states)},
                              {kFreeRanks, wholeOf(freeRanks)},
                              {kLifecycleBlock, lifecycleParams}});
        const DispatchGroups groups =
            dispatchGroupsFor(uint64_t(buffers.capacity), std::max(program->compute->reflection.local_size_x, 1u));
        Dispatch(context, groups.x, groups.y, 1);
        BarrierBoundResources(context);
    }
    EndRender(context);
    // The marks become ranks in place.
    const BufferRange ranks = {freeRanks, uint32_t(4 * buffers.capacity), 0};
    // The scan is not tried when the marking pass could not begin, because it would rank stale
    // marks.
    if (marked && rankScan.Run(ranks, ranks, uint32_t(buffers.capacity), wholeOf(freeCount)))
        return;
    // Marks or ranks of an earlier step would hand out slots that are not free now, and unranked marks every free
    // slot: the emitters take none this step, as no slot has a rank.
    RenderContext unranked;
    if (BeginRenderTransfer(unranked))
    {
        gpubufferFill(unranked, freeRanks, 0, ranks.size, 0xFFFFFFFFu);
        // The lifecycle dispatch that follows reads the ranks, so the fill has to be finished
        // first.
        BarrierBuffers(unranked, {ranks});
    }
    EndRender(unranked);
    reportComponentStatus(this, 2, "The free particle slots could not be ranked: nothing is emitted");
}

void particlecontainerfx::RebuildLifecycleProgram()
{
    modifierBuffers.clear();
    chainLinks.clear();
    eventSinkAddText("Rebuild shader. Inject particle modifiers\n");
    std::string params, code;
    std::map<std::string, std::string> extraBlocks;
    int32_t n = 0;
    // n grows only with usable records, so it stays equal to the length of modifierBuffers and
    // chainLinks. A chain of record, dead link, record gets VM0 and VM1, not VM0 and VM2.
    for (int32_t pinId : staticInputs.front()->connections)
    {
        const OutputPin* pin = findOutputPinById(pinId);
        const ModifierCode* record = chainRecord(pin ? pin->value : nullptr);
        if (!record)
            continue;
        const std::string vm = vmName(n);
        params += SubstituteNameAlways(record->paramsTemplate, vm);
        code += SubstituteNameAlways(record->codeTemplate, vm);
        modifierBuffers.push_back(record->paramsBuffer);
        // The block names take the VM number as well, so that two emitters of the same kind fill
        // separate blocks.
        if (const auto* particleRecord = dynamic_cast<const ParticleModifierCode*>(record))
            for (const auto& [key, text] : particleRecord->extraInlineBlocks)
                extraBlocks[SubstituteNameAlways(key, vm)] = SubstituteNameAlways(text, vm);
        chainLinks.emplace_back(pinId, n);
        ++n;
    }
    if (!lifecycleProgram)
        return;
    // Copied before any define changes; the failure branch needs the complete set to go back to.
    const ShaderDefines lastGood = lifecycleProgram->defines;
    lifecycleProgram->defines[kParamsBlock] = params;
    lifecycleProgram->defines[kTransformBlock] = code;
    for (auto& [key, text] : extraBlocks)
        lifecycleProgram->defines[key] = std::move(text);
    if (!shaderReloadProgram(lifecycleProgram))
    {
        // A chain that does not compile, or binds more than a stage may, leaves the program that ran before
        // running; the rebuild with its texts comes from the shader cache.
        std::string message = "Particle modifiers could not be injected";
        // The program's first message says more than the general text, so it is preferred when
        // there is one.
        if (lifecycleProgram->compute && !lifecycleProgram->compute->reflection.messages.empty())
            message = lifecycleProgram->compute->reflection.messages.front();
        reportComponentStatus(this, 2, message);
        lifecycleProgram->defines = lastGood;
        shaderReloadProgram(lifecycleProgram);
    }
    // code is the text just asked for, logged also when the branch above went back to the older
    // defines.
    LOG_INFO("particlecontainerfx::UpdateForRendering", __LINE__, "current modifier block:%s:<%s>",
             currentProject ? currentProject->name.c_str() : "", code.c_str());
    RenderContext context;
    BeginRenderCompute(context, lifecycleProgram);
    EndRender(context);
}
