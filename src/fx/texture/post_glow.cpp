/*
 * Makes a glow in two stages: blur passes draw alternately into two half-size textures, then a
 * merge pass draws the source and the last blurred image into the destination. Build makes the
 * framebuffer and both programs that Render relies on, while Render makes the textures itself and
 * remakes them when the source size changes. If a program or texture is lacking, the source is
 * passed through instead.
 */
#include "fx/texture/post_glow.h"

#include "engine/api/draw_dispatch.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Float(&postglowfx::intensity, "Intensity", 1, 0, 5),
    Float(&postglowfx::passes, "Passes", 1, 0, 24),
    Color(&postglowfx::color, "Color", {1, 1, 1, 1}),
    Color(&postglowfx::threshold, "Threshold", {0.1f, 0.1f, 0.1f, 1}),
};

constexpr PinDescriptor kPins[] = {Output<&postglowfx::post>("post", PinTypePostEffect)};
} // namespace

const ComponentDescriptor postglowfx::descriptor = describeComponent<postglowfx>(
    {ComponentType::PostGlow, "PostGlow", ComponentKind::Image, "Post: Glow"}, kCvars, kPins);
static const ComponentRegistration registration{&postglowfx::descriptor};

postglowfx::~postglowfx()
{
    for (TextureHandle* texture : temp)
        txtDestroy(texture);
    fbDestroy(framebuffer);
}

void postglowfx::Build()
{
    framebuffer = fbCreate(fmt::format("{0}/temp/framebuffer", name));
    const char* const vertex = "shaders/basic_composite.vsh";
    const char* const fragment = "shaders/post/glow.fsh";
    blur = shaderCreateProgram(vertex, fragment, "", "", "", {{"PASS_BLUR", "1"}});
    merge = shaderCreateProgram(vertex, fragment, "", "", "", {{"PASS_MERGE", "1"}});
}

void postglowfx::Render(Camera*, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postglowfx", name);
    fbUpdate(source);
    const int32_t w = int32_t(fbWidth(source) / 2), h = int32_t(fbHeight(source) / 2);
    // Halves are rounded down, so a 1919 x 1080 source gives 959 x 540. Both textures are made and
    // destroyed together, so the size of temp[0] speaks for the pair.
    if (!temp[0] || temp[0]->width != w || temp[0]->height != h)
    {
        for (TextureHandle*& texture : temp)
        {
            txtDestroy(texture);
            // A source one pixel wide or high gives a half size of 0 and no new textures; a stale
            // pointer would then pass the test below and be destroyed a second time.
            texture = nullptr;
        }
        if (w > 0 && h > 0)
            for (int i = 0; i < 2; ++i)
                temp[i] = txtCreate(fmt::format("PostGlowTemp{}", i + 1), Texture2D, w, h, Rgba16F);
    }
    if (!postProgramUsable(blur) || !postProgramUsable(merge) || !temp[0])
    {
        postPassThrough(source, destination);
        return;
    }
    GpuTimestampScope timing(marker.label, true);
    const int32_t count = glowPassCount(passes.asFloat());
    TextureHandle* input = postColor(source);
    int32_t target = 0;
    // Lives outside the loop because the merge parameters are derived from the block that the last
    // drawn pass leaves here.
    GpuBlock block(shaderProgramBlockLayout(merge, kGlowBlock), kGlowBlock);
    for (int32_t pass = 0; pass < count; ++pass)
    {
        fbAttach(framebuffer, 2, temp[target]);
        fbUpdate(framebuffer);
        RenderContext context;
        if (BeginRenderGfx(context, blur, framebuffer, postFullscreenState()))
        {
            block = glowBlurParams(shaderProgramBlockLayout(blur, kGlowBlock), uint32_t(w), uint32_t(h),
                                   threshold.value, color.value, intensity.asFloat(), pass);
            BindBuffers(context, {{kGlowBlock, bufferRangeOf(block)}});
            DrawFullscreen(context, {input});
            BarrierImage(context, temp[target]->id);
            // The roles swap only after a drawn pass, so a pass that cannot begin leaves the input
            // on the last finished image, and no pass reads the texture it writes. With three
            // passes the targets are temp[0], temp[1], temp[0], and the merge reads temp[0].
            input = temp[target];
            target = 1 - target;
        }
        EndRender(context);
    }
    RenderContext context;
    if (BeginRenderGfx(context, merge, destination, postFullscreenState()))
    {
        block = glowMergeParams(block, fbWidth(destination), fbHeight(destination));
        BindBuffers(context, {{kGlowBlock, bufferRangeOf(block)}});
        BarrierImage(context, postColor(source)->id);
        DrawFullscreen(context, {postColor(source), input});
        BarrierImage(context, postColor(destination)->id);
    }
    else
        postPassThrough(source, destination);
    EndRender(context);
}
