/*
 * Produces instances on the GPU from particle data: one generator walks the snapshot ring of a
 * linked ribbon renderer, the other the particles of a linked container. Both Generate methods
 * keep the same order: bound the requested count, resize the output, find the source, pack the
 * parameter block, rebuild the program when asked, dispatch, then run the readout. Without a
 * usable source they report a status and skip the dispatch, while the rest still runs. The
 * parameter block is a local whose range is bound for the dispatch, so it has to stay in scope
 * until that call returns.
 */
#include "fx/particles/particle_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
using namespace declare;
using RI = instancingribbonfx;
using PI = instancingparticlesfx;

constexpr CvarDescriptor kRibbonCvars[] = {
    Int(&RI::instances, "Instances", 1000),
    Int(&RI::firstRibbons, "First Ribbons", 0),
    Int(&RI::skipRibbons, "Skip Ribbons", 1),
    Int(&RI::skipSegments, "Skip Segments", 1),
    Text(&RI::debug, "Debug", "", InfoOnly | OneLine),
};

constexpr PinDescriptor kRibbonPins[] = {
    Input("spawn_mf", {PinTypeModifierFactor}, true),
    Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    Input("fx_ent", {PinTypeEntity}, false),
    Output("inst", PinTypeInstances),
};

// Used by both generators three times over: to look up the block layout, to mark the rows that
// fill it and as the binding key. All three must agree with the name in the shaders.
constexpr const char* kParams = "InstancingGeneratorParamsBuffer";

// Only the rows marked with fills are copied into the block as they are. "First Particle" and
// "Skip Particle" are left unmarked because Params clamps them before setting them.
constexpr CvarDescriptor kParticlesCvars[] = {
    Int(&PI::instances, "Instances", 1000),
    Int(&PI::firstParticle, "First Particle", 0),
    Int(&PI::skipParticle, "Skip Particle", 1),
    Float("Fade InOut Lifetime", 1, 0, 10).fills(kParams, "fade_in_out_lifetime"),
    Float("seed", 50, 0, 100).fills(kParams, "instancing_seed").truncated(),
    Text(&PI::debug, "Debug", "", InfoOnly | OneLine),
};

constexpr PinDescriptor kParticlesPins[] = {
    Input("spawn_mf", {PinTypeModifierFactor}, true),
    Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    Input("particles", {PinTypeParticles}, false),
    Output("inst", PinTypeInstances),
};
// Counted from zero, so it means "fx_ent" in the ribbon table and "particles" in the other. An
// input inserted ahead of either would shift the source without a compile error.
constexpr size_t kSourcePin = 2; // the source among the pins above
} // namespace

const ComponentDescriptor instancingribbonfx::descriptor = describeComponent<instancingribbonfx>(
    {ComponentType::InstancingRibbon, "InstancingRibbon", ComponentKind::Instancing, "Instancing: Ribbon"},
    kRibbonCvars, kRibbonPins);
const ComponentDescriptor instancingparticlesfx::descriptor = describeComponent<instancingparticlesfx>(
    {ComponentType::InstancingParticles, "InstancingParticles", ComponentKind::Instancing, "Instancing: Particles"},
    kParticlesCvars, kParticlesPins);
static const ComponentRegistration registration{&instancingribbonfx::descriptor, &instancingparticlesfx::descriptor};

uint64_t ribbonInstancingThreads(uint32_t count, int32_t ringLength, int32_t skipSegments)
{
    // With 1000 instances, a ring of 64 and a step of 4, a ribbon yields 16 instances and 1000 /
    // 16 gives 62 threads, rounded down. A step longer than the ring would give 0 per ribbon; the
    // outer max makes that 1, so the division stays defined.
    return count / uint64_t(std::max(ringLength / std::max(skipSegments, 1), 1));
}

GpuBlock instancingribbonfx::Params(const RibbonSnapshotRing* ring) const
{
    // A zero step would never leave its first ribbon, a negative start would read before the ring.
    GpuBlock block(shaderProgramBlockLayout(core.program, kParams), kParams);
    block.set("first_ribbon", std::max(firstRibbons.asInt(), 0))
        .set("skip_ribbons", std::max(skipRibbons.asInt(), 1))
        .set("skip_segments", SegmentStep())
        .set("ribbon_count", ring ? ring->particles : 0)
        .set("newest_slot", ring ? ring->currentSlot() : 0)
        .set("ring_length", ring ? ring->segments : 0);
    return block;
}

