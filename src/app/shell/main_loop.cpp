/*
 * Drives the run frame by frame: a pass polls input, rebuilds a flagged swapchain, runs the
 * window's frame callback, submits its work, draws into an acquired swapchain image and presents
 * it. The editor draws ImGui's data there, while the other modes blit the published image and the
 * recorder also hands it to the frame writers. Drawing and presenting are separate steps joined by
 * presentPending, so a failed acquire leads to no present. Start-up code can show a picture and
 * notice a close through functions of its own before the loop runs, and appQuit carries that close
 * into the loop.
 */
#include "app/shell/main_loop.h"

#include "app/cmdline.h"
#include "app/shell/frame_recorder.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/input_event_times.h"
#include "app/shell/run_endings.h"
#include "app/shell/window.h"
#include "app/startup.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/editor_shell.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "editor/ui_renderer.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/ui_textures.h"
#include "graph/resource_registry.h"
#include "platform/clock.h"
#include "platform/task_scheduler.h"
#include "shaders/shader_compiler.h"
#include "system/vulkan/vulkan_startup.h"

#include <GLFW/glfw3.h>
#include <imgui.h>

#include <memory>
#include <thread>
#include <vector>

// Ends the loop at its next check; no code here sets it back to false.
bool appQuit = false;
// The picture eglutPostRedisplay shows. It is cleared after being shown, so it has to be set again
// before each call.
TextureHandle* presentOverride = nullptr;

namespace
{
// Shared by shader compilation and the PNG writing of recorded frames; it has no threads until
// taskPoolStart.
TaskScheduler framePool;
bool presentPending = false; // a swapchain image was drawn this frame

// Called before anything is acquired for the frame, so that no image of the replaced swapchain is
// in use by the code that follows.
void rebuildSwapchainIfFlagged()
{
    Swapchain& swapchain = appWindow.swapchain;
    if (!swapchain.rebuild)
        return;
    int width = 0, height = 0;
    glfwGetFramebufferSize(appWindow.window, &width, &height);
    // A minimised window can report a size of 0 by 0, which no swapchain can have. The old one is
    // then kept, and later calls try again while the flag is set.
    if (width > 0 && height > 0)
    {
        swapchain.Create(uint32_t(width), uint32_t(height));
        appWindow.frameIndex = 0;
    }
}

void swapchainBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout from, VkImageLayout to)
{
    imageLayoutBarrier(commandBuffer, image, from, to, {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1});
}

} // namespace

bool isAppInForeground() { return appWindow.window && glfwGetWindowAttrib(appWindow.window, GLFW_FOCUSED) != 0; }

