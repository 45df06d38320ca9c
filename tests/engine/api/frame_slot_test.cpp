/*
 * Tests how work and resources are recycled over three frame slots. Each beginNextFrame moves on
 * one slot, and what was released in a slot goes away when that slot comes round again. Further
 * tests check that child contexts record into the root's command buffer, that long runs do not
 * grow memory, how the device was set up, and that a fence wait lasts until the submitted work is
 * done.
 */
#include "engine/api/frame_ring.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"
#include "system/vulkan/vulkan_device.h"
#include "system/vulkan/vulkan_startup.h"

#include <chrono>
#include <thread>

class FrameSlotTest : public GpuTest
{
};

TEST_F(FrameSlotTest, ReleasedBufferLivesUntilItsSlotComesRoundAgain)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    GpuBufferHandle* buffer = gpubufferCreateGPUOnly("test:late release", 256);
    // The id is read before the release, so the later checks go through the registry and never
    // touch the released handle.
    const uint32_t id = buffer->id;
    const uint32_t slot = ctx.frameSlot;
    gpubufferRelease(buffer);

    auto registered = [&] { return gpubufferLookup(id).buffer != VK_NULL_HANDLE; };
    ctx.beginNextFrame();
    EXPECT_TRUE(registered());
    ctx.beginNextFrame();
    EXPECT_TRUE(registered());
    // The third step returns to the slot of the release, and only now may the buffer leave the
    // registry; after one or two steps, earlier frames could still be using it.
    ctx.beginNextFrame();
    EXPECT_EQ(ctx.frameSlot, slot);
    EXPECT_FALSE(registered());
}

TEST_F(FrameSlotTest, ChildrenRecordIntoTheRootAndFlushKeepsTheRootRecording)
{
    RenderContext root;
    ASSERT_TRUE(BeginRenderTransfer(root));
    EXPECT_EQ(rootContext, &root);
    {
        RenderContext child;
        // The parent is set on construction, before the child begins anything.
        EXPECT_EQ(child.parent, &root);
        ASSERT_TRUE(BeginRenderTransfer(child));
        EXPECT_EQ(recordingCommandBuffer(child), root.commandBuffer);
        EndRender(child);
        EXPECT_NE(root.commandBuffer, VK_NULL_HANDLE); // a child submits nothing
    }
    // Kept to show that the flush below swaps the root's command buffer for another one, while the
    // root itself stays open.
    const VkCommandBuffer before = root.commandBuffer;
    {
        RenderContext child;
        ASSERT_TRUE(BeginRenderTransfer(child));
        EndRenderFlush(child);
    }
    EXPECT_NE(root.commandBuffer, VK_NULL_HANDLE);
    EXPECT_NE(root.commandBuffer, before);
    EXPECT_EQ(rootContext, &root);

    // Unlike the flush, this leaves the root without a command buffer until the next child begins.
    SubmitRootCommandBuffer();
    EXPECT_EQ(root.commandBuffer, VK_NULL_HANDLE);
    {
        RenderContext child;
        ASSERT_TRUE(BeginRenderTransfer(child));
        EXPECT_NE(root.commandBuffer, VK_NULL_HANDLE); // the root got a fresh buffer
        EndRender(child);
    }
    EndRender(root);
    EXPECT_EQ(rootContext, nullptr);
    EXPECT_EQ(root.commandBuffer, VK_NULL_HANDLE);
}

namespace
{
// A snapshot of what would grow if a frame failed to give something back; two of them are compared
// field by field.
struct Usage
{
    size_t registry;
    uint32_t allocations;
    VkDeviceSize bytes;
    size_t commandBuffers;
};

Usage usage()
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    VmaTotalStatistics stats;
    vmaCalculateStatistics(ctx.allocator, &stats);
    size_t commandBuffers = 0;
    // Sums over all the lists, so the count does not depend on which slot is current.
    for (const auto& list : ctx.commandBuffers.buffers)
        commandBuffers += list.size();
    return {gpubufferRegistrySize(), stats.total.statistics.allocationCount, stats.total.statistics.allocationBytes,
            commandBuffers};
}

// A frame with a little of everything the slots recycle: a command buffer, ring ranges, a released buffer.
void runFrame(int frame)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    RenderContext root;
    BeginRenderTransfer(root);
    GpuBufferHandle* scratch = gpubufferCreateGPUOnly("test:scratch", 4096);
    const uint32_t constants[64] = {uint32_t(frame)};
    gpubufferAllocConst(constants, sizeof(constants));
    gpubufferUpdateRange(root, scratch, 0, sizeof(constants), constants);
    // Released while the root's commands still refer to it, before they are even submitted. This
    // relies on the release being put off until the slot returns.
    gpubufferRelease(scratch);
    EndRender(root);
    ctx.beginNextFrame();
}
} // namespace

