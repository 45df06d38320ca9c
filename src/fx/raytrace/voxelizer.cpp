/*
 * Implements the scene component that gives the active ray tracer's partition its grid box and
 * runs the voxelization step on it. Process writes the box and the automatic flag into the
 * partition it finds through the global ray tracer, while the Stage methods work on the partition
 * handed to them and pass it to the GPU passes. The compute programs are global and built once, on
 * the first call the constructor makes; the materials and the framebuffer belong to each
 * component. `settings.voxelized` tells readers of the settings whether the step went through.
 */
#include "fx/raytrace/voxelizer.h"

#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "fx/raytrace/raytracer.h"
#include "graph/component_status.h"
#include "renderer/layer_scene.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"
#include "shaders/template_texts.h"

#include <fmt/format.h>
#include <utility>

// Written by voxelizerInitPrograms alone in this code; the passes read it, so they need that call
// to have come first.
VoxelizerPrograms voxelizerPrograms;

namespace
{
using namespace declare;
using V = voxelizationfx;

constexpr const char* kReprojection = "Reprojection";

// Rows given a member pointer are read by the component's code; the others go straight into the
// named member of a shader block. One light or trace row can feed both the lighting and the fog
// block, which keeps the two in step. The Blend and Gamma rows use the same member names twice, so
// only the block tells illumination from occlusion.
constexpr CvarDescriptor kCvars[] = {
    Vec3(&V::position, "Position", {0, 0, 0}, Animatable),
    Vec3(&V::scale, "Scale", {100, 100, 100}, Animatable),
    Bool(&V::automaticBoundingBox, "Automatic Bounding Box", true),
    MaterialOf<&V::partitioningMaterial>(&V::materialRaytrace, "material_raytrace"),
    Float("light smoothing position factor", 25.0f, 0.0f, 100.0f)
        .fills(kVoxelLightingBlock, "vx_smoothing_position")
        .alsoFills(kVoxelFogBlock, "fog_smoothing_position"),
    Float("light smoothing normaln factor", 1.0f, 0.0f, 5.0f)
        .fills(kVoxelLightingBlock, "vx_smoothing_normal")
        .alsoFills(kVoxelFogBlock, "fog_smoothing_normal"),
    Float("light smoothing color factor", 1.0f, 0.0f, 5.0f)
        .fills(kVoxelLightingBlock, "vx_smoothing_color")
        .alsoFills(kVoxelFogBlock, "fog_smoothing_color"),
    Float("light falloff", 0.01f, 0.001f, 0.1f)
        .fills(kVoxelLightingBlock, "vx_light_falloff")
        .alsoFills(kVoxelFogBlock, "fog_light_falloff"),
    Float("occlusion falloff", 0.01f, 0.001f, 0.1f)
        .fills(kVoxelLightingBlock, "vx_occlusion_falloff")
        .alsoFills(kVoxelFogBlock, "fog_occlusion_falloff"),
    Float("light trace distance scale", 1.0f, 0.1f, 5.0f)
        .fills(kVoxelLightingBlock, "vx_trace_distance_scale")
        .alsoFills(kVoxelFogBlock, "fog_trace_distance_scale"),
    Float("trace max range", 512.0f, 10.0f, 4096.0f, Animatable)
        .fills(kVoxelLightingBlock, "vx_trace_max_range")
        .alsoFills(kVoxelFogBlock, "fog_trace_max_range"),
    Float("reprojection tolerance", 20.0f, 0.1f, 50.0f)
        .fills(kVoxelLightingBlock, "vx_reprojection_tolerance")
        .alsoFills(kVoxelFogBlock, "fog_reprojection_tolerance"),
    Float(&V::renderDebug, "render_debug", 0.0f, 0.0f, 2.0f),
    Bool(&V::renderDebugBounce, "render_debug_bounce", false),
    Bool(&V::enabled, "enabled", true, Animatable),
    Bool("diffuse", true, Animatable).fills(kVoxelLightingBlock, "vx_diffuse"),
    Bool("specular", true, Animatable).fills(kVoxelLightingBlock, "vx_specular"),
    Float("Illumination Blend", 1.0f, 0.0f, 1.0f)
        .in(kReprojection)
        .fills(kVoxelIlluminationResolve, "taa_new_frame_blend"),
    Float("Illumination Gamma", 0.57f, 0.0f, 1.0f).in(kReprojection).fills(kVoxelIlluminationResolve, "taa_gamma"),
    Float("Occlusion Blend", 0.125f, 0.0f, 1.0f).in(kReprojection).fills(kVoxelOcclusionResolve, "taa_new_frame_blend"),
    Float("Occlusion Gamma", 0.75f, 0.0f, 1.0f).in(kReprojection).fills(kVoxelOcclusionResolve, "taa_gamma"),
};

// Two flags, since "not tried yet" and "tried and failed" must differ: a failed build is
// remembered and not repeated for the next voxelizer.
bool programsInitialised = false;
bool programsResult = false;

// Null without an active ray tracer; the partition it returns may be null as well, so callers test
// the result. The cast relies on activeRaytracer pointing at a raytracerfx.
RaytracePartition* activePartition()
{
    return activeRaytracer ? static_cast<raytracerfx*>(activeRaytracer)->partition : nullptr;
}
} // namespace

