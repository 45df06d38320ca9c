/*
 * Computes the frame's ambient occlusion in two compute passes. The first writes a depth pyramid
 * and the list of blocks that hold a surface; the second is dispatched indirectly from that list
 * and writes the target. One buffer carries both the dispatch command, in its first 12 bytes, and
 * the block entries after it. gtaoInitPrograms has to run before RenderGTAO, which keeps the
 * pyramid from frame to frame and remakes it only when the G-buffer's size changes.
 */
#include "renderer/gtao.h"

#include "engine/api/debug_markers.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_transfer.h"
#include "graph/gpu_block.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

#include <cstring>
#include <string>

namespace
{
ShaderProgram* pyramidProgram = nullptr;
ShaderProgram* mainProgram = nullptr;
TextureHandle* pyramid = nullptr;
// Upper limit on the mips the first pass binds, as imOutputDepthMip0 to imOutputDepthMip4; a small
// pyramid with fewer mips binds only those it has.
constexpr int32_t kPyramidWrittenMips = 5;
// Three 32-bit group counts, the layout of Vulkan's indirect dispatch command.
constexpr uint32_t kDispatchCommandBytes = 12;
} // namespace

// Both divisions round up: 1920 x 1080 gives 120 x 68 blocks, so pyramidX is 15, pyramidY 68 and
// blocks 8160. Negative sizes count as zero.
GtaoGroups gtaoGroupCounts(int32_t width, int32_t height)
{
    const uint32_t blocksX = (uint32_t(std::max(width, 0)) + 15) / 16;
    const uint32_t blocksY = (uint32_t(std::max(height, 0)) + 15) / 16;
    return {(blocksX + 7) / 8, blocksY, blocksX * blocksY};
}

void gtaoClearUnoccluded(TextureHandle* target)
{
    RenderContext context;
    if (!BeginRenderTransfer(context))
        return;
    TextureRecord& record = txtGetRecord(target->id);
    // Vulkan clears a colour image only in one of these three layouts, so an image in another one
    // moves to GENERAL first.
    if (record.layout != VK_IMAGE_LAYOUT_GENERAL && record.layout != VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL &&
        record.layout != VK_IMAGE_LAYOUT_SHARED_PRESENT_KHR)
        TransitionImage(context, record, VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    txtClearColor(context, target->id, 0, VkClearColorValue{{1, 1, 1, 1}});
    // Keeps later passes from touching the image before the clear has finished.
    BarrierImage(context, target->id);
    EndRender(context);
}

TextureHandle* gtaoDepthPyramid() { return pyramid; }

GpuBlock gtaoDepthMipsParams(const BlockLayoutInfo* layout)
{
    GpuBlock block(layout, kGtaoDepthMipsBlock);
    block.set("gtao_effect_radius", 0.5f).set("gtao_falloff_range", 0.615f).set("gtao_radius_multiplier", 1.457f);
    return block;
}

void gtaoInitPrograms()
{
    pyramidProgram = shaderCreateComputeProgram("shaders/deferred/gtao_depth_mip_chain.comp", {});
    mainProgram = shaderCreateComputeProgram("shaders/deferred/gtao.comp", {});
}

const BlockLayoutInfo* gtaoParamsLayout() { return shaderProgramBlockLayout(mainProgram, kGtaoParamsBlock); }

void RenderGTAO(GFXAPI::Framebuffer* gbuffer, TextureHandle* target, const GpuBlock& params)
{
    DeferredRendererState* state = currentDeferredState;
    if (!gbuffer || !target || !state)
        return;
    GpuMarkerBegin("RenderGTAO");
    const uint32_t w = fbWidth(gbuffer), h = fbHeight(gbuffer);
    // Attachment 2 gives the size for the block counts; without a texture there, the framebuffer's
    // own size serves.
    const TextureHandle* colour = gbuffer->attachments[2].texture;
    const GtaoGroups groups =
        gtaoGroupCounts(colour ? colour->width : int32_t(w), colour ? colour->height : int32_t(h));
    // The pyramid follows the G-buffer: one made for another size has the wrong extent and mip count.
    if (pyramid && (pyramid->width != int32_t(w) || pyramid->height != int32_t(h)))
    {
        txtDestroy(pyramid);
        pyramid = nullptr;
    }
    if (!pyramid)
        pyramid = txtCreateWithMips("GTAO Depth Mip Pyramid", Texture2D, int32_t(w), int32_t(h), R32F);

    // The pyramid lists the blocks that hold a surface and the occlusion's indirect dispatch shades only those;
    // the others (sky, far plane) keep this unoccluded clear.
    gtaoClearUnoccluded(target);
    // Sized for the worst case of every block being listed, one 32-bit entry each: 12 + 8160 * 4 =
    // 32652 bytes at 1920 x 1080.
    const BufferRange list = gpubufferAllocIndirect(kDispatchCommandBytes + groups.blocks * 4);
    // Without a list neither pass can run; target then keeps the clear value, and the marker still
    // has to be closed.
    if (!list.buffer)
    {
        GpuMarkerEnd();
        return;
    }
    // The x count starts at zero and stands for the listed blocks, so a frame in which none is
    // listed dispatches no occlusion groups. y and z must be 1, as a zero there would cancel the
    // dispatch.
    const uint32_t start[3] = {0, 1, 1};
    std::memcpy(static_cast<uint8_t*>(gpubufferLookup(list.buffer->id).mapped) + list.offset, start, sizeof(start));

    TextureHandle* depth = state->depth[state->side];
    {
        TextureBindings textures = {{"sTextureDepth", textureBindingMip0(depth, 4)}};
        for (int32_t mip = 0; mip < kPyramidWrittenMips && mip < pyramid->mips; ++mip)
            textures["imOutputDepthMip" + std::to_string(mip)] = textureBindingMip(pyramid, mip);
        // Within this scope params is the pyramid pass's own block and hides the argument, which
        // the occlusion pass binds further down.
        const GpuBlock params = gtaoDepthMipsParams(shaderProgramBlockLayout(pyramidProgram, kGtaoDepthMipsBlock));
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers[kGtaoDepthMipsBlock] = bufferRangeOf(params);
        buffers["GTAOBlockListBuffer"] = list;
        RenderContext context;
        if (BeginRenderCompute(context, pyramidProgram))
        {
            GpuTimestampScope scope(context, "Render GTAO: Depth Pyramid");
            deferredDispatch(context, w, h, groups.pyramidX, groups.pyramidY, nullptr, &textures, &buffers, true);
            // The next pass samples the pyramid and takes both its block entries and its group
            // counts from the list, so the writes to both must be visible before it starts.
            BarrierImageCompute(context, pyramid->id);
            BarrierBuffers(context, {list});
        }
        EndRender(context);
    }
    {
        TextureBindings textures = {{"sTextureDepthPyramid", textureBindingSampled(pyramid, 8)},
                                    {"imTarget", textureBindingMip(target, 0)},
                                    {"sNormalMaterial", textureBindingMip0(gbuffer->attachments[3].texture, 4)}};
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindGlobalVariables(buffers, {0.0f, 0.0f});
        buffers[kGtaoParamsBlock] = bufferRangeOf(params);
        buffers["GTAOBlockListBuffer"] = list;
        RenderContext context;
        if (BeginRenderCompute(context, mainProgram))
        {
            GpuTimestampScope scope(context, "Render GTAO: Main");
            // The group counts are 0 here because the command at the head of the list supplies
            // them.
            deferredDispatch(context, w, h, 0, 0, nullptr, &textures, &buffers, true, &list);
            BarrierBoundResources(context);
        }
        EndRender(context);
    }
    GpuMarkerEnd();
}
