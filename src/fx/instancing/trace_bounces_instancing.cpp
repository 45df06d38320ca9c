/*
 * Sends the instances of a source set through a compute program that writes the traced hits into
 * this node's own set. Generate finds the source, sizes the set, binds the partition's geometry,
 * the source and the parameter block, and dispatches. The live count is written as zero first and
 * raised only when everything the trace needs is present, so a skipped or failed run leaves an
 * empty set.
 */
#include "fx/instancing/trace_bounces_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "fx/scene/scene_player.h"
#include "graph/component_status.h"
#include "graph/graph_evaluation.h"
#include "graph/resource_registry.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <fmt/format.h>

namespace
{
using namespace declare;
using F = instancingtracebouncesfx;

constexpr CvarDescriptor kCvars[] = {
    Vec3(&F::position, "Position", {0, 0, 0}),
    ResourceName(&F::sourceInstances, "Source Instances", "", PinTypeInstances),
    Int(&F::bounces, "Bounces", 4, Animatable),
    Float(&F::maxDistance, "Max Distance", 500.0f, 1.0f, 1000.0f, Animatable),
};

constexpr PinDescriptor kPins[] = {
    Input("inst", {PinTypeInstances}, false),
    Output("inst", PinTypeInstances),
};

constexpr float kUnitBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
constexpr int32_t kNearestBorder = 8;
} // namespace

const ComponentDescriptor instancingtracebouncesfx::descriptor =
    describeComponent<instancingtracebouncesfx>({ComponentType::InstancingTraceBounces, "InstancingTraceBounces",
                                                 ComponentKind::Instancing, "Instancing: Trace Bounces"},
                                                kCvars, kPins);
static const ComponentRegistration registration{&instancingtracebouncesfx::descriptor};

// Only the position can be edited; the null rotation and scale match ItemMatrix(), which uses a
// fixed scale of 1 and takes no rotation.
bool instancingtracebouncesfx::GetTransformVariables(Cvar** outPosition, Cvar** rotation, Cvar** scale)
{
    *outPosition = &position;
    *rotation = nullptr;
    *scale = nullptr;
    return true;
}

void instancingtracebouncesfx::OnInputChanged(int32_t inputPinId)
{
    // Changes on pins other than the first static input are ignored, as is any call that comes
    // before that pin exists.
    if (staticInputs.empty() || staticInputs.front()->id != inputPinId)
        return;
    core.preConfigure();
    notifyOutputChanged(core.output->id);
    core.modifierRebuildCounter = 1;
}

// A link takes precedence over the name: if the linked pin is missing or holds something other
// than an instance set, the result is null and "Source Instances" is not tried. The input pin must
// already exist.
InstancesResource* instancingtracebouncesfx::FindSourceInstances() const
{
    Resource* found = nullptr;
    const InputPin& input = *staticInputs.front();
    if (!input.connections.empty())
    {
        const OutputPin* linked = findOutputPinById(input.connections.front());
        found = linked ? linked->value : nullptr;
    }
    else
        found = get_by_name_type(sourceInstances.string_value, PinTypeInstances);
    // The type tag is checked before the cast, because a linked pin can hold a resource of another
    // kind.
    return found && found->type == PinTypeInstances ? static_cast<InstancesResource*>(found) : nullptr;
}

Matrix instancingtracebouncesfx::ItemMatrix() const { return boxWorldMatrix(position.asVec3(), {1, 1, 1}); }

GpuBlock instancingtracebouncesfx::Params(const Matrix& itemMatrix, uint32_t sourceCount) const
{
    // The layout comes from the compiled program, so the members set below by name land where that
    // program declares them.
    GpuBlock block(shaderProgramBlockLayout(core.program, InstancingTraceBouncesParamsBuffer),
                   InstancingTraceBouncesParamsBuffer);
    // The item's rows, as C++ keeps them: the program reads the translation from their w.
    block.set("item_rows", std::span<const float>(itemMatrix.m, 16)).set("source_count", int32_t(sourceCount));
    return block;
}

void instancingtracebouncesfx::Generate(Camera* camera, const Matrix& itemMatrix)
{
    renderPushTransformGizmo(this, -1, camera, ItemMatrix(), itemMatrix, kUnitBox, 0);
    GpuMarkerBegin(fmt::format("Instancing:TraceBounces: {0}", name).c_str());
    InstancesResource* source = FindSourceInstances();
    InstanceBufferSet& set = *core.instanceSet;
    // Every path that skips the trace below ends with this zero count, so instances from an
    // earlier call are not drawn.
    set.WriteParams(0);
    // The partition is used only while a raytracer is active; otherwise it counts as absent and
    // the trace is skipped.
    const RaytracePartition* partition = activeRaytracer ? raytracePartition : nullptr;
    if (source && currentScenePlayer && partition && !componentsOfType(ComponentType::Voxelizer).empty())
    {
        GpuTimestampScope timing(fmt::format("Instancing:TraceBounces:{0}", name), true);
        // A source resource may not have its buffers yet; it then counts as 0 instances, and the
        // default set is bound below in place of its own.
        const uint32_t sourceCount = traceBouncesSourceCount(source->set ? source->set->count : 0);
        const GeneratorCount count = traceBouncesCount(bounces.asFloat(), sourceCount);
        // The set is resized before its count is written and its buffers are dispatched to, so
        // both use the new size.
        core.resize(*this, count);
        // Every instance is live: the program writes each one, hit or not.
        set.WriteParams(count.count);
        BufferBindings bindings;
        fxBindTransformedGeometry(bindings, partition);
        if (source->set)
            source->set->Bind(bindings, "Source");
        else
            BindDefaultInstanceBufferSet(bindings, "Source");
        const GpuBlock params = Params(itemMatrix, sourceCount);
        bindings[InstancingTraceBouncesParamsBuffer] = bufferRangeOf(params);
        const TextureBindings textures = {
            {"s_grid_marker", textureBindingSampled(partition->gridMarkers, kNearestBorder)}};
        core.dispatch(*this, sourceCount, bindings, textures);
        // A program that did not run leaves stale instances: consumers draw none instead.
        if (core.modifierProgram.executionFailed)
            set.WriteParams(0);
    }
    // Reached on every path, since the skipped case falls through instead of returning early; the
    // marker begun above needs its end. The timing scope has already closed with the block.
    GpuMarkerEnd();
}
