/*
 * Fills the instance sets of two generators that run one compute invocation per cell of a grid
 * laid over an axis-aligned box. Generate lets the core do a pending rebuild, pushes the gizmo,
 * builds the parameter block from the cvars and the grid, sizes the set, dispatches and writes the
 * readout. The box reaches the program as box_min and box_size and the gizmo as ItemMatrix, all
 * from the same two boundary cvars. The voxelizer generator also needs a ray tracing partition and
 * a Voxelizer component, and zeroes the old transforms before it dispatches.
 */
#include "fx/instancing/grid_instancing.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "fx/instancing/instancing_generator.h"
#include "fx/scene/scene_player.h"
#include "renderer/effect_bindings.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

// Corners of a unit cube around the origin; boxWorldMatrix scales and moves it onto the boundary
// box, so the gizmo outlines the volume that the grid covers.
constexpr float kUnitBox[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
constexpr int32_t kNearestBase = 4;
constexpr int32_t kTrilinearClamp = 5;

constexpr const char* kParams = "InstancingGeneratorParamsBuffer";

// Rows with fills() are copied by name into the kParams block. Boundary Position and Resolution
// have none, because the program needs values derived from them: Params sets box_min and grid_x,
// grid_y and grid_z itself.
constexpr CvarDescriptor kVolumeCvars[] = {
    Vec3(&instancingvolumefx::boundaryPosition, "Boundary Position", {0, 0, 0}, Animatable),
    Vec3(&instancingvolumefx::boundaryDimensions, "Boundary Dimensions", {1000, 1000, 1000}, Animatable)
        .fills(kParams, "box_size"),
    Vec3("Base Scale", {0.1f, 0.1f, 0.1f}, Animatable).fills(kParams, "base_scale"),
    Vec3("Scale Factor", {1, 1, 1}, Animatable).fills(kParams, "scale_factor"),
    Float("Function Scale", 1.0f, 0.0f, 10.0f, Animatable).fills(kParams, "function_scale"),
    Float("Function Threshold", 0.0f, -10.0f, 10.0f, Animatable).fills(kParams, "function_threshold"),
    Float("Orientation Blend", 0.0f, 0.0f, 1.0f, Animatable).fills(kParams, "orientation_blend"),
    Vec3(&instancingvolumefx::resolution, "Resolution", {64, 64, 64}),
    Int(&instancingvolumefx::maxInstances, "Max Instances", 100000),
    Text(&instancingvolumefx::debug, "Debug", "", InfoOnly | OneLine),
};

constexpr CvarDescriptor kVoxelizerCvars[] = {
    Bool(&instancingvoxelizerfx::sampleColor, "Sample Color", true),
    Bool(&instancingvoxelizerfx::boundaryFromVoxelizer, "Boundary From Voxelizer", true)
        .fills(kParams, "boundary_from_voxelizer"),
    Vec3(&instancingvoxelizerfx::boundaryPosition, "Boundary Position", {0, 0, 0}),
    Vec3(&instancingvoxelizerfx::boundaryDimensions, "Boundary Dimensions", {1000, 1000, 1000})
        .fills(kParams, "box_size"),
    Float("Color Sampling LOD", 1.0f, 0.0f, 4.0f, Animatable).fills(kParams, "color_sampling_lod"),
    Float("Occupancy Sampling LOD", 1.0f, 0.0f, 4.0f, Animatable).fills(kParams, "occupancy_sampling_lod"),
    Float("Occupancy Threshold", 0.0f, 0.0f, 1.0f, Animatable).fills(kParams, "occupancy_threshold"),
    Vec3("Base Scale", {0.1f, 0.1f, 0.1f}).fills(kParams, "base_scale"),
    Vec3("Scale Factor", {1, 1, 1}).fills(kParams, "scale_factor"),
    Vec3(&instancingvoxelizerfx::resolution, "Resolution", {64, 64, 64}),
    Int(&instancingvoxelizerfx::maxInstances, "Max Instances", 100000),
    Text(&instancingvoxelizerfx::debug, "Debug", "", InfoOnly | OneLine),
};

// The scene player's partition, when the scene has a ray tracer.
const RaytracePartition* activePartition() { return activeRaytracer ? raytracePartition : nullptr; }
} // namespace

const ComponentDescriptor instancingvolumefx::descriptor = describeComponent<instancingvolumefx>(
    {ComponentType::InstancingVolume, "InstancingVolume", ComponentKind::Instancing, "Instancing: Volume"},
    kVolumeCvars, kGeneratorPins);
const ComponentDescriptor instancingvoxelizerfx::descriptor = describeComponent<instancingvoxelizerfx>(
    {ComponentType::InstancingVoxelizer, "InstancingVoxelizer", ComponentKind::Instancing, "Instancing: Voxelizer"},
    kVoxelizerCvars, kGeneratorPins);
static const ComponentRegistration registration{&instancingvolumefx::descriptor, &instancingvoxelizerfx::descriptor};

// Takes the block layout from core.program, so the core must have been created first. The box is
// centred on its position: position 0 with dimensions 1000 gives a box_min of -500 on each axis,
// and box_size carries the full 1000.
template <class T> GpuBlock GridBoxGenerator<T>::Params() const
{
    const vec3 p = boundaryPosition.asVec3(), d = boundaryDimensions.asVec3();
    const GridCells grid = Grid();
    GpuBlock block(shaderProgramBlockLayout(this->core.program, kParams), kParams);
    block.fill(*this)
        .set("grid_x", grid.x)
        .set("grid_y", grid.y)
        .set("grid_z", grid.z)
        .set("box_min", vec3{p.x - 0.5f * d.x, p.y - 0.5f * d.y, p.z - 0.5f * d.z});
    return block;
}

