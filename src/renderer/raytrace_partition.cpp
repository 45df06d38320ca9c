/*
 * Gathers the surfaces submitted during a frame into one partition's GPU buffers, then rasterises
 * them into a cell grid. rtPartitionInitPrograms has to come first, since a missing program makes
 * its pass record nothing. A frame resets the counters, submits its surfaces by compute or by
 * draw, and then builds: finish the box, initialise, count, allocate, render, copy for readback.
 * These steps share the partition's instanceCount, which numbers the location records and sizes
 * the indirect draw commands. The compute passes go through computePass, whose closing barrier
 * lets the following pass read what was written.
 */
#include "renderer/raytrace_partition.h"

#include "core/log.h"
#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/indirect_args_builder.h"
#include "engine/api/texture_transfer.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/materials/material.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "scene/geometry_information.h"
#include "scene/object.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <fmt/format.h>
#include <optional>

RaytracePartition* raytracePartition = nullptr;

namespace
{
// Indexes both kPrograms and programs, so a new value needs a table row at the same position and
// must stand before ProgramCount.
enum PartitionProgram
{
    ProgramInitialize,
    ProgramSubmitProlog,
    ProgramSubmitSurface,
    ProgramSurfaceBox,
    ProgramFinalizeBox,
    ProgramAllocateCells,
    ProgramDrawIndirect,
    ProgramCount,
};

struct ProgramRow
{
    // Several rows share one source file; the entry name tells them apart and also becomes the
    // program's name.
    const char* file;
    const char* entry;
};
const ProgramRow kPrograms[ProgramCount] = {
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainInitializeRTStructures"},
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainSubmitSurfaceProlog"},
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainSubmitSurface"},
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainCalculateBoundingBoxForSurface"},
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainFinalizeBoundingBox"},
    {"shaders/geometry_partitioning/raytrace_allocate_cells.comp", "mainAllocateMemoryForCells"},
    {"shaders/geometry_partitioning/raytrace_partition_geometry.comp", "mainGenerateDrawIndirectCommands"},
};
std::array<ShaderProgram*, ProgramCount> programs{};
// Set after the first attempt whether or not it succeeded, so failed programs are not compiled
// again on every call; programsUsable keeps the result.
bool programsInitialised = false;
bool programsUsable = false;

constexpr uint32_t kCells = uint32_t(kPartitionGridCells) * kPartitionGridCells * kPartitionGridCells;
constexpr uint32_t kBoxBytes = 224;
// One indexed indirect draw command is five 32-bit values, 20 bytes, so the command of instance 3
// starts at byte 60.
constexpr uint32_t kDrawCommandBytes = 20;

// The buffer must not be null, and its size is narrowed to 32 bits, so this suits buffers below 4
// GiB.
BufferRange whole(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

// The range points at params: it must outlive the binding call.
BufferRange recordOf(const TransformGeometryParams& params) { return bufferRangeFromData(&params, sizeof(params)); }
// Deleting the overload for temporaries turns a call such as
// recordOf(TransformGeometryParams::forDraw(...)) into a compile error; the range would otherwise
// point at a record destroyed at the end of the statement.
BufferRange recordOf(const TransformGeometryParams&& params) = delete;

// One compute pass on a context of its own: the body binds and dispatches, the pass ends with a barrier on
// everything it bound. A program that is missing or failed records nothing.
template <typename Body> bool computePass(PartitionProgram program, Body&& body)
{
    RenderContext context;
    // Returning false here tells the caller that the body did not run. The surface submission uses
    // that to blank the location record its prolog would have written; the other callers go on
    // without the pass.
    if (!BeginRenderCompute(context, programs[program]))
        return false;
    body(context);
    // The barrier works from what the body bound to this context, so it has to come after the body
    // and before the context ends.
    BarrierBoundResources(context);
    EndRender(context);
    return true;
}

BufferBindings transformedGeometrySet(const RaytracePartition* partition)
{
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    fxBindTransformedGeometry(bindings, partition);
    return bindings;
}

// Cleared, every mip: readers sample all mips before the first voxelization writes any.
TextureHandle* createVoxelTexture(const char* name, ImageType type)
{
    TextureHandle* texture =
        txtCreateWithMips3D(name, kPartitionGridCells, kPartitionGridCells, kPartitionGridCells, type);
    texture->samplerKind = 7;
    txtClearColorAllMipsNow(texture, VkClearColorValue{});
    return texture;
}

bool conservativeRasterAvailable()
{
    const VulkanDevice* device = GFXAPI::GetDeviceContext().vulkanDevice;
    return device && device->IsExtensionEnabled(VK_EXT_CONSERVATIVE_RASTERIZATION_EXTENSION_NAME);
}

// The Count and Render passes: every instance drawn from the partition's own index buffer into the
// attachment-less 256 x 256 target.
void rasterInstances(RaytracePartition* partition, const PartitionBuildSettings& settings, Material* material,
                     const char* marker)
{
    // One command per instance, so three instances take 60 bytes. The callers check that
    // instanceCount is above zero before coming here.
    const BufferRange args = gpubufferAllocIndirect(partition->instanceCount * kDrawCommandBytes);
    // This opens a compute pass of its own, so it must finish before the graphics context below
    // begins; the draws then read the commands it wrote.
    GenerateDrawElementsIndirectRaytrace(partition, args);
    RenderContext context;
    // Leaving here is harmless to the nesting of markers, because none has been opened yet. A
    // voxelization method of 2 or more asks for conservative rasterisation, so 1 rasterises
    // plainly and 2 does not, where the device supports it.
    if (!BeginRenderGfx(context, materialGetProgram(material, 0), partition->partitionFramebuffer,
                        partitionRasterState(*partition, settings.voxelizationMethod >= 2.0f)))
        return;
    std::optional<GpuTimestampScope> timing;
    // The Count pass hands in a marker and is timed here; the Render pass hands in null because
    // rtPartitionBuild already wraps it in a timestamp scope.
    if (marker)
    {
        DebugMarkerBegin(context, marker);
        if (gpuProfilingEnabled)
            timing.emplace(context, marker);
    }
    // The pass-wide transform takes one slice of the constant ring, not one per instance; a pass whose slice
    // does not fit draws nothing (the ring has said so).
    const TransformParams transform = partitionRasterTransform();
    BufferBindings passBindings = fxBindMaterialAndLightBuffers();
    passBindings["TransformParamsBuffer"] = gpubufferAllocConst(&transform, sizeof(transform));
    // Mips 0 and 2 are the two levels rtPartitionBuild clears before the passes; binding another
    // level here would also need a clear there.
    const TextureBindings images = {{"imGridMarkers0", textureBindingMip(partition->gridMarkers, 0)},
                                    {"imGridMarkers2", textureBindingMip(partition->gridMarkers, 2)}};
    const BufferBindings geometry = transformedGeometrySet(partition);
    const bool named = GpuMarkersAvailable();
    const BlockLayoutInfo* drawLayout = shaderProgramBlockLayout(context.program, kPartitionDrawBlock);
    for (uint32_t i = 0; i < partition->instanceCount && passBindings["TransformParamsBuffer"].buffer; i++)
    {
        if (named)
            DebugMarkerBegin(context, fmt::format("Instance {0}", i).c_str());
        // Each draw gets its own block with the instance number, because all instances share one
        // program, one index buffer and one transform.
        const GpuBlock draw = partitionDrawParams(drawLayout, i);
        passBindings[kPartitionDrawBlock] = bufferRangeOf(draw);
        BindBuffers(context, passBindings);
        BindTextures(context, images);
        BindBuffers(context, geometry);
        // The byte offset picks this instance's command from the shared argument buffer, which is
        // why the loop counter must follow the numbering the submissions used.
        DrawIndexedIndirect(context, PrimitiveTriangles, partition->indexBuffer, args, kDrawCommandBytes * i);
        if (named)
            DebugMarkerEnd(context);
    }
    BarrierBoundResources(context);
    // The timing scope holds the context, so it is closed by hand while the context is still
    // recording; left to its destructor, it would end after EndRender.
    timing.reset();
    if (marker)
        DebugMarkerEnd(context);
    EndRender(context);
}
} // namespace

RaytracePartition* raytracePartitionCreate()
{
    // The caller receives a heap object and its buffers. Programs are not created here.
    auto* p = new RaytracePartition();
    const GpuCapacities& capacities = gpuCapacities;
    p->geometryBuffer = gpubufferCreateGPUOnly("GeometryRaytrace", capacities.partitionGeometryBytes);
    p->voxelColorsBuffer = gpubufferCreateGPUOnly("VoxelColorsBuffer", uint64_t(kCells) * 4);
    p->voxelOcclusionBuffer = gpubufferCreateGPUOnly("VoxelOcclusionBuffer", uint64_t(kCells) * 4);
    // One 32-bit word for every 512 cells: a grid of 256 cells an axis has 16,777,216 cells,
    // giving 32,768 words or 128 KiB, against 64 MiB for the buffers with one word per cell.
    p->voxelBlocksBuffer = gpubufferCreateGPUOnly("VoxelBlocksBuffer", uint64_t(kCells / 512) * 4);
    p->voxelBlockListBuffer = gpubufferCreateGPUOnly("VoxelBlockListBuffer", uint64_t(kCells / 512) * 4);
    p->locationBuffer = gpubufferCreateGPUOnly("TransformedDataLocationBuffer",
                                               uint64_t(kPartitionInstances) * kSurfaceLocationRecordBytes);
    // The staging copy has the same size as its source because rtPartitionBuild copies the
    // location buffer whole; change both together. The same holds for the two box buffers below.
    p->locationReadbackBuffer = gpubufferCreateStaging("TransformedDataLocationReadbackBuffer",
                                                       uint64_t(kPartitionInstances) * kSurfaceLocationRecordBytes);
    p->voxelColors = createVoxelTexture("VoxelColors", Rgba8);
    p->voxelOccupancy = createVoxelTexture("VoxelOccupancy", R8);
    p->voxelBounceColors = createVoxelTexture("VoxelBounceColors", Rgba8);
    p->gridMarkers = txtCreateWithMips3D("GridMarkers", 64, 64, 128, R32UI);
    p->gridMarkers->samplerKind = 4;
    // Built by hand rather than through gpubufferCreateGPUOnly because compute shaders fill this
    // buffer and DrawIndexedIndirect then reads it as indices, so its record has to allow both
    // uses.
    p->indexBuffer = new GpuBufferHandle();
    p->indexBuffer->size = 72000000;
    gpubufferRegister(*p->indexBuffer, gpubufferCreateIndexStorageRecord(*p->indexBuffer), "TransformedDataIndices");
    p->facesBuffer = gpubufferCreateGPUOnly("TransformedDataFaces", 24000000);
    p->bboxBuffer = gpubufferCreateGPUOnly("BBoxBuffer", kBoxBytes);
    p->bboxReadbackBuffer = gpubufferCreateStaging("BBoxBufferReadback", kBoxBytes);
    p->faceListBuffer = gpubufferCreateGPUOnly("GeometryIndicesList", capacities.partitionFaceListBytes);
    p->faceListTailsBuffer = gpubufferCreateGPUOnly("GeometryIndicesListTails", uint64_t(kCells) * 4);
    // All corners start at the same point, which makes an empty box until real bounds are set or
    // computed.
    for (float* corner : p->bounds)
        corner[0] = corner[1] = corner[2] = -0.5f;
    // With the value 1, forCompute requests a box pass for every voxelized surface, not just for
    // those submitted for reflection.
    p->automaticBounds = 1;
    p->partitionFramebuffer = fbCreate("raytracer_partitioning");
    // With no attachment to take a size from, the framebuffer's own width and height set the
    // raster area: one pixel per grid cell on each axis.
    p->partitionFramebuffer->width = p->partitionFramebuffer->height = uint32_t(kPartitionGridCells);
    p->partitionFramebuffer->dirty = 0;
    return p;
}

bool rtPartitionInitPrograms()
{
    // Later calls return the stored result, so calling this every frame costs nothing after the
    // first.
    if (programsInitialised)
        return programsUsable;
    for (int i = 0; i < ProgramCount; i++)
    {
        // Defining the entry name as main lets one source file hold several entry points. For
        // ProgramSubmitSurface, mainSubmitSurface is compiled as main, while the other entry
        // functions keep their names.
        ShaderDefines defines = {{kPrograms[i].entry, "main"}};
        if (i == ProgramInitialize)
            defines.emplace("PASS_1", "1");
        programs[size_t(i)] = shaderCreateComputeProgram(kPrograms[i].file, defines);
        if (programs[size_t(i)])
            programs[size_t(i)]->name = kPrograms[i].entry;
    }
    // A program counts as built when it exists and reports no errors. Four programs decide the
    // result. The prolog, the cell allocation and the draw-command generation are left out of it,
    // so true does not promise that those three can run.
    auto built = [](PartitionProgram p) { return programs[p] && programs[p]->errorFlags == 0; };
    programsUsable = built(ProgramInitialize) && built(ProgramSubmitSurface) && built(ProgramSurfaceBox) &&
                     built(ProgramFinalizeBox);
    programsInitialised = true;
    return programsUsable;
}

void rtPartitionResetCounters(RaytracePartition* partition)
{
    if (!partition)
        return;
    // The finished frame's counts are kept before being zeroed, so this must run once per frame: a
    // second call would overwrite them with zeros. A zero instanceCount also makes the next
    // submission clear the location records.
    partition->previousInstanceCount = partition->instanceCount;
    partition->previousSurfacesSinceTransform = partition->surfacesSinceTransform;
    partition->instanceCount = 0;
    partition->surfacesSinceTransform = 0;
}

TransformGeometryParams TransformGeometryParams::forCompute(const RaytracePartition& partition, uint32_t surface,
                                                            bool voxelize, bool reflect, int32_t material,
                                                            bool hasNormals)
{
    // Must be built before the submission advances the counters, since instance names the location
    // record that this surface is about to fill.
    TransformGeometryParams p;
    p.vertexLimit = uint32_t(gpuCapacities.partitionVertexLimit);
    p.nodeLimit = uint32_t(gpuCapacities.partitionNodeLimit);
    p.instance = partition.instanceCount;
    p.surfacesSinceTransform = partition.surfacesSinceTransform;
    p.voxelize = voxelize;
    p.reflect = reflect;
    p.material = uint32_t(material);
    p.hasNormals = hasNormals;
    // Reflection needs the box in every case, voxelization just while the bounds are automatic. A
    // voxelized surface with automaticBounds at 0 and no reflection therefore skips the box pass.
    p.needsBox = reflect || (voxelize && partition.automaticBounds == 1);
    // The surface index travels in the first bounds slot, which this kind of record does not need
    // for a corner. Its bits are copied unchanged, so surface 3 arrives as the integer 3 and the
    // shader has to read it as such.
    memcpy(&p.bounds[0][0], &surface, 4);
    return p;
}

TransformGeometryParams TransformGeometryParams::forDraw(const RaytracePartition& partition, bool hasNormals)
{
    // Material, surface index and the voxelize and reflect flags keep the record's defaults,
    // because the draw path does not pass them on.
    TransformGeometryParams p;
    p.vertexLimit = uint32_t(gpuCapacities.partitionVertexLimit);
    p.nodeLimit = uint32_t(gpuCapacities.partitionNodeLimit);
    p.instance = partition.instanceCount;
    p.hasNormals = hasNormals;
    return p;
}

TransformGeometryParams TransformGeometryParams::forBoundingBox(const RaytracePartition& partition)
{
    TransformGeometryParams p;
    // No single geometry belongs to this pass, so the vertex format is zeroed instead of keeping
    // the record's defaults; forDrawIndirect does the same.
    memset(p.format, 0, sizeof(p.format));
    p.instance = partition.instanceCount;
    p.boundingBoxPass = 1;
    p.automaticBounds = partition.automaticBounds;
    // Here the bounds slots do carry the four corners, unlike in forCompute, where the first one
    // holds the surface index.
    for (int i = 0; i < 4; i++)
        memcpy(p.bounds[i], partition.bounds[i], sizeof(partition.bounds[i]));
    return p;
}

TransformGeometryParams TransformGeometryParams::forDrawIndirect(const RaytracePartition& partition, bool reflect,
                                                                 bool voxelize)
{
    TransformGeometryParams p;
    memset(p.format, 0, sizeof(p.format));
    // The instance count, not an index: the pass writes commands for the instances submitted so
    // far, so the argument buffer must have room for that many.
    p.instance = partition.instanceCount;
    p.voxelize = voxelize;
    p.reflect = reflect;
    return p;
}

TextureBinding partitionVoxelTextureBinding(const TextureHandle* texture, int32_t samplerKind)
{
    TextureBinding binding = textureBindingSampled(texture, samplerKind);
    // Limits the view to the mips that voxelization writes; the remaining levels hold just the
    // clear colour from createVoxelTexture.
    binding.entries[0].mipCount = kVoxelTextureWrittenMips;
    return binding;
}

RenderState partitionRasterState(RaytracePartition& partition, bool conservative)
{
    RenderState state;
    renderStateDefaults(state);
    // Nothing may be culled or depth-tested away: each triangle has to reach every cell it covers,
    // whichever way it faces and whatever lies in front of it.
    state.cullMode = CullMode::None;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.blendOp = BlendOp::Off;
    state.depthMinusOneToOne = 1;
    state.conservativeRaster = conservative ? 1 : 0;
    // Without the extension the request is dropped instead of failing the pass. The warning is
    // logged once per partition, which is why the partition is passed as non-const.
    if (conservative && !conservativeRasterAvailable())
    {
        if (!partition.plainRasterisationLogged)
            LOG_WARN("rtPartitionBuild", __LINE__,
                     "no conservative rasterisation on this device: the partition rasterises plainly");
        partition.plainRasterisationLogged = true;
        state.conservativeRaster = 0;
    }
    return state;
}

TransformParams partitionRasterTransform()
{
    TransformParams transform{};
    // Identity matrices leave positions as the shader computes them; the value initialisation
    // above zeroes the members not listed here.
    for (Matrix* m : {&transform.model, &transform.modelView, &transform.modelViewInverseTransposed,
                      &transform.projection, &transform.cameraWorld})
        mat4Identity(m);
    return transform;
}

GpuBlock partitionDrawParams(const BlockLayoutInfo* layout, uint32_t instance)
{
    GpuBlock block(layout, kPartitionDrawBlock);
    // No stage reads it yet, so the compiler leaves the block out.
    if (layout)
        block.set("partition_draw[0]", int32_t(instance));
    return block;
}

GpuBlock voxelizationDispatchParams(const BlockLayoutInfo* layout, uint32_t lightCount, uint32_t tagMask)
{
    GpuBlock block(layout, kVoxelizationDispatchBlock);
    block.set("vx_light_count", int32_t(lightCount)).set("vx_tag_mask", int32_t(tagMask));
    return block;
}

TextureBinding partitionGridMarkerBinding(const RaytracePartition& partition)
{
    TextureBinding binding = textureBindingSampled(partition.gridMarkers, 8);
    // The sampled binding takes the texture's own type, R32UI, because integer texels need an
    // integer sampler in the shader.
    binding.type = partition.gridMarkers->type;
    return binding;
}

PartitionBuildSettings partitionBuildSettingsOf(EngineComponent* raytracer)
{
    PartitionBuildSettings settings;
    // A null component or a missing variable leaves the defaults of PartitionBuildSettings in
    // place. The enabled variable is a float, so it is compared with 0.5: 1 switches the build on
    // and 0 switches it off.
    CvarTreeNode* branch = raytracer ? raytracer->GetCvarBranch() : nullptr;
    if (const Cvar* enabled = CvarTreeFindCvar("enabled", branch))
        settings.enabled = enabled->value.x > 0.5f;
    if (const Cvar* method = CvarTreeFindCvar("voxelization_method", branch))
        settings.voxelizationMethod = method->value.x;
    settings.countMaterial = findRootMaterial("raytrace_partitioning_count");
    settings.renderMaterial = findRootMaterial("raytrace_partitioning");
    return settings;
}

void rtPartitionBuild(EngineComponent* raytracer, RaytracePartition* partition)
{
    rtPartitionBuild(partitionBuildSettingsOf(raytracer), partition);
}

void rtPartitionBuild(const PartitionBuildSettings& settings, RaytracePartition* partition)
{
    if (!partition)
        return;
    GpuTimestampScope build("Raytracer:Partition", true);
    // Built once and copied by the passes that add bindings of their own, so those additions do
    // not reach the later passes.
    const BufferBindings setA = transformedGeometrySet(partition);
    {
        GpuTimestampScope scope("Raytracer:Partition:Clear", false);
        RenderContext context;
        if (BeginRenderTransfer(context))
        {
            TextureRecord& markers = txtGetRecord(partition->gridMarkers->id);
            // A colour clear accepts the general, transfer-destination and shared-present layouts.
            // From another layout the image is first moved to general, which the raster passes can
            // also use for their image writes.
            if (markers.layout != VK_IMAGE_LAYOUT_GENERAL && markers.layout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL &&
                markers.layout != VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR)
                TransitionImage(context, markers, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_WRITE_BIT);
            const VkClearColorValue zero{};
            txtClearColor(context, partition->gridMarkers->id, 0, zero);
            txtClearColor(context, partition->gridMarkers->id, 2, zero);
            BarrierImage(context, partition->gridMarkers->id);
            EndRender(context);
        }
    }
    {
        GpuTimestampScope scope("Raytracer:Partition:BoundingBox", false);
        // Runs after the frame's submissions, since it finishes the box their surface passes
        // contributed to. It runs even when the partition is disabled, as do the initialisation
        // below and the readback copies at the end.
        computePass(ProgramFinalizeBox,
                    [&](RenderContext& context)
                    {
                        BufferBindings bindings = setA;
                        bindings["TransformedDataGeometryBuffer"] = whole(partition->geometryBuffer);
                        const TransformGeometryParams params = TransformGeometryParams::forBoundingBox(*partition);
                        bindings["TransformGeometryParamsBuffer"] = recordOf(params);
                        BindBuffers(context, bindings);
                        Dispatch(context, 1, 1, 1);
                    });
    }
    {
        GpuTimestampScope scope("Raytracer:Partition:Initialize", false);
        computePass(ProgramInitialize,
                    [&](RenderContext& context)
                    {
                        BindBuffers(context, setA);
                        Dispatch(context, 16, 16, 16);
                    });
    }
    if (settings.enabled)
    {
        // The push and pop bring back the caller's render target, so a build in the middle of a
        // frame does not disturb later drawing.
        fbPush();
        setcurrent(partition->partitionFramebuffer);
        if (partition->instanceCount > 0)
            rasterInstances(partition, settings, settings.countMaterial, "Raytracer:Partition:Count");
        fbPop();
    }
    // Stands between the two raster passes because it samples the grid markers left by Count and
    // prepares the cells for Render. With no instance there was no Count pass, so there is nothing
    // to allocate.
    if (settings.enabled && partition->instanceCount > 0)
        computePass(ProgramAllocateCells,
                    [&](RenderContext& context)
                    {
                        DebugMarkerBegin(context, "Raytracer:Partition:Allocate");
                        std::optional<GpuTimestampScope> timing;
                        if (gpuProfilingEnabled)
                            timing.emplace(context, "Raytracer:Partition:Allocate");
                        BindBuffers(context, fxBindMaterialAndLightBuffers());
                        BindTextures(context, {{"s_grid_marker", partitionGridMarkerBinding(*partition)}});
                        BindBuffers(context, setA);
                        Dispatch(context, 16, 16, 128);
                        // This barrier falls within the marker and the timed range; computePass
                        // issues its own once the body has returned.
                        BarrierBoundResources(context);
                        timing.reset();
                        DebugMarkerEnd(context);
                    });
    if (settings.enabled)
    {
        fbPush();
        setcurrent(partition->partitionFramebuffer);
        GpuMarkerBegin("raytracerfxPartitionGeometryBuffer");
        if (partition->instanceCount > 0)
        {
            GpuTimestampScope scope("Raytracer:Partition:Render", false);
            rasterInstances(partition, settings, settings.renderMaterial, nullptr);
        }
        GpuMarkerEnd();
        fbPop();
    }
    RenderContext context;
    // The copies are just recorded here. The staging buffers show this build's data after the GPU
    // has executed them, so reading them straight away gives older contents.
    if (BeginRenderTransfer(context))
    {
        gpubufferCopyRange(context, partition->locationBuffer, partition->locationBuffer->size,
                           partition->locationReadbackBuffer);
        gpubufferCopyRange(context, partition->bboxBuffer, partition->bboxBuffer->size, partition->bboxReadbackBuffer);
        EndRender(context);
    }
}

void generateDrawElementsIndirect(RaytracePartition* partition, const BufferRange& args, bool reflect, bool voxelize)
{
    if (!partition)
        return;
    computePass(ProgramDrawIndirect,
                [&](RenderContext& context)
                {
                    BufferBindings bindings = fxBindMaterialAndLightBuffers();
                    fxBindVoxelLighting(bindings, partition);
                    // A named local, because recordOf keeps a pointer to it until BindBuffers
                    // below has run.
                    const TransformGeometryParams params =
                        TransformGeometryParams::forDrawIndirect(*partition, reflect, voxelize);
                    bindings["TransformGeometryParamsBuffer"] = recordOf(params);
                    bindings["TransformedDataDrawIndirectParamsBuffer"] = args;
                    BindBuffers(context, bindings);
                    Dispatch(context, 1, 1, 1);
                });
}

void GenerateDrawElementsIndirectRaytrace(RaytracePartition* partition, const BufferRange& args)
{
    GpuMarkerBegin("GenerateDrawElementsIndirectRaytrace");
    generateDrawElementsIndirect(partition, args, true, false);
    GpuMarkerEnd();
}

void GenerateDrawElementsIndirectVoxelize(RaytracePartition* partition, const BufferRange& args)
{
    GpuMarkerBegin("GenerateDrawElementsIndirectVoxelize");
    generateDrawElementsIndirect(partition, args, false, true);
    GpuMarkerEnd();
}

namespace
{
// The instance-count record the GPU builds read: the set's own, or one instance copied into the constant ring.
BufferRange instanceCountSource(const InstanceBufferSet* instances)
{
    // The set's range is filled on the GPU side, so the CPU need not know how many instances there
    // are; a null set stands for a single one.
    if (instances)
        return instances->paramsRange;
    static const int32_t kOneInstance[4] = {1, 3, 0, 1};
    return gpubufferAllocConst(kOneInstance, sizeof(kOneInstance));
}

bool hasNormals(const GeometryInformation* geometry)
{
    // Attribute i belongs to buffer i, and the loop stops at the shorter array. A normals
    // attribute whose buffer is null counts as absent, so the shader is not told to read normals
    // that are not there.
    for (size_t i = 0; i < geometry->attributes.size() && i < geometry->attributeBuffers.size(); ++i)
        if (geometry->attributes[i].name == "VTXNormals" && geometry->attributeBuffers[i])
            return true;
    return false;
}

void uploadIfDirty(GeometryInformation* geometry)
{
    if (geometryHasDirtyBuffers(geometry))
        geometryUpload(geometry);
}

// The location records must start the frame empty; the first submission of any kind clears them.
void clearLocationsOnFirstSubmission(RaytracePartition* partition)
{
    // Relies on rtPartitionResetCounters having run for the new frame. Without it the count stays
    // above zero and last frame's records remain. Later submissions must not clear, or they would
    // erase the records already placed.
    if (partition->instanceCount != 0)
        return;
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    gpubufferFill(context, partition->locationBuffer, 0, uint32_t(partition->locationBuffer->size), 0);
    EndRender(context);
}

BufferBindings instanceSet(const InstanceBufferSet* instances)
{
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    fxBindInstances(bindings, instances);
    return bindings;
}
} // namespace

void rtPartitionSubmitSurfaceDraw(ShaderProgram* program, const BufferBindings* callerBindings, Object* object,
                                  RaytracePartition* partition, const InstanceBufferSet* instances)
{
    if (!partition || !object || !object->geometry)
        return;
    GeometryInformation* geometry = object->geometry;
    clearLocationsOnFirstSubmission(partition);
    // The draw's vertex count is read from the GPU record: a record still waiting for its upload would count 0.
    uploadIfDirty(geometry);
    // A non-indexed indirect draw command is four 32-bit values, hence 16 bytes.
    const BufferRange args = gpubufferAllocIndirect(16);
    const BufferRange instanceCount = instanceCountSource(instances);
    buildDrawPointsIndirectFromGeometry(args, instanceCount, whole(geometry->gpuRecord));
    // The draw produces its results through the bound storage buffers, not through pixels, so
    // culling, depth and blending are switched off.
    RenderState state;
    state.cullMode = CullMode::None;
    state.depthTest = 0;
    state.depthWrite = 0;
    state.blendOp = BlendOp::Off;
    state.colourWrite = 1;
    state.conservativeRaster = 0;
    RenderContext context;
    if (BeginRenderGfx(context, program, partition->partitionFramebuffer, state))
    {
        BufferBindings bindings = instanceSet(instances);
        bindings["TransformedDataLocationBuffer"] = whole(partition->locationBuffer);
        bindings["TransformedDataGeometryBuffer"] = whole(partition->geometryBuffer);
        const TransformGeometryParams params = TransformGeometryParams::forDraw(*partition, hasNormals(geometry));
        bindings["TransformGeometryParamsBuffer"] = recordOf(params);
        const GpuBlock base =
            surfaceBaseProperties(shaderProgramBlockLayout(program, kSurfaceBaseBlock), {1, 1, 1, 1}, 0, 0);
        // A program that does not declare the block gives an empty one, and an empty range must
        // not be bound.
        if (base.size() > 0)
            bindings[kSurfaceBaseBlock] = bufferRangeOf(base);
        BindMaterialTextures(context);
        if (callerBindings)
            BindBuffers(context, *callerBindings);
        BindBuffers(context, bindings);
        DrawIndirect(context, PrimitivePoints, args);
        BarrierBoundResources(context);
        EndRender(context);
    }
    // A draw starts a new run, so the next compute submission records zero surfaces since the
    // transform.
    partition->surfacesSinceTransform = 0;
}

uint32_t rtPartitionSubmitSurfaceCompute(Object* object, const std::string& name, uint32_t surface,
                                         RaytracePartition* partition, int32_t material,
                                         const InstanceBufferSet* instances, int32_t tagMask, bool voxelize,
                                         bool reflect)
{
    // The surface index is checked here because it later indexes geometry->surfaces directly; a
    // geometry with two surfaces accepts 0 and 1.
    if (!partition || !object || !object->geometry || surface >= object->geometry->surfaces.size())
        return kPartitionRefused;
    // The location buffers hold kPartitionInstances records, so the last valid index is one less;
    // a further surface would write past their end. The warning appears once per process, but
    // every surface over the limit is refused.
    if (partition->instanceCount >= kPartitionInstances)
    {
        static bool logged = false;
        if (!logged)
            LOG_WARN("rtPartitionSubmitSurfaceCompute", __LINE__,
                     "more than %u partition instances in one frame: %s and later surfaces are left out",
                     kPartitionInstances, name.c_str());
        logged = true;
        return kPartitionRefused;
    }
    GeometryInformation* geometry = object->geometry;
    clearLocationsOnFirstSubmission(partition);
    uploadIfDirty(geometry);
    const BufferRange instanceCount = instanceCountSource(instances);
    // An indirect dispatch command is three 32-bit group counts, 12 bytes. The same arguments
    // drive both the submit pass and the box pass.
    const BufferRange args = gpubufferAllocIndirect(12);
    // Each surface has its own entry in the geometry record, so surface 2 reads at position 46.
    // The record must be uploaded by now, which uploadIfDirty has seen to.
    buildDispatchIndirectFromBuffer(args, instanceCount, geometry->gpuRecord, 44 + surface);
    const TransformGeometryParams params =
        TransformGeometryParams::forCompute(*partition, surface, voxelize, reflect, material, hasNormals(geometry));

    BufferBindings bindings = instanceSet(instances);
    fxBindTransformedGeometry(bindings, partition);
    fxBindGeometryInformationPrefixed(geometry, bindings, "");
    GpuBufferHandle* indices = geometry->surfaces[surface]->indexBuffer;
    // A surface without an index buffer still needs something bound at this name, so the fallback
    // buffer takes its place.
    bindings["IndexBuffer"] = indices ? whole(indices) : whole(bufferFallback());
    bindings["TransformedDataLocationBuffer"] = whole(partition->locationBuffer);
    bindings["TransformGeometryParamsBuffer"] = recordOf(params);

    // Has to come before the surface pass, which works from the location record written here.
    const bool placed = computePass(ProgramSubmitProlog,
                                    [&](RenderContext& context)
                                    {
                                        BindBuffers(context, bindings);
                                        Dispatch(context, 1, 1, 1);
                                    });
    if (!placed)
    {
        // Without its record the instance must read as empty, not as whatever an earlier frame left there.
        RenderContext context;
        if (BeginRenderTransfer(context))
        {
            // Just this instance's record is zeroed: for instance 2 the fill starts at twice the
            // record size and leaves records 0 and 1 untouched.
            gpubufferFill(context, partition->locationBuffer, partition->instanceCount * kSurfaceLocationRecordBytes,
                          kSurfaceLocationRecordBytes, 0);
            EndRender(context);
        }
    }
    computePass(ProgramSubmitSurface,
                [&](RenderContext& context)
                {
                    BindBuffers(context, bindings);
                    DispatchIndirect(context, args);
                });
    // Follows the surface pass because it reads the transformed geometry that pass wrote.
    if (params.needsBox)
        computePass(ProgramSurfaceBox,
                    [&](RenderContext& context)
                    {
                        BufferBindings box = transformedGeometrySet(partition);
                        box["TransformGeometryParamsBuffer"] = recordOf(params);
                        BindBuffers(context, box);
                        DispatchIndirect(context, args);
                    });

    // Taken before the count advances, so it matches the instance number in params: the first
    // surface after a reset returns 0 and leaves the count at 1. The names and tag masks use the
    // same index as the location records. The count advances even if a pass could not run, which
    // is why a failed prolog blanks its record.
    const uint32_t index = partition->instanceCount;
    partition->instanceNames[index] = name;
    partition->instanceTagMasks[index] = tagMask;
    partition->instanceCount++;
    partition->surfacesSinceTransform++;
    return index;
}
