/*
 * Places instances on the surfaces of a linked component, with the placing done by compute
 * shaders. Dependencies makes the source's geometry step run first; Generate then sizes the
 * instance set, reads the source's surface ids, packs the parameter block and starts the run for
 * the chosen mode. Random faces take one invocation per instance, while all faces take their
 * dispatch size from the GPU. A pooled hash map, held for one Generate call, serves the duplicate
 * elimination. Without surfaces nothing is dispatched, but the set is still resized and read out.
 */
#include "fx/instancing/geometry_instancing.h"

#include "engine/api/cached_buffer_pool.h"
#include "engine/api/debug_markers.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_hash_map.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "graph/component_links.h"
#include "graph/component_status.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <fmt/format.h>

namespace
{
using namespace declare;
using F = instancinggeometryfx;

// The position of a name is the stored mode value. It must match Mode and the order of
// kEntryDefines, because the value also selects the program.
const char* const kModes[] = {"Random Face As Source", "All Faces As Source", nullptr};
constexpr const char* kElimination = "Duplicate Elimination";
constexpr const char* kParams = "InstancingGeneratorParamsBuffer";

// Rows with fills go into the parameter block by member name; mode, replicas and Debug do not, as
// the code below reads or writes them itself.
constexpr CvarDescriptor kCvars[] = {
    Enum(&F::mode, "mode", kModes, 0),
    Int(&F::replicas, "replicas", 1000),
    Vec3("Scale", {1, 1, 1}).fills(kParams, "scale"),
    Float("surface distance", 0.0f, 0.0f, 10.0f, Animatable).fills(kParams, "surface_distance"),
    Float("min face size", 0.0f, 0.0f, 100.0f, Animatable).fills(kParams, "min_face_size"),
    Float("seed", 50.0f, 0.0f, 100.0f, Animatable).fills(kParams, "seed").truncated(),
    Bool("alpha to modifier factor", false).fills(kParams, "alpha_to_modifier_factor"),
    Bool(&F::positionBased, "Position Based", false).in(kElimination).fills(kParams, "position_based"),
    Vec3(&F::positionDecimation, "Position Decimation", {1, 1, 1})
        .in(kElimination)
        .fills(kParams, "position_decimation"),
    Bool(&F::normalBased, "Normal Based", false).in(kElimination).fills(kParams, "normal_based"),
    Float(&F::normalDecimation, "Normal Decimation", 8.0f, 1.0f, 32.0f)
        .in(kElimination)
        .fills(kParams, "normal_decimation"),
    Text(&F::debug, "Debug", "", InfoOnly | OneLine),
};

// GpuGeneratorCore finds spawn_mf and im by name, whereas fx_ent is found by position, so adding
// an input before it means changing kSourcePin too.
constexpr PinDescriptor kPins[] = {
    Input("spawn_mf", {PinTypeModifierFactor}, true),
    Input("im", {PinTypeInstanceModifier, PinTypeModifierFactor}, true),
    // Links come from "entity" outputs: no output produces the object-or-light type.
    Input("fx_ent", {PinTypeObjectOrLight, PinTypeEntity}, false),
    Output("inst", PinTypeInstances),
};
constexpr size_t kSourcePin = 2; // "fx_ent" among kPins

enum Mode
{
    RandomFaces = 0,
    AllFaces = 1,
};
} // namespace

const ComponentDescriptor instancinggeometryfx::descriptor = describeComponent<instancinggeometryfx>(
    {ComponentType::InstancingGeometry, "InstancingGeometry", ComponentKind::Instancing, "Instancing: Geometry"},
    kCvars, kPins);
static const ComponentRegistration registration{&instancinggeometryfx::descriptor};

EngineComponent* instancinggeometryfx::Source() const { return linkedEntity(*staticInputs[kSourcePin]); }

std::vector<StepDependency> instancinggeometryfx::Dependencies() const
{
    EngineComponent* source = Source();
    if (!source)
        return {};
    return {{source, Renderer::Geometry}};
}

