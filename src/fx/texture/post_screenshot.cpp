/*
 * Copies the source to the destination and, in the same compute context, dispatches a program that
 * adds the source to a large image kept between frames. The two buttons are looked at after the
 * dispatch: one queues a read-back of the image to a PNG, the other raises a flag that a later
 * dispatch sends to the shader. If the compute context does not begin, nothing accumulates and the
 * source is only passed through.
 */
#include "fx/texture/post_screenshot.h"

#include "core/log.h"
#include "core/startup_options.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_transfer.h"
#include "fx/texture/post_blocks.h"
#include "renderer/deferred_state.h"
#include "renderer/effect_bindings.h"
#include "shaders/shader_program.h"

#include <fmt/format.h>
#include <vector>

// A render whose compute context does not begin returns before the flag is cleared, so the request
// waits for a dispatch that can carry it.
bool postScreenshotResetPending = false;

namespace
{
using namespace declare;

constexpr CvarDescriptor kCvars[] = {
    Button(&postscreenshotfx::screenshot, "Screenshot"),
    Button(&postscreenshotfx::reset, "Reset"),
};

constexpr PinDescriptor kPins[] = {Output<&postscreenshotfx::post>("post", PinTypePostEffect)};

// The accumulation as it stands after this frame's dispatch, written once the frame has been submitted: a read-back
// cannot wait inside the frame's recording.
void saveAccumulation(const TextureHandle* image)
{
    // The callback runs later and captures nothing, so it does not depend on the node still
    // existing by then.
    txtReadPixelsAfterFrame(image,
                            [](const ReadBack& read)
                            {
                                // Holds the read-back's problem, if any, which skips the write;
                                // otherwise saveScreenshotPng puts its own reason in the same
                                // string, so one log line serves both failures.
                                std::string problem = read.problem;
                                if (problem.empty() && saveScreenshotPng("temp.png", read.pixels, int32_t(read.width),
                                                                         int32_t(read.height), &problem))
                                    return;
                                LOG_ERROR("postscreenshotfx::Render", __LINE__, "Unable to write <temp.png>: %s",
                                          problem.c_str());
                            });
}
} // namespace

const ComponentDescriptor postscreenshotfx::descriptor = describeComponent<postscreenshotfx>(
    {ComponentType::PostScreenshot, "PostScreenshot", ComponentKind::Image, "Post: Screenshot"}, kCvars, kPins);
static const ComponentRegistration registration{&postscreenshotfx::descriptor};

postscreenshotfx::~postscreenshotfx() { txtDestroy(supersampled); }

void postscreenshotfx::Build()
{
    program = shaderCreateComputeProgram("shaders/post/screenshot_accumulate.comp", {});
    // Sized once, from the render size at this moment: 1920 x 1080 gives 7680 x 4320, which at 16
    // bytes a texel is about 531 MB.
    supersampled = txtCreate(fmt::format("{0}/supersampled", name), Texture2D, 4 * renderSize.width,
                             4 * renderSize.height, Rgba32F);
}

void postscreenshotfx::Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep)
{
    PostMarker marker("postscreenshotfx", name);
    TextureHandle* color = postColor(source);
    RenderContext context;
    if (!BeginRenderCompute(context, program))
    {
        postPassThrough(source, destination);
        return;
    }
    GpuTimestampScope timing(context, marker.label);
    txtBlit(context, color->id, postColor(destination)->id);
    TextureBindings textures = {
        {"sAlbedo", textureBindingMip0(color, 3)},
        {"imTarget", textureBindingMip(supersampled, 0)},
    };
    BufferBindings buffers = fxBindMaterialAndLightBuffers();
    const GpuBlock params =
        screenshotParams(shaderProgramBlockLayout(program, kScreenshotBlock), postScreenshotResetPending);
    buffers[kScreenshotBlock] = gpubufferAllocStorageCopy(params.data(), uint32_t(params.size()));
    BarrierImage(context, color->id);
    const uint32_t w = uint32_t(supersampled->width), h = uint32_t(supersampled->height);
    static const Camera standIn; // outside a layer
    const Camera* view = postCamera(camera);
    // The group counts are the image size divided by 8, so 7680 x 4320 gives 960 x 540 groups; the
    // shader's local size has to be 8 x 8 to match.
    deferredDispatch(context, w, h, w / 8, h / 8, view ? view : &standIn, &textures, &buffers, true);
    // Cleared after the dispatch that carried it and before the Reset button is read below, so a
    // press in this frame survives for the next dispatch.
    postScreenshotResetPending = false;
    if (screenshot.isOn())
    {
        // The context is ended before the read-back is queued, so that this frame's dispatch is
        // already recorded when the image is saved.
        EndRender(context);
        saveAccumulation(supersampled);
    }
    if (reset.isOn())
        postScreenshotResetPending = true;
}
