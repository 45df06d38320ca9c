// The voxelizer's GPU work: the Voxelization step's geometry pass, copy and downsample into the partition's voxel
// textures, and the debug view that draws the grid as cubes into the G-buffer.
#include "fx/raytrace/voxelizer.h"

#include "engine/api/debug_markers.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_framebuffer.h"
#include "graph/graph_manager.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/light_list.h"
#include "renderer/materials/material.h"
#include "renderer/raytrace_partition.h"
#include "renderer/step_list.h"
#include "renderer/surface_drawing.h"
#include "renderer/transform_params.h"
#include "scene/camera.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <fmt/format.h>
#include <optional>

namespace
{
// Five 32-bit words, the size of one indexed indirect draw command.
constexpr uint32_t kDrawCommandBytes = 20;
// A single triangle strip of 14 vertices covers a cube's 12 triangles.
constexpr uint32_t kDebugCubeVertices = 14;
// The cast comes first so that the product is computed unsigned: 256 cells a side give 16,777,216.
constexpr uint32_t kGridCellCount = uint32_t(kPartitionGridCells) * kPartitionGridCells * kPartitionGridCells;
// For 256 cells a side this is 32,768 blocks, or 32 along each axis.
constexpr uint32_t kBlockCount = kGridCellCount / 512; // blocks of 8 x 8 x 8 cells
// Three 32-bit group counts: x, y and z.
constexpr uint32_t kDispatchCommandBytes = 12;

// Covers the buffer from offset 0 and reads its size, so the handle must not be null. The size is
// narrowed to 32 bits.
BufferRange whole(GpuBufferHandle* buffer) { return {buffer, uint32_t(buffer->size), 0}; }

// A marker region and, while profiling, a timing scope on one context.
class MarkedScope
{
  public:
    MarkedScope(RenderContext& context, const char* marker, const char* timing) : context(context)
    {
        DebugMarkerBegin(context, marker);
        // Left empty when profiling is off, in which case the destructor's reset does nothing.
        if (gpuProfilingEnabled)
            this->timing.emplace(context, timing);
    }
    ~MarkedScope()
    {
        // Ends the timing inside the marker region. Left to member destruction, it would end only
        // after the destructor's body had closed the marker.
        timing.reset();
        DebugMarkerEnd(context);
    }
    MarkedScope(const MarkedScope&) = delete;
    MarkedScope& operator=(const MarkedScope&) = delete;

