/*
 * Lights the current layer from the voxel grid in two stages. One compute dispatch writes raw
 * lighting and occlusion into a pair of temporaries, then two resolves combine each temporary with
 * the other side's image into this side's image. Attachment slot 2 carries lighting and slot 3
 * occlusion throughout, in the temporaries as in the layer's framebuffers. The temporaries are
 * shared by all layers, so they hold nothing that outlasts a call. voxelLightingInitPrograms must
 * have run first; until the temporaries' framebuffer exists, rendering returns at once.
 */
#include "renderer/voxel_lighting.h"

#include "core/startup_options.h"
#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "renderer/light_list.h"
#include "renderer/raytrace_partition.h"
#include "renderer/scene_render_settings.h"
#include "shaders/shader_program.h"

namespace
{
ShaderProgram* lightingProgram = nullptr;
// Owns the two raw images in slots 2 and 3; temporary() replaces them when a different size is
// asked for.
GFXAPI::Framebuffer* temporaries = nullptr;
constexpr int32_t kLinearBase = 3;
constexpr int32_t kNearestBase = 4;
constexpr int32_t kTrilinearBorder = 7;

TextureHandle* colourOf(GFXAPI::Framebuffer* framebuffer, int32_t slot)
{
    return framebuffer->attachments[slot].texture;
}

constexpr const char* kTemporaryNames[2] = {"VXLightingTemp", "VXOcclusionTemp"};

// The temporary in that slot, made at the size asked for. Made once at the render size; a layer of another size
// (tests render scenes of several sizes in one process) gets temporaries of its own size rather than a part of
// its picture.
TextureHandle* temporary(const char* name, int32_t slot, int32_t width, int32_t height)
{
    // The attachment itself is the cache: a texture of the right size is returned as it is,
    // whatever its contents.
    TextureHandle* current = colourOf(temporaries, slot);
    if (current && current->width == width && current->height == height)
        return current;
    // Pointers to the old texture end here, so callers must fetch the temporaries again for each
    // frame instead of keeping them.
    if (current)
        txtDestroy(current);
    TextureHandle* made = txtCreate(name, Texture2D, width, height, Rgba16F);
    // Attaching puts the new texture in the slot, where the next call finds it.
    fbAttach(temporaries, slot, made);
    return made;
}

// The disabled frame: black lighting on this side.
void clearLighting(TextureHandle* lighting)
{
    RenderContext context;
    if (BeginRenderTransfer(context))
    {
        txtClearColor(context, lighting->id, 0, VkClearColorValue{{0, 0, 0, 0}});
        BarrierImage(context, lighting->id);
        // Set only when the clear was recorded, so the flag does not claim a neutral image that
        // was never written.
        currentDeferredState->neutralVoxelLight = true;
    }
    EndRender(context);
}

// One temporal resolve of a temporary into this side's image, against the other side's.
void resolve(ShaderProgram* program, TextureHandle* previous, TextureHandle* current, TextureHandle* target,
             const VoxelLightingSettings& record, const char* rows, uint32_t w, uint32_t h)
{
    DeferredRendererState* state = currentDeferredState;
    const int32_t i = state->side;
    RenderContext context;
    if (BeginRenderCompute(context, program))
    {
        DebugMarkerBegin(context, "TAA Resolve");
        GpuTimestampScope scope(context, "VX TAA");
        // The layout is that of the resolve program's block, while the rows argument selects which
        // of the voxelizer's settings go into it; lighting and occlusion can thus be tuned apart.
        GpuBlock params = voxelResolveParams(shaderProgramBlockLayout(program, kTemporalResolveBlock), record, rows);
        // Without valid history the configured blend is overridden by 1. This has to happen after
        // packing and before the block's range is taken below.
        if (!state->historyValid)
            params.set("taa_new_frame_blend", 1.0f);
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kTemporalResolveBlock] = bufferRangeOf(params);
        TextureBindings textures = {
            {"sTextureDepth", textureBindingMip0(state->depth[i], kNearestBase)},
            {"sTextureDepthPrevious", textureBindingMip0(state->depth[1 - i], kNearestBase)},
            {"sTargetPrevious", textureBindingMip0(previous, kLinearBase)},
            {"sTargetCurrent", textureBindingMip(current, 0)},
            {"imTarget", textureBindingMip(target, 0)},
            {"imDebug", textureBindingMip(state->debug[i], 0)},
        };
        // Rounds up to whole groups of 8 by 8 texels: a height of 1080 gives 135 groups, and 1083
        // gives 136 so that the last 3 lines are covered.
        deferredDispatch(context, w, h, (w + 7) / 8, (h + 7) / 8, nullptr, &textures, &buffers, true);
        // Makes the resolved image's writes visible to the passes that read it afterwards.
        BarrierImage(context, target->id);
        TransitionImageGeneral(context, current->id);
        DebugMarkerEnd(context);
    }
    EndRender(context);
}
} // namespace

void voxelLightingInitPrograms()
{
    lightingProgram = shaderCreateComputeProgram("shaders/deferred/basic_voxellight_defered.comp", {});
    // A repeated call keeps the existing framebuffer, and temporary() below then keeps its
    // textures too if the render size is unchanged.
    if (!temporaries)
        temporaries = fbCreate("deferred_voxel_lighting_temp");
    temporary(kTemporaryNames[0], 2, renderSize.width, renderSize.height);
    temporary(kTemporaryNames[1], 3, renderSize.width, renderSize.height);
}