// The layout comes from the given program, so pass the one that will be dispatched.
GpuBlock instancinggeometryfx::Params(const ShaderProgram* program, const std::vector<int32_t>& sourceSurfaces) const
{
    // A zero decimation component gives +inf: the shader treats that axis as off.
    const vec3 d = positionDecimation.asVec3();
    GpuBlock block(shaderProgramBlockLayout(program, kParams), kParams);
    // A position decimation of (2, 4, 1) gives (0.5, 0.25, 1), and the default normal decimation
    // of 8 gives 0.125. An empty surface list writes first_surface 0 with surface_count 0, so the
    // count tells it apart from a real surface 0.
    block.fill(*this)
        .set("first_surface", sourceSurfaces.empty() ? 0 : sourceSurfaces.front())
        .set("surface_count", int32_t(sourceSurfaces.size()))
        .set("inverse_decimation", vec3{1.0f / d.x, 1.0f / d.y, 1.0f / d.z})
        .set("inverse_normal_decimation", 1.0f / normalDecimation.asFloat());
    return block;
}

void instancinggeometryfx::Generate(Camera*, const Matrix&)
{
    GpuMarkerBegin(fmt::format("Instancing:Geometry: {0}", name).c_str());
    {
        GpuTimestampScope timing(fmt::format("Instancing:Geometry:{0}", name), true);
        // Resizing comes before the dispatch because the random mode takes its invocation count
        // from the instance set.
        core.resize(*this, boundedCount(replicas.asInt()));
        const InputPin& sourceInput = *staticInputs[kSourcePin];
        EngineComponent* source = Source();
        if (!source && !sourceInput.connections.empty())
            reportComponentStatus(this, 1, "Input <fx_ent> takes the \"entity\" output of a component");
        // Only a source that submits its surfaces to the partition ("reflect" or "voxelize") has surface ids.
        const std::vector<int32_t> surfaces = source ? source->GetSurfaceIds() : std::vector<int32_t>{};
        const int32_t modeIndex = mode.asInt();
        // Any value other than AllFaces picks the first program, so the block has a layout even if
        // the switch below then dispatches nothing.
        ShaderProgram* program = modeIndex == AllFaces ? core.programs[AllFaces] : core.program;
        const GpuBlock params = Params(program, surfaces);
        const bool sourceValid = !surfaces.empty();
        // A pending rebuild injects modifier code into the programs, so it has to precede the
        // dispatch below.
        core.rebuildWhenAsked(*this);

        GPUHashMap duplicates;
        duplicates.InitPooled();
        // The instances of one key settle which of them stays before any is counted.
        const bool eliminates = positionBased.isOn() || normalBased.isOn();
        if (eliminates)
            duplicates.Clear();
        const RaytracePartition* partition = activeRaytracer ? raytracePartition : nullptr;
        BufferBindings bindings;
        bindings[kParams] = bufferRangeOf(params);
        fxBindHashMap(bindings, duplicates, "DuplicateElimination");
        fxBindTransformedGeometry(bindings, partition);
        switch (modeIndex)
        {
        case RandomFaces:
            if (sourceValid)
                core.dispatch(*this, core.instanceSet->count, bindings, {}, eliminates);
            break;
        case AllFaces:
            // The face count stays on the GPU: it sizes the dispatch there.
            if (partition && sourceValid)
            {
                const InstanceParams single{1, 3, 0, 1};
                // Twelve bytes hold the three 32-bit group counts of an indirect dispatch.
                const BufferRange arguments = gpubufferAllocIndirect(12);
                // This range shadows the parameter block above, which is already in bindings. If
                // either allocation fails, the break leaves just the switch, so the map is still
                // released and the marker closed.
                const BufferRange params = gpubufferAllocConst(&single, sizeof(single));
                // A full ring has logged already; the frame goes on without these instances.
                if (!arguments.buffer || !params.buffer)
                    break;
                buildDispatchIndirectFromTransformedGeometry(arguments, params, partition->locationBuffer,
                                                             uint32_t(surfaces.front()));
                // A surface has at most the faces the partition holds, one word each.
                const uint32_t faceCapacity = uint32_t(partition->facesBuffer->size / 4);
                // The capacity is an upper bound that sizes the emission counts, not the number of
                // faces run: a 4096-byte faces buffer gives 1024.
                core.dispatchIndirect(*this, AllFaces, arguments, faceCapacity, bindings, {}, eliminates);
            }
            break;
        default:
            break;
        }
        cachedBufferRelease(duplicates.keys);
        core.readout(debug);
    }
    GpuMarkerEnd();
}
