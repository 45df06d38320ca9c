#include "renderer/gtao.h"

#include "engine/api/debug_markers.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

#include <string>

namespace
{
ShaderProgram* pyramidProgram = nullptr;
ShaderProgram* mainProgram = nullptr;
TextureHandle* pyramid = nullptr;
constexpr int32_t kPyramidWrittenMips = 5;
} // namespace

GtaoGroups gtaoGroupCounts(int32_t width, int32_t height)
{
    const uint32_t w = uint32_t(std::max(width, 0)), h = uint32_t(std::max(height, 0));
    return {(w + 15) / 16, (h + 15) / 16, (w + 7) / 8, (h + 7) / 8};
}

TextureHandle* gtaoDepthPyramid() { return pyramid; }

void gtaoInitPrograms()
{
    pyramidProgram = shaderCreateComputeProgram("shaders/deferred/gtao_depth_mip_chain.comp", {});
    mainProgram = shaderCreateComputeProgram("shaders/deferred/gtao.comp", {});
}

void RenderGTAO(GFXAPI::Framebuffer* gbuffer, TextureHandle* target, float radius)
{
    DeferredRendererState* state = currentDeferredState;
    if (!gbuffer || !target || !state)
        return;
    GpuMarkerBegin("RenderGTAO");
    const uint32_t w = fbWidth(gbuffer), h = fbHeight(gbuffer);
    const TextureHandle* colour = gbuffer->attachments[2].texture;
    const GtaoGroups groups =
        gtaoGroupCounts(colour ? colour->width : int32_t(w), colour ? colour->height : int32_t(h));
    if (!pyramid)
        pyramid = txtCreateWithMips("GTAO Depth Mip Pyramid", Texture2D, int32_t(w), int32_t(h), R32F);

    TextureHandle* depth = state->depth[state->side];
    {
        TextureBindings textures = {{"sTextureDepth", textureBindingMip0(depth, 4)}};
        for (int32_t mip = 0; mip < kPyramidWrittenMips && mip < pyramid->mips; ++mip)
            textures["imOutputDepthMip" + std::to_string(mip)] = textureBindingMip(pyramid, mip);
        const float params[3] = {0.5f, 0.615f, 1.457f};
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        buffers["GTAOGenerateDepthMipsParamsBuffer"] = bufferRangeFromData(params, sizeof(params));
        RenderContext context;
        if (BeginRenderCompute(context, pyramidProgram))
        {
            GpuTimestampScope scope(context, "Render GTAO: Depth Pyramid");
            deferredDispatch(context, w, h, groups.pyramidX, groups.pyramidY, nullptr, &textures, &buffers, true);
            BarrierImageCompute(context, pyramid->id);
        }
        EndRender(context);
    }
    {
        TextureBindings textures = {{"sTextureDepthPyramid", textureBindingSampled(pyramid, 8)},
                                    {"imTarget", textureBindingMip(target, 0)},
                                    {"sNormalMaterial", textureBindingMip0(gbuffer->attachments[3].texture, 4)}};
        const float params[4] = {radius, 0.0f, 0.0f, 0.0f};
        BufferBindings buffers = fxBindMaterialAndLightBuffers();
        fxBindGlobalVariables(buffers, {0.0f, 0.0f});
        buffers["GTAOParamsBuffer"] = bufferRangeFromData(params, sizeof(params));
        RenderContext context;
        if (BeginRenderCompute(context, mainProgram))
        {
            GpuTimestampScope scope(context, "Render GTAO: Main");
            deferredDispatch(context, w, h, groups.mainX, groups.mainY, nullptr, &textures, &buffers, true);
            BarrierBoundResources(context);
        }
        EndRender(context);
    }
    GpuMarkerEnd();
}
