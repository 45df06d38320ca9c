/*
 * Computes the current layer's fog image in one compute dispatch, or clears it to white when there
 * is no fog or no voxel grid. The layer state keeps two sides: this frame writes the image of the
 * current side and reads depth and fog of the other as history. volumetricFogInitPrograms has to
 * run before the first dispatch, because the block layout and the dispatch both use the program it
 * creates.
 */
#include "renderer/volumetric_fog.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/raytrace_partition.h"
#include "shaders/shader_program.h"

namespace
{
ShaderProgram* fogProgram = nullptr;
constexpr int32_t kLinearBase = 3;
constexpr int32_t kNearestBase = 4;
constexpr int32_t kTrilinearBorder = 7;
} // namespace

void volumetricFogInitPrograms()
{
    fogProgram = shaderCreateComputeProgram("shaders/deferred/basic_volumetric_fog_defered.comp", {});
}

void RenderVolumetricFog(RaytracePartition* partition, const VoxelLightingSettings& record, const EngineComponent* fog)
{
    DeferredRendererState* state = currentDeferredState;
    if (!state)
        return;
    const int32_t i = state->side;
    GFXAPI::Framebuffer* framebuffer = state->volumetricFog[i];
    TextureHandle* target = framebuffer->attachments[2].texture;
    // Either voxel texture missing counts as no grid. The image is still written, so later readers
    // do not see what an earlier frame left in it.
    if (!fog || !partition || !partition->voxelColors || !partition->voxelOccupancy)
    {
        RenderContext context;
        if (BeginRenderTransfer(context))
        {
            txtClearColor(context, target->id, 0, VkClearColorValue{{1, 1, 1, 1}});
            BarrierImage(context, target->id);
        }
        EndRender(context);
        return;
    }

    GpuMarkerBegin("RenderVolumetricFog");
    GpuBlock params = voxelFogParams(shaderProgramBlockLayout(fogProgram, kVoxelFogBlock), record, *fog);
    // Replaces the value packed from the component rows, so it must follow voxelFogParams and
    // precede the bufferRangeOf call that takes the block's contents.
    if (!state->historyValid)
        params.set("fog_temporal_accumulation", 0.0f);
    // Index i is this frame and 1 - i the previous one: on side 1 the target belongs to
    // framebuffer 1 and the history to framebuffer 0.
    TextureBindings textures = {
        {"imNormalMaterial", textureBindingMip(state->normalAttribute, 0)},
        {"imMetalnessRoughnessMaterialTags", textureBindingMip(state->metalnessRoughnessMaterialTags, 0)},
        {"s_voxel_colors_filtered", textureBindingSampled(partition->voxelColors, kTrilinearBorder)},
        {"s_voxel_occupancy_filtered", textureBindingSampled(partition->voxelOccupancy, kTrilinearBorder)},
        {"sTextureDepth", textureBindingMip0(state->depth[i], kNearestBase)},
        {"sTextureDepthPrevious", textureBindingMip0(state->depth[1 - i], kNearestBase)},
        {"imTarget", textureBindingMip(target, 0)},
        {"sTargetPrevious", textureBindingMip0(state->volumetricFog[1 - i]->attachments[2].texture, kLinearBase)},
    };
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindVoxelLighting(buffers, partition);
    fxBindGlobalVariables(buffers, {0.0f, 0.0f});
    buffers[kVoxelFogBlock] = bufferRangeOf(params);

    RenderContext context;
    if (BeginRenderCompute(context, fogProgram))
    {
        GpuTimestampScope scope(context, "Render Volumetric Fog");
        // Group counts round up so that partial 16-texel tiles are covered: 1920 by 1080 gives 120
        // by 68 groups, where plain division would give 67 rows and miss the last 8 lines.
        const uint32_t w = uint32_t(target->width), h = uint32_t(target->height);
        // The framebuffer's size is that of its attachments once it has been brought up to date.
        fbUpdate(framebuffer);
        deferredDispatch(context, fbWidth(framebuffer), fbHeight(framebuffer), (w + 15) / 16, (h + 15) / 16, nullptr,
                         &textures, &buffers, false);
    }
    EndRender(context);
    GpuMarkerEnd();
}