TEST_F(FrameSlotTest, HundredsOfFramesDoNotGrowMemory)
{
    // Six frames take every slot round twice, so first-time allocations are over before the
    // snapshot. The next 294 frames are 98 whole rounds, so both snapshots are taken in the same
    // slot and compare like with like.
    for (int frame = 0; frame < 6; frame++)
        runFrame(frame);
    const Usage settled = usage();
    for (int frame = 6; frame < 300; frame++)
        runFrame(frame);
    const Usage after = usage();
    EXPECT_EQ(after.registry, settled.registry);
    EXPECT_EQ(after.allocations, settled.allocations);
    EXPECT_EQ(after.bytes, settled.bytes);
    EXPECT_EQ(after.commandBuffers, settled.commandBuffers);
    EXPECT_EQ(gpuValidationErrors(), 0);
}

TEST_F(FrameSlotTest, DeviceUsesTheGraphicsFamilyAndOnlyOfferedExtensions)
{
    const VulkanDevice& device = *GFXAPI::GetDeviceContext().vulkanDevice;
    EXPECT_EQ(device.graphicsFamily, device.FindQueueFamily(VK_QUEUE_GRAPHICS_BIT));
    // Transfers are expected to share the graphics family rather than use one of their own.
    EXPECT_EQ(device.transferFamily, device.graphicsFamily);
    EXPECT_EQ(GFXAPI::GetDeviceContext().queueFamily, device.graphicsFamily);
    EXPECT_TRUE(device.IsExtensionEnabled("VK_KHR_swapchain"));
    for (const std::string& name : device.enabledExtensions)
        EXPECT_TRUE(device.HasDeviceExtension(name)) << name;
    EXPECT_NE(pfnSetDebugUtilsObjectNameEXT, nullptr);
    EXPECT_EQ(GFXAPI::GetDeviceContext().frameSlotCount, 3u);
}

// Work that outlasts many wait slices: the wait comes back only once the device is done, never with a timeout
// after which the fence would be reset while in use. The device waits on an event the host sets later.
TEST_F(FrameSlotTest, FenceWaitOutlastsItsSlicesUntilTheWorkIsDone)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    const VkDevice device = ctx.device();
    auto eventInfo = vkInit<VkEventCreateInfo>(VK_STRUCTURE_TYPE_EVENT_CREATE_INFO);
    VkEvent event = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateEvent(device, &eventInfo, nullptr, &event), VK_SUCCESS);
    auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    ASSERT_EQ(vkCreateFence(device, &fenceInfo, nullptr, &fence), VK_SUCCESS);

    VulkanDevice& vulkan = *vulkanGlobals.device;
    const VkCommandBuffer commandBuffer = vulkan.BeginSingleUseCommands(vulkan.defaultCommandPool);
    // The source stage is HOST because the event is set by vkSetEvent and not by a command. Until
    // then the command buffer cannot complete, and so the fence stays unsignalled.
    vkCmdWaitEvents(commandBuffer, 1, &event, VK_PIPELINE_STAGE_HOST_BIT, VK_PIPELINE_STAGE_ALL_COMMANDS_BIT, 0,
                    nullptr, 0, nullptr, 0, nullptr);
    ASSERT_EQ(vkEndCommandBuffer(commandBuffer), VK_SUCCESS);
    auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    ASSERT_EQ(vkQueueSubmit(ctx.queue, 1, &submit, fence), VK_SUCCESS);

    // The event is set from a second thread because this one is about to block in the fence wait.
    // The 200 ms delay keeps the work pending meanwhile.
    std::thread host(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
            vkSetEvent(device, event);
        });
    EXPECT_EQ(fenceWaitSignalled(device, fence, 1000), VK_SUCCESS);
    // Checked before the join: after it the event would be set in any case, and an early return
    // would go unnoticed.
    EXPECT_EQ(vkGetEventStatus(device, event), VK_EVENT_SET) << "the wait came back before the work could end";
    EXPECT_EQ(vkGetFenceStatus(device, fence), VK_SUCCESS);
    host.join();

    // Destroying these is allowed only now: the fence shows that the device is done with the event
    // and command buffer, and the join that the host thread is done with the event.
    vkDestroyFence(device, fence, nullptr);
    vkDestroyEvent(device, event, nullptr);
    vkFreeCommandBuffers(device, vulkan.defaultCommandPool, 1, &commandBuffer);
}