// Both the grid members of the block and the thread count of the dispatch come from here, which
// keeps the number of invocations equal to the number of cells the program is told about.
template <class T> GridCells GridBoxGenerator<T>::Grid() const { return gridCells(resolution.asVec3()); }

template <class T> Matrix GridBoxGenerator<T>::ItemMatrix() const
{
    return boxWorldMatrix(boundaryPosition.asVec3(), boundaryDimensions.asVec3());
}

// The matrix is computed afresh from the cvars for the box itself, while itemMatrix is the one
// that the render item handed to Generate.
template <class T> void GridBoxGenerator<T>::PushGizmo(Camera* camera, const Matrix& itemMatrix)
{
    renderPushTransformGizmo(this, -1, camera, ItemMatrix(), itemMatrix, kUnitBox, 0);
}

// The member definitions above are visible in this source alone, so a further type built on
// GridBoxGenerator needs its own instantiation line here or its users fail to link.
template class GridBoxGenerator<instancingvolumefx>;
template class GridBoxGenerator<instancingvoxelizerfx>;

// The box stays aligned with the axes, so there is no rotation to edit and that pointer is null.
bool instancingvolumefx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    *position = &boundaryPosition;
    *rotation = nullptr;
    *scale = &boundaryDimensions;
    return true;
}

void instancingvolumefx::Generate(Camera* camera, const Matrix& itemMatrix)
{
    // Comes before Params and the dispatch, so that the layout and the run both use the program
    // that the rebuild leaves behind.
    core.rebuildWhenAsked(*this);
    PushGizmo(camera, itemMatrix);
    GpuMarkerBegin(fmt::format("Instancing:Volume: {0}", name).c_str());
    core.instanceSet->WriteParams(0);
    if (currentScenePlayer)
    {
        GpuTimestampScope timing(fmt::format("Instancing:Volume:{0}", name), true);
        const GpuBlock params = Params();
        // The set is sized by Max Instances, not by the cells: with the defaults, 64 x 64 x 64 =
        // 262144 invocations run against a set asked to hold 100000.
        core.resize(*this, maxInstancesCount(maxInstances.asFloat()));
        BufferBindings bindings;
        bindings[kParams] = bufferRangeOf(params);
        core.dispatch(*this, gridThreads(Grid()), bindings, {});
        core.readout(debug);
    }
    GpuMarkerEnd();
}

// Returns true in both cases, so a caller has to check each pointer for null.
bool instancingvoxelizerfx::GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale)
{
    // The voxelizer's bounds leave nothing for the gizmo to move.
    const bool ownBox = !boundaryFromVoxelizer.isOn();
    *position = ownBox ? &boundaryPosition : nullptr;
    *rotation = nullptr;
    *scale = ownBox ? &boundaryDimensions : nullptr;
    return true;
}

void instancingvoxelizerfx::Generate(Camera* camera, const Matrix& itemMatrix)
{
    core.rebuildWhenAsked(*this);
    PushGizmo(camera, itemMatrix);
    GpuMarkerBegin(fmt::format("Instancing:Voxelizer: {0}", name).c_str());
    core.instanceSet->WriteParams(0);
    const RaytracePartition* partition = activePartition();
    // If one of the three is missing, neither the fill nor the dispatch below runs. The partition
    // is null whenever there is no active ray tracer.
    if (currentScenePlayer && partition && !componentsOfType(ComponentType::Voxelizer).empty())
    {
        GpuTimestampScope timing(fmt::format("Instancing:Voxelizer:{0}", name), true);
        const GpuBlock params = Params();
        core.resize(*this, maxInstancesCount(maxInstances.asFloat()));
        // The renderers of these instances built their draws in the Geometry pass, from the count this set held
        // before this dispatch: where this frame places fewer, the rest of that count is drawn from what earlier
        // frames left (cells of another moment, another box). Emptied, those instances collapse to nothing.
        {
            RenderContext context;
            // The fill is recorded in its own transfer scope, closed before the dispatch begins.
            // When the scope cannot be opened, the fill is skipped and the dispatch still runs.
            if (BeginRenderTransfer(context))
            {
                // Read after resize, so the handle and size are those of the buffer as it is now,
                // and the fill covers its whole length rather than just the live count.
                GpuBufferHandle* transforms = core.instanceSet->transforms;
                gpubufferFill(context, transforms, 0, uint32_t(transforms->size), 0);
                EndRender(context);
            }
        }
        BufferBindings bindings;
        fxBindVoxelLighting(bindings, partition);
        bindings[kParams] = bufferRangeOf(params);
        // Each voxel texture is bound twice, under a nearest and a trilinear sampler, so the
        // program can pick exact or filtered reads by name.
        const TextureBindings textures = {
            {"s_voxel_colors", textureBindingSampled(partition->voxelColors, kNearestBase)},
            {"s_voxel_colors_filtered", textureBindingSampled(partition->voxelColors, kTrilinearClamp)},
            {"s_voxel_occupancy", textureBindingSampled(partition->voxelOccupancy, kNearestBase)},
            {"s_voxel_occupancy_filtered", textureBindingSampled(partition->voxelOccupancy, kTrilinearClamp)},
        };
        core.dispatch(*this, gridThreads(Grid()), bindings, textures);
        core.readout(debug);
    }
    GpuMarkerEnd();
}