// Draws but does not present: true means the current swapchain image holds the picture and
// renderComplete will be signalled, which framePresent relies on.
bool presentBlit(TextureHandle* image)
{
    Swapchain& swapchain = appWindow.swapchain;
    RenderContext context;
    BeginRenderTransfer(context);
    const VkResult acquired = swapchain.Acquire();
    // An image that was not acquired signals nothing: the submission must not wait for it.
    if (acquired != VK_SUCCESS && acquired != VK_SUBOPTIMAL_KHR)
    {
        EndRender(context);
        return false;
    }
    swapchain.WaitAndResetFence();
    const bool blit = !swapchain.rebuild;
    if (blit)
    {
        TextureRecord& source = txtGetRecord(image->id);
        TransitionImage(context, source, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_ACCESS_TRANSFER_READ_BIT);
        const VkCommandBuffer commandBuffer = recordingCommandBuffer(context);
        const VkImage target = swapchain.CurrentImage().image;
        // Starting from the undefined layout discards the old content, which is fine because the
        // blit covers the whole image.
        swapchainBarrier(commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        // The image's whole extent, scaled onto the whole swapchain image.
        VkImageBlit region{};
        region.srcSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.srcOffsets[1] = {int32_t(source.width), int32_t(source.height), 1};
        region.dstSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
        region.dstOffsets[1] = {int32_t(swapchain.extent.width), int32_t(swapchain.extent.height), 1};
        vkCmdBlitImage(commandBuffer, source.image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, target,
                       VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 1, &region, VK_FILTER_NEAREST);
        swapchainBarrier(commandBuffer, target, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    }
    // Submitted even without a blit: the acquire's semaphore still needs a wait, and the fence
    // that was just reset needs a signal, or a later wait for it would not end. renderComplete is
    // signalled only after a blit, as no present would wait for it otherwise.
    EndRenderSubmit(context, swapchain.CurrentSemaphores().imageAcquired,
                    blit ? swapchain.CurrentSemaphores().renderComplete : VK_NULL_HANDLE,
                    swapchain.CurrentImage().fence);
    return blit;
}

bool uiFrameRender(const ImDrawData* drawData)
{
    Swapchain& swapchain = appWindow.swapchain;
    const VkResult acquired = swapchain.Acquire();
    if (acquired != VK_SUCCESS)
        return false;
    swapchain.WaitAndResetFence();
    RenderContext context;
    BeginRenderTransfer(context);
    const VkCommandBuffer commandBuffer = recordingCommandBuffer(context);
    const VkImage target = swapchain.CurrentImage().image;
    // The old content is dropped here, so the renderer is given the clear colour for whatever the
    // UI leaves uncovered.
    swapchainBarrier(commandBuffer, target, VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL);
    uiRenderer.Render(drawData, commandBuffer, swapchain.CurrentImage().view, swapchain.surfaceFormat.format,
                      swapchain.extent, swapchain.clearColour);
    swapchainBarrier(commandBuffer, target, VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    EndRenderSubmit(context, swapchain.CurrentSemaphores().imageAcquired, swapchain.CurrentSemaphores().renderComplete,
                    swapchain.CurrentImage().fence);
    return true;
}

// Returns four bytes a pixel in rows without padding, so 1920 by 1080 gives 8,294,400 bytes. The
// result has full size but is all zeros when the swapchain does not allow copying from it or the
// buffer cannot be made. The current image must already be in the present layout, as the draw
// functions leave it.
std::vector<uint8_t> readbackImage()
{
    Swapchain& swapchain = appWindow.swapchain;
    const uint32_t width = swapchain.extent.width;
    const uint32_t height = swapchain.extent.height;
    std::vector<uint8_t> pixels(size_t(width) * height * 4);
    if (!(swapchain.usage & VK_IMAGE_USAGE_TRANSFER_SRC_BIT))
        return pixels;
    // Copied through a buffer: the swapchain's channel order is swizzled here, not by a blit.
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    auto info = vkInit<VkBufferCreateInfo>(VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO);
    info.size = pixels.size();
    info.usage = VK_BUFFER_USAGE_TRANSFER_DST_BIT;
    VmaAllocationCreateInfo allocation{};
    allocation.usage = VMA_MEMORY_USAGE_AUTO;
    allocation.flags = VMA_ALLOCATION_CREATE_MAPPED_BIT | VMA_ALLOCATION_CREATE_HOST_ACCESS_RANDOM_BIT;
    VkBuffer buffer = VK_NULL_HANDLE;
    VmaAllocation memory = VK_NULL_HANDLE;
    VmaAllocationInfo mapped{};
    if (vmaCreateBuffer(ctx.allocator, &info, &allocation, &buffer, &memory, &mapped) != VK_SUCCESS)
        return pixels;

    RenderContext context;
    BeginRenderTransfer(context);
    const VkCommandBuffer commandBuffer = recordingCommandBuffer(context);
    const VkImage image = swapchain.CurrentImage().image;
    swapchainBarrier(commandBuffer, image, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL);
    VkBufferImageCopy region{};
    region.imageSubresource = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 0, 1};
    region.imageExtent = {width, height, 1};
    vkCmdCopyImageToBuffer(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, buffer, 1, &region);
    swapchainBarrier(commandBuffer, image, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR);
    // The mapped memory is read right below, so the copy has to be complete on the device when
    // this returns.
    EndRenderFlush(context);

    // Memory that is not host-coherent could otherwise show the CPU stale bytes.
    vmaInvalidateAllocation(ctx.allocator, memory, 0, VK_WHOLE_SIZE);
    memcpy(pixels.data(), mapped.pMappedData, pixels.size());
    const VkFormat format = swapchain.surfaceFormat.format;
    // Swaps the first and third byte of each pixel: 10, 20, 30, 255 becomes 30, 20, 10, 255. Other
    // formats are returned in the order they are stored.
    if (format == VK_FORMAT_B8G8R8A8_UNORM || format == VK_FORMAT_B8G8R8A8_SRGB)
        for (size_t i = 0; i < pixels.size(); i += 4)
            std::swap(pixels[i], pixels[i + 2]);
    vmaDestroyBuffer(ctx.allocator, buffer, memory);
    return pixels;
}

// False means only that the display area is empty and nothing was drawn. A failed acquire still
// returns true and shows up as presentPending being false.
bool uiPresentFrame()
{
    RenderContext transfer;
    BeginRenderTransfer(transfer);
    // The UI samples these textures, so their transitions are recorded before its draw commands.
    for (int32_t id : GFXAPI::GetDeviceContext().uiTextures)
        TransitionImage(transfer, txtGetRecord(id), VK_IMAGE_LAYOUT_GENERAL, VK_ACCESS_SHADER_READ_BIT);
    EndRender(transfer);
    ImGui::Render();
    const ImDrawData* drawData = ImGui::GetDrawData();
    if (drawData->DisplaySize.x <= 0.0f || drawData->DisplaySize.y <= 0.0f)
        return false;
    appWindow.swapchain.clearColour = {{0.45f, 0.55f, 0.6f, 1.0f}};
    presentPending = uiFrameRender(drawData);
    return true;
}

void framePresent(int32_t)
{
    Swapchain& swapchain = appWindow.swapchain;
    if (swapchain.rebuild || !presentPending)
        return;
    // Cleared before presenting, so that one drawn image is presented at most once.
    presentPending = false;
    swapchain.Present(swapchain.CurrentSemaphores().renderComplete);
}

// Shows one picture outside the main loop, in the loop's own order: submit, finish read-backs,
// blit, present, next device frame.
void eglutPostRedisplay()
{
    if (!presentOverride)
    {
        LOG_WARN("eglutPostRedisplay", 1926,
                 "No present source override present. PostRedisplay() is a no-op in this case");
        return;
    }
    rebuildSwapchainIfFlagged();
    SubmitRootCommandBuffer();
    txtFinishFrameReadBacks();
    presentPending = presentBlit(presentOverride);
    appWindow.frameIndex++;
    framePresent(appWindow.frameIndex);
    GFXAPI::GetDeviceContext().beginNextFrame();
    presentOverride = nullptr;
}

void taskPoolStart()
{
    // A second call changes nothing, so mainLoop can call this whether or not start-up already
    // did.
    if (framePool.ThreadCount() != 0)
        return;
    // With 8 hardware threads this makes 8 - 1 + 16 = 23 workers; when the count is unknown,
    // reported as 0, it makes 16.
    framePool.Initialize(std::max(1u, std::thread::hardware_concurrency()) - 1 + 16);
    shaderCompileSetTaskPool(&framePool);
}

// Polls events itself, so long start-up work can call it between steps. Once a close is seen the
// answer stays true, and the early return keeps the log line from repeating.
bool appCloseRequested()
{
    if (appQuit)
        return true;
    bool close = appEndSignal() != 0;
    if (!close && appWindow.window)
    {
        // The key and close states read below are those of the latest poll, so polling comes
        // first.
        inputPollEvents(appWindow.window);
        const bool escape =
            startupOptions.mode != AppMode::Editor && glfwGetKey(appWindow.window, GLFW_KEY_ESCAPE) == GLFW_PRESS;
        if (escape)
            printf("ESC\n");
        close = glfwWindowShouldClose(appWindow.window) || escape;
    }
    if (close)
    {
        appQuit = true;
        LOG_INFO("appCloseRequested", __LINE__, "Closed during start-up; the run ends after the step in progress");
    }
    return appQuit;
}

void mainLoop()
{
    if (appWindow.onResize)
        appWindow.onResize(appWindow.width, appWindow.height);
    const AppMode mode = startupOptions.mode;
    taskPoolStart();
    int32_t recorded = 0;

    while (!appQuit)
    {
        inputPollEvents(appWindow.window);
        // A close ends the run here, before one more frame: frames take seconds on a slow device.
        if (glfwWindowShouldClose(appWindow.window) || appEndSignal())
        {
            appQuit = true;
            break;
        }
        rebuildSwapchainIfFlagged();
        if (appWindow.onFrame)
            appWindow.onFrame();
        SubmitRootCommandBuffer();
        // What the frame's nodes asked to read back (a screenshot) is read once the frame has been submitted.
        txtFinishFrameReadBacks();
        // A signal that arrived while the frame was rendering ends the run before the UI or the
        // blit is started.
        if (appEndSignal())
        {
            appQuit = true;
            break;
        }

        bool minimised = false;
        if (mode == AppMode::Editor)
        {
            uiFrame(inputPollTime());
            minimised = !uiPresentFrame();
        }
        else
        {
            if (TextureHandle* image = publishedImage())
            {
                presentPending = presentBlit(image);
                // Numbering starts at 0 and advances only when an image was published, so passes
                // without a picture leave no gap in the file names.
                if (mode == AppMode::Recorder)
                    recordFrame(framePool, image, recorded++);
            }
            // A recording with a frame missing is over: the line naming the frame is out.
            if (recorderFrameWriteFailed())
                appQuit = true;
            if (glfwGetKey(appWindow.window, GLFW_KEY_ESCAPE) == GLFW_PRESS)
            {
                printf("ESC\n");
                appQuit = true;
            }
        }
        appWindow.frameIndex++;
        if (!minimised)
            framePresent(appWindow.frameIndex);

        // Slows the loop while the window lacks focus; with both options given the sleeps add up
        // to 165 ms a pass.
        if (!isAppInForeground())
        {
            if (cmdArgPresent("-limit_bg_activity_high"))
                clockSleepMs(99);
            if (cmdArgPresent("-limit_bg_activity_low"))
                clockSleepMs(66);
        }
        GFXAPI::GetDeviceContext().beginNextFrame();
    }

    // Recorded frames still queued are written before the pool goes away. The shader compiler is
    // detached before the shutdown, so that it does not keep a pointer to a stopped pool.
    framePool.WaitforAll();
    vkCheckTrap(vkDeviceWaitIdle(vulkanGlobals.device->device));
    shaderCompileSetTaskPool(nullptr);
    framePool.Shutdown();
}

void appRunExitSaves(const std::vector<Project*>& projects)
{
    // Comes before the project callbacks, so that what it applies is in place when they save.
    shaderEditorApplyTyped();
    projectRunSaveCallbacks(projects);
    uiSaveChangedSnippets();
}
