/*
 * Draws depth of field in three steps that share one parameter block. A compute pass updates the
 * focus in a small buffer owned by the node, a first draw writes the circle of confusion into a
 * temporary texture, and a second draw reads it together with the source colour and fills the
 * destination. The order matters, since each step can read what the one before wrote. The programs
 * are shared by all nodes; the focus buffer and the framebuffer belong to one node.
 */
#include "fx/texture/post_depth_of_field.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/texture_pool.h"
#include "renderer/deferred_state.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

// Rows with a member are read by Params or Render, which derive something from them; rows with
// `fills` go into the block as they are. Debug Blur Size is no block value: it selects the program
// of the last pass.
constexpr CvarDescriptor kCvars[] = {
    Float(&postdepthoffieldfx::focusPoint, "Focus Point", 1, 0, 3, Animatable),
    Float(&postdepthoffieldfx::focusScale, "Focus Scale", 0.01f, 0, 0.2f, Animatable),
    Float(&postdepthoffieldfx::adaptationSpeed, "Auto Focus Adaptation Speed", 0.1f, 0, 1, Animatable),
    Float("Auto Focus Area", 0.5f, 0, 1, Animatable).fills(kDepthOfFieldBlock, "dof_autofocus_area"),
    Float("Auto Focus Bias", 0.5f, 0, 1, Animatable).fills(kDepthOfFieldBlock, "dof_autofocus_bias"),
    Int(&postdepthoffieldfx::points, "Auto Focus Points", 3),
    Bool("Auto Focus Tracking", false, Animatable).fills(kDepthOfFieldBlock, "dof_autofocus_tracking"),
    Bool(&postdepthoffieldfx::debugBlurSize, "Debug Blur Size", false),
};

constexpr PinDescriptor kPins[] = {Output<&postdepthoffieldfx::post>("post", PinTypePostEffect)};

// Made by the first node of the run and shared by all.
struct DepthOfFieldPrograms
{
    ShaderProgram* coc = nullptr;
    ShaderProgram* main = nullptr;
    // The main pass's shader file, compiled with DOF_SHOW_BLUR_SIZE set.
    ShaderProgram* blurSizeView = nullptr;
    ShaderProgram* autoFocus = nullptr;
    // Set after one attempt whether or not the programs built, so later nodes don't compile them
    // again.
    bool made = false;
};
DepthOfFieldPrograms programs;

// The layer's scene depth; outside a layer, the chain's own depth.
TextureHandle* sceneDepth(const GFXAPI::Framebuffer* source)
{
    // The layer keeps more than one depth texture, and `side` picks the one in use. Without a
    // layer, `source` must not be null.
    if (const DeferredRendererState* state = currentDeferredState)
        return state->depth[state->side];
    return source->attachments[SlotDepth].texture;
}
} // namespace

const ComponentDescriptor postdepthoffieldfx::descriptor = describeComponent<postdepthoffieldfx>(
    {ComponentType::PostDepthOfField, "PostDepthOfField", ComponentKind::Image, "Post: DepthOfField"}, kCvars, kPins);
static const ComponentRegistration registration{&postdepthoffieldfx::descriptor};

// Frees only what this node made. The shared programs stay, because other nodes may still draw
// with them.
postdepthoffieldfx::~postdepthoffieldfx()
{
    gpubufferRelease(dynamicParams);
    fbDestroy(cocFramebuffer);
}

void postdepthoffieldfx::Build()
{
    cocFramebuffer = fbCreate("DOF:TempCOC");
    dynamicParams = gpubufferCreateGPUOnly("DepthOfFieldDynamicParams", 16);
    // The focus carries over from frame to frame, so the first compute pass needs defined contents
    // to start from: zeros.
    gpubufferClear(dynamicParams);
    // Everything above is made per node and must stay ahead of this return; everything below is
    // made once.
    if (programs.made)
        return;
    const char* const vertex = "shaders/basic_composite.vsh";
    programs.coc = shaderCreateProgramVsFs(vertex, "shaders/post/single_pass_depth_of_field_coc.fsh", {});
    const char* const main = "shaders/post/single_pass_depth_of_field_main.fsh";
    programs.main = shaderCreateProgramVsFs(vertex, main, {});
    programs.blurSizeView = shaderCreateProgramVsFs(vertex, main, {{"DOF_SHOW_BLUR_SIZE", "1"}});
    programs.autoFocus = shaderCreateComputeProgram("shaders/post/single_pass_depth_of_field_autofocus.comp", {});
    programs.made = true;
}