// The parameter block and the thread count both take the step from here, so the dispatch is sized
// for the same step the shader is told.
int32_t instancingribbonfx::SegmentStep() const { return std::max(skipSegments.asInt(), 1); }

particlerendererribbonfx* instancingribbonfx::Source() const
{
    EngineComponent* linked = linkedEntity(*staticInputs[kSourcePin]);
    // The pin accepts any entity, so the type id has to be checked before the static_cast.
    return linked && linked->typeId == int32_t(ComponentType::ParticleRendererRibbon)
               ? static_cast<particlerendererribbonfx*>(linked)
               : nullptr;
}

void instancingribbonfx::Generate(Camera*, const Matrix&)
{
    GpuMarkerBegin(fmt::format("Instancing:Ribbon: {0}", name).c_str());
    {
        // The inner braces end this timing scope before GpuMarkerEnd, which keeps it nested inside
        // the marker.
        GpuTimestampScope timing(fmt::format("Instancing:Ribbon:{0}", name), true);
        const GeneratorCount count = boundedCount(instances.asInt());
        core.resize(*this, count);
        particlerendererribbonfx* source = Source();
        BufferBindings bindings;
        if (source && source->ring.segments >= 1)
            source->GetSnapshotBindings(bindings);
        // One test covers each way to have no data: no renderer linked, a ring without segments,
        // or a renderer that bound nothing.
        const bool valid = !bindings.empty();
        const GpuBlock params = Params(valid ? &source->ring : nullptr);
        if (valid)
        {
            // The snapshots the renderer wrote earlier in the frame are read here.
            RenderContext context;
            // Entries with offset -1 or without a buffer are unbound and get no barrier.
            if (BeginRenderTransfer(context))
                for (const auto& [bound, range] : bindings)
                    if (range.offset != -1 && range.buffer)
                        BarrierBuffers(context, {range});
            EndRender(context);
        }
        else
            reportComponentStatus(this, 1, "No valid ribbon renderer connected or wrong component type");
        core.rebuildWhenAsked(*this);
        if (valid)
        {
            // Added only now, because the validity test and the barrier loop above must see the
            // snapshot bindings alone.
            bindings[kParams] = bufferRangeOf(params);
            core.dispatch(*this, ribbonInstancingThreads(count.count, source->ring.segments, SegmentStep()), bindings,
                          {});
        }
        core.readout(debug);
    }
    GpuMarkerEnd();
}

particlecontainerfx* instancingparticlesfx::Source()
{
    // When the link leads to several containers, only the first one feeds the instances.
    const std::vector<particlecontainerfx*> containers = linkedParticleContainers(this, *staticInputs[kSourcePin]);
    return containers.empty() ? nullptr : containers.front();
}

GpuBlock instancingparticlesfx::Params(int32_t capacity) const
{
    GpuBlock block(shaderProgramBlockLayout(core.program, kParams), kParams);
    block.fill(*this)
        .set("first_particle", std::max(firstParticle.asInt(), 0))
        .set("skip_particle", std::max(skipParticle.asInt(), 1))
        .set("particle_capacity", std::max(capacity, 0));
    return block;
}

// The identity, since this generator has no position, rotation or scale cvars of its own.
Matrix instancingparticlesfx::ItemMatrix() const
{
    Matrix identity;
    mat4Identity(&identity);
    return identity;
}

void instancingparticlesfx::Generate(Camera*, const Matrix&)
{
    GpuMarkerBegin(fmt::format("Instancing:Particles: {0}", name).c_str());
    {
        GpuTimestampScope timing(fmt::format("Instancing:Particles:{0}", name), true);
        const GeneratorCount count = boundedCount(instances.asInt());
        core.resize(*this, count);
        particlecontainerfx* container = Source();
        // Comes before the capacity and the buffers are read below, so that both describe the
        // container after its step.
        if (container)
            container->UpdateForRendering(false);
        else
            reportComponentStatus(this, 1, "No particle container connected or wrong component type");
        const GpuBlock params = Params(container ? container->buffers.capacity : 0);
        core.rebuildWhenAsked(*this);
        if (container)
        {
            BufferBindings bindings = fxBindMaterialAndLightBuffers();
            fxBindParticleBuffers(bindings, container->buffers);
            bindings[kParams] = bufferRangeOf(params);
            // One thread per requested instance, unlike the ribbon generator, where a thread
            // stands for a whole ribbon.
            core.dispatch(*this, count.count, bindings, {});
        }
        core.readout(debug);
    }
    GpuMarkerEnd();
}