const ComponentDescriptor voxelizationfx::descriptor = describeComponent<voxelizationfx>(
    {ComponentType::Voxelizer, "Voxelizer", ComponentKind::System, "Voxelizer"}, kCvars, {}, &voxelizationfx::Create);
static const ComponentRegistration registration{&voxelizationfx::descriptor};

bool voxelizerInitPrograms()
{
    if (programsInitialised)
        return programsResult;
    programsInitialised = true;
    VoxelizerPrograms& p = voxelizerPrograms;
    const std::pair<ShaderProgram**, const char*> programs[] = {{&p.blockList, "voxel_block_list"},
                                                                {&p.copy, "copy_voxel_color_to_texture"},
                                                                {&p.mips, "voxel_texture_build_mips"},
                                                                {&p.bounce, "raytrace_voxel_gi_bounce"}};
    // All programs are requested inside one batch, and their error flags are looked at only after
    // the batch has ended.
    shaderProgramBatchBegin();
    for (const auto& [program, name] : programs)
        *program = shaderCreateComputeProgram(fmt::format("shaders/geometry_partitioning/{0}.comp", name), {});
    shaderProgramBatchEnd();
    // A program that did not compile counts as missing: its pass is skipped.
    for (const auto& [program, name] : programs)
    {
        if (*program && (*program)->errorFlags != 0)
        {
            // The shared pointer is cleared along with the program, so later code needs only a
            // null test to tell whether a program is usable.
            shaderDestroyProgram(*program);
            *program = nullptr;
        }
        if (*program)
            (*program)->name = name;
    }
    // The mips program is left out: if it alone fails, the result is still true and voxelizers
    // count as ready.
    programsResult = p.blockList && p.copy && p.bounce;
    return programsResult;
}

voxelizationfx::voxelizationfx(const std::string& name) : DeclaredComponent(name)
{
    // Each voxelizer keeps its own copy of the shared result; only the first one constructed pays
    // for the build.
    programsReady = voxelizerInitPrograms();
    settings.voxelizer = this;
    partitioningMaterial = ownMaterial("voxelization_partitioning");
    visualizeMaterial = ownMaterial("voxelization_partitioning_visualize");
    if (visualizeMaterial)
        materialSetOverrideText(visualizeMaterial, VoxelizerAlbedoOverride);
    voxelFramebuffer = fbCreate("voxelization");
    // The geometry pass rasterises at one pixel per grid cell, so the framebuffer's sides must
    // follow kPartitionGridCells.
    voxelFramebuffer->width = voxelFramebuffer->height = uint32_t(kPartitionGridCells);
    voxelFramebuffer->dirty = 0;
}

voxelizationfx::~voxelizationfx()
{
    // Only what the constructor made is released. The compute programs stay, because other
    // voxelizers share them.
    materialDestroy(partitioningMaterial);
    materialDestroy(visualizeMaterial);
    fbDestroy(voxelFramebuffer);
}