void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelLightingSettings& record)
{
    DeferredRendererState* state = currentDeferredState;
    if (!state || !temporaries)
        return;
    // The two sides swap roles: with side 0, framebuffer 0 is written and framebuffer 1 supplies
    // the history.
    const int32_t i = state->side;
    GFXAPI::Framebuffer* current = state->voxelLighting[i];
    GFXAPI::Framebuffer* previous = state->voxelLighting[1 - i];
    // Each of these leaves nothing to light from: a grid not built this frame, no partition, no
    // instances in it, or a missing voxel texture. Only the lighting image in slot 2 is cleared;
    // occlusion in slot 3 is left untouched.
    if (!record.voxelized || !partition || partition->instanceCount == 0 || !partition->voxelColors ||
        !partition->voxelOccupancy)
    {
        clearLighting(colourOf(current, 2));
        return;
    }

    GpuMarkerBegin("RenderVoxelizationLighting");
    GpuBlock params = voxelLightingParams(shaderProgramBlockLayout(lightingProgram, kVoxelLightingBlock), record);
    // No texel of another frame lies within a tolerance of 0: the light is not smoothed with it.
    if (!state->historyValid)
        params.set("vx_reprojection_tolerance", 0.0f);
    // The layer's own lighting image sets the size, not the global render size. Going from a 1920
    // by 1080 layer to one of 960 by 540 recreates both temporaries, and they must be fetched
    // before the bindings below refer to them.
    const TextureHandle* size = colourOf(current, 2);
    TextureHandle* lightingTemp = temporary(kTemporaryNames[0], 2, size->width, size->height);
    TextureHandle* occlusionTemp = temporary(kTemporaryNames[1], 3, size->width, size->height);
    const uint32_t w = uint32_t(lightingTemp->width), h = uint32_t(lightingTemp->height);
    // The dispatch writes to the temporaries, never to this side's lighting image; the previous
    // image is only sampled.
    TextureBindings textures = {
        {"imAlbedo", textureBindingMip(state->color[i], 0)},
        {"imNormalMaterial", textureBindingMip0(state->normalAttribute, kNearestBase)},
        {"imShadows", textureBindingMip(state->globalShadows, 0)},
        {"imMetalnessRoughnessMaterialTags", textureBindingMip0(state->metalnessRoughnessMaterialTags, kNearestBase)},
        {"s_voxel_colors_filtered", textureBindingSampled(partition->voxelColors, kTrilinearBorder)},
        {"s_voxel_occupancy_filtered", textureBindingSampled(partition->voxelOccupancy, kTrilinearBorder)},
        {"sTextureDepth", textureBindingMip0(state->depth[i], kNearestBase)},
        {"sTextureDepthPrevious", textureBindingMip0(state->depth[1 - i], kNearestBase)},
        {"sTargetPrevious", textureBindingMip0(colourOf(previous, 2), kLinearBase)},
        {"sTargetLightingPrevious", textureBindingMip0(colourOf(previous, 2), kLinearBase)},
        {"imDebug", textureBindingMip(state->debug[i], 0)},
        {"imTargetLighting", textureBindingMip(lightingTemp, 0)},
        {"imTargetOcclusion", textureBindingMip(occlusionTemp, 0)},
    };
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    fxBindVoxelLighting(buffers, partition);
    fxBindGlobalVariables(buffers, {0.0f, 0.0f});
    // Taken after the tolerance override above, so that the dispatch receives the changed value.
    buffers[kVoxelLightingBlock] = bufferRangeOf(params);

    // Paired with the fbPop at the end; no path between them returns early, which keeps the
    // framebuffer stack balanced.
    fbPush();
    bool lit = false;
    {
        // This inner scope ends the lighting context before resolve() opens contexts of its own.
        RenderContext context;
        if (BeginRenderCompute(context, lightingProgram))
        {
            DebugMarkerBegin(context, "VX Render Lighting");
            GpuTimestampScope scope(context, "VX Render Lighting");
            BindLightSamplers(context, deferredLightList);
            deferredDispatch(context, w, h, (w + 7) / 8, (h + 7) / 8, nullptr, &textures, &buffers, true);
            // What the dispatch wrote, for the resolves that read it; this frame's target is written only by them.
            BarrierImages(context, {lightingTemp->id, occlusionTemp->id});
            DebugMarkerEnd(context);
            // Stays false if the compute context could not begin, which sends the frame to the
            // clear below instead of the resolves.
            lit = true;
        }
        EndRender(context);
    }
    // The temporaries are shared by every layer: without this frame's dispatch they hold another frame's light.
    if (lit)
    {
        // The lighting resolve reads slot 2 of the other side and writes slot 2 of this one; the
        // occlusion resolve does the same in slot 3 with its own program and rows. What they write
        // here is the history once the sides have swapped.
        resolve(deferredPrograms.taaResolve[0], colourOf(previous, 2), lightingTemp, colourOf(current, 2), record,
                kVoxelIlluminationResolve, w, h);
        resolve(deferredPrograms.taaResolve[1], colourOf(previous, 3), occlusionTemp, colourOf(current, 3), record,
                kVoxelOcclusionResolve, w, h);
    }
    else
        clearLighting(colourOf(current, 2));
    fbPop();
    GpuMarkerEnd();
}