  private:
    // Held by reference, so a scope must be declared after its context, as the passes here do; it
    // is then destroyed first.
    RenderContext& context;
    std::optional<GpuTimestampScope> timing;
};

// Every submitted instance through the partitioning material into the voxel words, one indirect draw each.
void geometryPass(voxelizationfx* voxelizer, RaytracePartition* partition)
{
    const uint32_t n = partition->instanceCount;
    const BufferRange args = gpubufferAllocIndirect(n * kDrawCommandBytes);
    // Writes the draw commands that the loop below picks out by instance index, so both must use
    // the same count and the same command size.
    GenerateDrawElementsIndirectVoxelize(partition, args);
    RenderContext context;
    // Returning here is balanced, because the marker scope is opened only once the pass has begun.
    if (!BeginRenderGfx(context, materialGetProgram(voxelizer->partitioningMaterial, 0), voxelizer->voxelFramebuffer,
                        partitionRasterState(*partition, true)))
        return;
    MarkedScope scope(context, "VX Partitioning:GeometryRender", "VXPartition:GeometryRender");
    const TransformParams transform = partitionRasterTransform();
    BufferBindings bindings = fxBindMaterialAndLightBuffers();
    fxBindVoxelLighting(bindings, partition);
    // One slice of the constant ring for the whole pass; without it the pass draws nothing.
    bindings["TransformParamsBuffer"] = gpubufferAllocConst(&transform, sizeof(transform));
    // Asked once, so that no name is formatted for each instance when nothing would show it.
    const bool named = GpuMarkersAvailable();
    // The program stays the same for the whole pass, so both block layouts are looked up once,
    // outside the loop.
    const BlockLayoutInfo* dispatchLayout = shaderProgramBlockLayout(context.program, kVoxelizationDispatchBlock);
    const BlockLayoutInfo* drawLayout = shaderProgramBlockLayout(context.program, kPartitionDrawBlock);
    for (uint32_t i = 0; i < n && bindings["TransformParamsBuffer"].buffer; i++)
    {
        if (named)
            DebugMarkerBegin(context, fmt::format("Instance {0}", i).c_str());
        BindLightSamplers(context, deferredLightList);
        BindMaterialTextures(context);
        // Built again for each instance because the tag mask differs; the light count is the same
        // for all of them.
        const GpuBlock dispatch = voxelizationDispatchParams(dispatchLayout, uint32_t(deferredLightList.size()),
                                                             uint32_t(partition->instanceTagMasks[i]));
        // A new slice for each draw: the GPU runs the recorded draws later, so reusing one slice
        // would give earlier draws the last instance's values.
        bindings[kVoxelizationDispatchBlock] = gpubufferAllocStorageCopy(dispatch.data(), uint32_t(dispatch.size()));
        if (!bindings[kVoxelizationDispatchBlock].buffer)
            break;
        const GpuBlock draw = partitionDrawParams(drawLayout, i);
        bindings[kPartitionDrawBlock] = bufferRangeOf(draw);
        BindBuffers(context, bindings);
        // The last argument is a byte offset into the commands: instance 3 starts at byte 60.
        DrawIndexedIndirect(context, PrimitiveTriangles, partition->indexBuffer, args, kDrawCommandBytes * i);
        if (named)
            DebugMarkerEnd(context);
    }
    // One barrier after all the draws, before the list and copy passes that read what they wrote.
    BarrierBoundResources(context);
}

// The blocks the copy visits, listed on the GPU with the copy's group count in `args`: a frame's copy costs in
// proportion to the cells it has to write, not to the grid.
void listBlocks(const RaytracePartition* partition, const BufferRange& args)
{
    RenderContext context;
    // Returning here leaves `args` as the caller set it, at zero groups, so the copy that follows
    // does no work.
    if (!BeginRenderCompute(context, voxelizerPrograms.blockList))
        return;
    MarkedScope scope(context, "VX Partitioning:ListBlocks", "VXPartition:ListBlocks");
    const BufferRange blocks = whole(partition->voxelBlocksBuffer);
    const BufferRange list = whole(partition->voxelBlockListBuffer);
    BindBuffers(context,
                {{"VoxelBlocksBuffer", blocks}, {"VoxelBlockListBuffer", list}, {"VoxelCopyDispatchBuffer", args}});
    BarrierBuffers(context, {blocks, list, args});
    // One group for 64 blocks, rounded up so that a remainder still gets its group: 32,768 blocks
    // make 512 groups.
    Dispatch(context, (kBlockCount + 63) / 64, 1, 1);
    // The copy reads the list in its shader and takes its group count from `args`, so both writes
    // must be finished before it starts.
    BarrierBuffers(context, {list, args});
}

void copyToTextures(const RaytracePartition* partition)
{
    // Zero groups until the list counts them; without the list the copy dispatches nothing.
    const BufferRange args = gpubufferAllocIndirect(kDispatchCommandBytes);
    if (!args.buffer)
        return;
    // With x at zero the dispatch is empty, whatever y and z hold. They start at 1, so a count
    // written to x alone is enough to make it run.
    const uint32_t start[3] = {0, 1, 1};
    // Written by the CPU through the mapped memory, at this slice's own offset within the buffer.
    // It must come before the list pass, whose count would otherwise be overwritten.
    std::memcpy(static_cast<uint8_t*>(gpubufferLookup(args.buffer->id).mapped) + args.offset, start, sizeof(start));
    listBlocks(partition, args);
    RenderContext context;
    if (!BeginRenderCompute(context, voxelizerPrograms.copy))
        return;
    MarkedScope scope(context, "VX Partitioning:CopyToTexture", "VXPartition:CopyToTexture");
    BarrierBoundResources(context);
    // The copy writes three levels of both textures in one pass; downsample then continues from
    // level 2.
    BindTextures(context, {{"imTarget0Color", textureBindingMip(partition->voxelColors, 0)},
                           {"imTarget1Color", textureBindingMip(partition->voxelColors, 1)},
                           {"imTarget2Color", textureBindingMip(partition->voxelColors, 2)},
                           {"imTarget0Occupancy", textureBindingMip(partition->voxelOccupancy, 0)},
                           {"imTarget1Occupancy", textureBindingMip(partition->voxelOccupancy, 1)},
                           {"imTarget2Occupancy", textureBindingMip(partition->voxelOccupancy, 2)}});
    const BufferRange colours = whole(partition->voxelColorsBuffer);
    const BufferRange occlusion = whole(partition->voxelOcclusionBuffer);
    const BufferRange blocks = whole(partition->voxelBlocksBuffer);
    const BufferRange list = whole(partition->voxelBlockListBuffer);
    BindBuffers(context, {{"ColorInputData", colours},
                          {"OcclusionInputData", occlusion},
                          {"VoxelBlocksBuffer", blocks},
                          {"VoxelBlockListBuffer", list}});
    // The block list is not named here because listBlocks already ended with a barrier on it.
    BarrierBuffers(context, {colours, occlusion, blocks});
    DispatchIndirect(context, args);
    // The block states are read by the next frame's list.
    BarrierBuffers(context, {colours, occlusion, blocks});
    // Downsample reads level 2 of both images, so these writes have to be complete first.
    BarrierImages(context, {partition->voxelColors->id, partition->voxelOccupancy->id});
}

void downsample(const RaytracePartition* partition)
{
    RenderContext context;
    if (!BeginRenderCompute(context, voxelizerPrograms.mips))
        return;
    MarkedScope scope(context, "VX Partitioning:Downsample", "VXPartition:Downsample");
    BindTextures(context, {{"imSourceColor", textureBindingMip(partition->voxelColors, 2)},
                           {"imTarget0Color", textureBindingMip(partition->voxelColors, 3)},
                           {"imTarget1Color", textureBindingMip(partition->voxelColors, 4)},
                           {"imSourceOccupancy", textureBindingMip(partition->voxelOccupancy, 2)},
                           {"imTarget0Occupancy", textureBindingMip(partition->voxelOccupancy, 3)},
                           {"imTarget1Occupancy", textureBindingMip(partition->voxelOccupancy, 4)}});
    // A fixed count tied to a grid of 256: level 3 then has 32 cells a side, so 4 x 4 x 8 groups
    // cover it at 8 x 8 x 4 cells each. A different grid size needs different numbers here.
    Dispatch(context, 4, 4, 8);
    BarrierImages(context, {partition->voxelColors->id, partition->voxelOccupancy->id});
    // Leaves both textures in the general layout and readable by shaders, for the passes that
    // sample the grid afterwards.
    for (TextureHandle* texture : {partition->voxelOccupancy, partition->voxelColors})
        TransitionImage(context, txtGetRecord(texture->id), VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
}

// One bounce of the grid's light into VoxelBounceColors, base level only: the debug view reads nothing else.
void bounce(const RaytracePartition* partition)
{
    RenderContext context;
    if (!BeginRenderCompute(context, voxelizerPrograms.bounce))
        return;
    MarkedScope scope(context, "VX Partitioning:Bounce", "VXPartition:Bounce");
    // Reads the filtered grid and writes to a separate texture, so the result does not feed back
    // into the grid's own colours.
    BindTextures(context, {{"s_voxel_colors_filtered", partitionVoxelTextureBinding(partition->voxelColors, 7)},
                           {"s_voxel_occupancy_filtered", partitionVoxelTextureBinding(partition->voxelOccupancy, 7)},
                           {"imTargetBounce", textureBindingMip(partition->voxelBounceColors, 0)}});
    // Eight cells a side for each group: 256 / 8 = 32 groups along each axis.
    const uint32_t groups = uint32_t(kPartitionGridCells) / 8;
    Dispatch(context, groups, groups, groups);
    BarrierImages(context, {partition->voxelBounceColors->id});
    TransitionImage(context, txtGetRecord(partition->voxelBounceColors->id), VK_IMAGE_LAYOUT_GENERAL,
                    VK_ACCESS_SHADER_READ_BIT);
}
} // namespace

void voxelizerPartition(voxelizationfx* voxelizer, RaytracePartition* partition)
{
    GpuMarkerBegin("VX Partitioning");
    // Without instances there is nothing to draw or list, so levels 0 to 2 are left untouched by
    // this step.
    if (partition->instanceCount > 0)
    {
        geometryPass(voxelizer, partition);
        copyToTextures(partition);
    }
    // Has to follow the copy, which writes the level 2 it reads. It runs without instances as
    // well, so levels 3 and 4 and the image transitions are handled on every call.
    downsample(partition);
    GpuMarkerEnd();
}

void voxelizerDebugRender(voxelizationfx* voxelizer, Camera* camera, RaytracePartition* partition)
{
    const float mode = voxelizer->renderDebug.asFloat();
    // Values below 1 draw nothing, and the mode is tested before the partition and camera are
    // used.
    if (mode < 1.0f || !partition || !camera)
        return;
    const bool showBounce = voxelizer->renderDebugBounce.isOn();
    // The bounce is a full pass over the grid, made only for the view that shows it.
    if (showBounce && partition->instanceCount > 0 && partition->voxelBounceColors)
        bounce(partition);
    RenderState state;
    renderStateDefaults(state);
    // Without culling the inner faces are drawn too, so a cube still shows when the camera is
    // inside it.
    state.cullMode = CullMode::None;
    // From 1 up to and including 1.95 the cubes are drawn opaque; above that, as at the row's
    // maximum of 2, their colours are added to the target.
    state.blendOp = mode > 1.95f ? BlendOp::Add : BlendOp::Off;
    RenderContext context;
    // Draws into whichever framebuffer is on top of the stack, so the caller has to set the target
    // beforehand.
    if (!BeginRenderGfx(context, materialGetProgram(voxelizer->visualizeMaterial, 0), framebufferStack.current, state))
        return;
    if (partition->instanceCount == 0)
        return;
    GpuTimestampScope timing("VX:Debug Render", false);
    GpuMarkerBegin("VX Debug Visualization");
    // Only the colours change with the bounce option; the occupancy bound below is always the
    // grid's own.
    TextureHandle* colours = showBounce ? partition->voxelBounceColors : partition->voxelColors;
    const TextureBindings textures = {
        {"s_voxel_colors", textureBindingSampled(colours, 4)},
        {"s_voxel_colors_filtered", partitionVoxelTextureBinding(colours, 5)},
        {"s_voxel_occupancy", textureBindingSampled(partition->voxelOccupancy, 4)},
        {"s_voxel_occupancy_filtered", partitionVoxelTextureBinding(partition->voxelOccupancy, 5)}};
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindVoxelLighting(buffers, partition);
    // Unlike the geometry pass, which uses the partition's raster transform, this view is drawn
    // through the camera it was given.
    const TransformParams transform = transformParamsForWorld(*camera);
    buffers["TransformParamsBuffer"] = bufferRangeFromData(&transform, sizeof(transform));
    const GpuBlock base =
        surfaceBaseProperties(shaderProgramBlockLayout(context.program, kSurfaceBaseBlock), {1, 1, 1, 1},
                              int32_t(voxelizer->materialSlot), componentTagMask(voxelizer));
    // The block is empty when the program's layout has no such block, and then it is not bound.
    if (base.size() > 0)
        buffers[kSurfaceBaseBlock] = bufferRangeOf(base);
    BindMaterialTextures(context);
    BindBuffers(context, buffers);
    BindTextures(context, textures);
    // One instance for each cell, not just the occupied ones: 16,777,216 instances of 14 vertices
    // for a 256 grid. Choosing which cells show is left to the shader, so the cost on the CPU does
    // not depend on how full the grid is.
    Draw(context, PrimitiveTriangleStrip, kDebugCubeVertices, 0, kGridCellCount);
    GpuMarkerEnd();
}