EngineComponent* voxelizationfx::Create(const std::string& name)
{
    // The status is reported after componentBuild, on the finished component, and the component is
    // returned either way.
    auto* voxelizer = static_cast<voxelizationfx*>(componentBuild(descriptor, new voxelizationfx(name)));
    if (!voxelizer->programsReady)
        reportComponentStatus(voxelizer, 2, "The voxelizer's programs did not build: it voxelizes nothing");
    return voxelizer;
}

bool voxelizationfx::GetTransformVariables(Cvar** positionOut, Cvar** rotationOut, Cvar** scaleOut)
{
    *positionOut = &position;
    *rotationOut = nullptr;
    *scaleOut = &scale;
    return true;
}

void voxelizerBounds(const voxelizationfx* voxelizer, float minimum[3], float maximum[3])
{
    const vec3 p = voxelizer->position.asVec3(), s = voxelizer->scale.asVec3();
    for (int i = 0; i < 3; ++i)
    {
        // Scale is the full edge length, so half goes to each side: position 10 with scale 100
        // gives -40 to 60. The indexing counts on x, y and z lying next to each other.
        minimum[i] = (&p.x)[i] - 0.5f * (&s.x)[i];
        maximum[i] = (&p.x)[i] + 0.5f * (&s.x)[i];
    }
}

Matrix voxelizerBoxMatrix(const voxelizationfx* voxelizer)
{
    // Maps the unit cube from -0.5 to 0.5 onto the box voxelizerBounds computes: with position 10
    // and scale 100, a corner at 0.5 lands at 60. Translation sits in elements 3, 7 and 11, so a
    // column vector is multiplied on the right.
    const vec3 p = voxelizer->position.asVec3(), s = voxelizer->scale.asVec3();
    Matrix box;
    mat4Identity(&box);
    box.m[0] = s.x;
    box.m[5] = s.y;
    box.m[10] = s.z;
    box.m[3] = p.x;
    box.m[7] = p.y;
    box.m[11] = p.z;
    return box;
}

void voxelizationfx::Process(RenderList* list, Timestep)
{
    if (RaytracePartition* partition = activePartition())
    {
        // The manual box is written in automatic mode too; the flag beside it tells the
        // partition's user which mode is on.
        partition->automaticBounds = automaticBoundingBox.isOn() ? 1 : 0;
        voxelizerBounds(this, partition->bounds[2], partition->bounds[3]);
    }
    // The gizmo edits Position and Scale by hand, so it is offered only while the box is not
    // automatic.
    if (automaticBoundingBox.isOn())
        return;
    // The task runs after Process has returned and reads the box again then. It captures this, so
    // the component must outlive the render list's use of the item.
    auto task = [this](Camera* camera, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
    {
        if (pass != Renderer::Geometry)
            return;
        const float box[6] = {-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f};
        renderPushTransformGizmo(this, -1, camera, voxelizerBoxMatrix(this), *itemMatrix, box, 0);
    };
    list->items.push_back(makeRenderItem(task, this, voxelizerBoxMatrix(this)));
}

void voxelizationStep(voxelizationfx* voxelizer, RaytracePartition* partition)
{
    VoxelLightingSettings& s = voxelizer->settings;
    // Cleared before the early return, so a disabled voxelizer or a frame without a partition does
    // not leave last frame's true behind.
    s.voxelized = false;
    if (!voxelizer->enabled.isOn() || !partition)
        return;
    if (voxelizer->programsReady)
    {
        GpuTimestampScope timing("VXPartition", true);
        voxelizerPartition(voxelizer, partition);
    }
    // Set even when the programs failed to build: it says that an enabled voxelizer had a
    // partition, not that the grid was written this frame.
    s.voxelized = true;
}

void voxelizationfx::StageVoxelization(RaytracePartition* partition) { voxelizationStep(this, partition); }

bool voxelizationfx::debugViewRequested() const { return renderDebug.asFloat() > 0.0f; }

void voxelizationfx::StageDebugView(Camera* camera, RaytracePartition* partition)
{
    voxelizerDebugRender(this, camera, partition);
}