GpuBlock postdepthoffieldfx::Params(const BlockLayoutInfo* layout, const Camera& camera, uint32_t width,
                                    uint32_t height, float delta) const
{
    // Positional initialisation: the order must match the fields of DepthOfFieldSettings.
    const DepthOfFieldSettings settings{focusPoint.asFloat(), focusScale.asFloat(), adaptationSpeed.asFloat(),
                                        points.asInt()};
    return depthOfFieldParams(layout, camera, width, height, settings, delta).fill(*this);
}

void postdepthoffieldfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination,
                                Timestep timestep)
{
    PostMarker marker("postdepthoffieldfx", name);
    // Stands in when there is neither a given camera nor a layer's, since Params takes a
    // reference.
    static const Camera fallback;
    const Camera* view = postCamera(camera);
    TextureHandle* color = postColor(source);
    TextureHandle* depth = sceneDepth(source);
    if (!depth)
    {
        postPassThrough(source, destination);
        return;
    }
    // Sized like the source, while the block below carries the destination's size.
    TextureHandle* coc = cachedTextureAcquire(int32_t(fbWidth(source)), int32_t(fbHeight(source)), Rg16F);
    // The three programs declare the same block; any one that built gives its layout.
    const BlockLayoutInfo* layout = nullptr;
    for (const ShaderProgram* program : {programs.coc, programs.main, programs.autoFocus})
        if (!layout)
            layout = shaderProgramBlockLayout(program, kDepthOfFieldBlock);
    const GpuBlock block =
        Params(layout, view ? *view : fallback, fbWidth(destination), fbHeight(destination), timestep.delta);
    const BufferBindings buffers = {
        {kDepthOfFieldBlock, bufferRangeOf(block)},
        {"PostDepthOfFieldDynamicParamsBuffer", BufferRange{dynamicParams, 16, 0}},
    };
    TextureBindings textures = {
        {"sDepth", textureBindingMip0(depth, 4)},
        {"sColor", textureBindingMip0(color, 3)},
    };
    {
        RenderContext context;
        if (BeginRenderCompute(context, programs.autoFocus))
        {
            BindTextures(context, textures);
            BindBuffers(context, buffers);
            // One single group is enough to update the 16-byte focus buffer. If the pass is
            // refused, the draws still run with the buffer's earlier contents.
            Dispatch(context, 1, 1, 1);
            // Makes the new focus visible to the two draws that bind the same buffer.
            BarrierBoundResources(context);
        }
        EndRender(context);
    }
    // Attached anew on each Render, as the acquired texture may differ from the last one. It goes
    // into slot 2, the slot postColor reads, and postDraw needs it there for its closing barrier.
    fbAttach(cocFramebuffer, 2, coc);
    fbUpdate(cocFramebuffer);
    const std::string cocTiming = marker.label + ":CoC";
    const bool cocDrawn = postDraw(programs.coc, cocFramebuffer, textures, buffers, {}, &cocTiming);
    // Added only now: during the CoC pass this texture is the render target and must not be
    // sampled as well.
    textures["sCoCDepth"] = textureBindingMip0(coc, 3);
    const std::string mainTiming = marker.label + ":Main";
    ShaderProgram* gather = debugBlurSize.isOn() ? programs.blurSizeView : programs.main;
    // Without a fresh CoC the second draw is skipped, since it would blur by stale or undefined
    // values.
    if (!cocDrawn || !postDraw(gather, destination, textures, buffers, {}, &mainTiming))
        postPassThrough(source, destination);
}
