/*
 * Owns the process-wide device context and recycles what a frame uses on the GPU. Start-up creates
 * the descriptor pools, the command pools and the frame slots; after that, command buffers are
 * taken from the current pool, ended, and submitted. Once per frame beginNextFrame closes the
 * running slot with a fence, waits for the fence of the slot it is about to enter, and then resets
 * that slot's pools and destroys the buffers and textures released in it. Object naming runs
 * beside this and does nothing when the driver has no entry point for it.
 */
#include "engine/api/grd_context.h"

#include "core/log.h"
#include "engine/api/frame_ring.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_only_allocator.h"
#include "engine/api/grd_texture.h"

#include <fmt/format.h>

// These stay null until GetDeviceContext has done its lookup, so code that tests them earlier
// takes the path for a missing extension.
PFN_vkSetDebugUtilsObjectNameEXT pfnSetDebugUtilsObjectNameEXT = nullptr;
PFN_vkCmdDebugMarkerBeginEXT pfnCmdDebugMarkerBegin = nullptr;
PFN_vkCmdDebugMarkerEndEXT pfnCmdDebugMarkerEnd = nullptr;
PFN_vkCmdDebugMarkerInsertEXT pfnCmdDebugMarkerInsert = nullptr;
PFN_vkCmdSetPolygonModeEXT pfnCmdSetPolygonModeEXT = nullptr;
PFN_vkCmdSetFragmentShadingRateKHR pfnCmdSetFragmentShadingRateKHR = nullptr;

namespace
{
DeviceContext deviceContext;

// The driver returns null for a command whose extension is not enabled on the device, and the null
// is stored like any other result.
template <typename T> T deviceProc(VkDevice device, const char* name)
{
    return reinterpret_cast<T>(vkGetDeviceProcAddr(device, name));
}
} // namespace

// Looks the entry points up once, on the first call that finds vulkanDevice set; earlier calls
// return the context without them. The lookup has no lock, so that call must not run on two
// threads at the same time.
DeviceContext& GFXAPI::GetDeviceContext()
{
    DeviceContext& ctx = deviceContext;
    if (!ctx.entryPointsLoaded && ctx.vulkanDevice)
    {
        const VkDevice device = ctx.vulkanDevice->device;
        // Debug utils is an instance extension, so its command is asked of the instance; the
        // others are asked of the device.
        pfnSetDebugUtilsObjectNameEXT = reinterpret_cast<PFN_vkSetDebugUtilsObjectNameEXT>(
            vkGetInstanceProcAddr(ctx.instance, "vkSetDebugUtilsObjectNameEXT"));
        pfnCmdDebugMarkerBegin = deviceProc<PFN_vkCmdDebugMarkerBeginEXT>(device, "vkCmdDebugMarkerBeginEXT");
        pfnCmdDebugMarkerEnd = deviceProc<PFN_vkCmdDebugMarkerEndEXT>(device, "vkCmdDebugMarkerEndEXT");
        pfnCmdDebugMarkerInsert = deviceProc<PFN_vkCmdDebugMarkerInsertEXT>(device, "vkCmdDebugMarkerInsertEXT");
        pfnCmdSetPolygonModeEXT = deviceProc<PFN_vkCmdSetPolygonModeEXT>(device, "vkCmdSetPolygonModeEXT");
        pfnCmdSetFragmentShadingRateKHR =
            deviceProc<PFN_vkCmdSetFragmentShadingRateKHR>(device, "vkCmdSetFragmentShadingRateKHR");
        const char* label = "GFXAPI::GetDeviceContext";
        LOG_INFO(label, __LINE__, "pfnSetDebugUtilsObjectNameEXT:%p", (void*)pfnSetDebugUtilsObjectNameEXT);
        LOG_INFO(label, __LINE__, "pfnCmdDebugMarkerBegin:%p", (void*)pfnCmdDebugMarkerBegin);
        LOG_INFO(label, __LINE__, "pfnCmdDebugMarkerEnd:%p", (void*)pfnCmdDebugMarkerEnd);
        LOG_INFO(label, __LINE__, "pfnCmdDebugMarkerInsert:%p", (void*)pfnCmdDebugMarkerInsert);
        LOG_INFO(label, __LINE__, "pfnCmdSetFragmentShadingRateKHR:%p", (void*)pfnCmdSetFragmentShadingRateKHR);
        // Set even when some pointers came back null, so a missing extension is not looked up and
        // logged again on each call.
        ctx.entryPointsLoaded = true;
    }
    return ctx;
}

// Names are an aid for debugging tools, so a missing entry point or a null handle is passed over
// silently. Callers can therefore name an object straight after creating it without testing the
// result.
void DeviceContext::setObjectName(VkObjectType type, uint64_t handle, const std::string& name)
{
    if (!pfnSetDebugUtilsObjectNameEXT || handle == 0)
        return;
    auto info = vkInit<VkDebugUtilsObjectNameInfoEXT>(VK_STRUCTURE_TYPE_DEBUG_UTILS_OBJECT_NAME_INFO_EXT);
    info.objectType = type;
    info.objectHandle = handle;
    info.pObjectName = name.c_str();
    pfnSetDebugUtilsObjectNameEXT(device(), &info);
}

// Fills the ring with count equal pools. The sizes are totals for one pool, shared by up to 16384
// sets. No flag for freeing single sets is given, so a set's room comes back only when
// beginNextFrame resets the whole pool.
void DeviceContext::createDescriptorPools(uint32_t count)
{
    descriptorPools.pools.assign(count, VK_NULL_HANDLE);
    descriptorPools.count = count;
    // Storage images are bound from these pools as well; they get the room of the storage buffers.
    const VkDescriptorPoolSize sizes[] = {
        {VK_DESCRIPTOR_TYPE_UNIFORM_BUFFER, 16384},
        {VK_DESCRIPTOR_TYPE_COMBINED_IMAGE_SAMPLER, 65536},
        {VK_DESCRIPTOR_TYPE_STORAGE_BUFFER, 16384},
        {VK_DESCRIPTOR_TYPE_STORAGE_IMAGE, 16384},
    };
    auto info = vkInit<VkDescriptorPoolCreateInfo>(VK_STRUCTURE_TYPE_DESCRIPTOR_POOL_CREATE_INFO);
    info.maxSets = 16384;
    info.poolSizeCount = uint32_t(std::size(sizes));
    info.pPoolSizes = sizes;
    for (uint32_t i = 0; i < count; i++)
    {
        VK_REPORT(vkCreateDescriptorPool(device(), &info, nullptr, &descriptorPools.pools[i]));
        setObjectName(VK_OBJECT_TYPE_DESCRIPTOR_POOL, uint64_t(descriptorPools.pools[i]), "TempDescriptorPool");
    }
}

void DeviceContext::createCommandPools(uint32_t count)
{
    commandBuffers.pools.assign(count, VK_NULL_HANDLE);
    commandBuffers.buffers.assign(count, {});
    commandBuffers.count = count;
    auto info = vkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    // Transient tells the driver that the buffers are short-lived; the reset flag lets a single
    // buffer be recorded again without resetting its pool.
    info.flags = VK_COMMAND_POOL_CREATE_TRANSIENT_BIT | VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    info.queueFamilyIndex = queueFamily;
    for (uint32_t i = 0; i < count; i++)
    {
        vkCreateCommandPool(device(), &info, nullptr, &commandBuffers.pools[i]);
        setObjectName(VK_OBJECT_TYPE_COMMAND_POOL, uint64_t(commandBuffers.pools[i]),
                      fmt::format("CommandPool:{0}", i));
    }
}

void DeviceContext::createFrameSlots(uint32_t count)
{
    frameSlots.assign(count, {});
    frameSlotCount = count;
    // The fences start unsignalled. No slot counts as pending yet, so the first round through the
    // slots does not wait on a fence that was never submitted.
    auto info = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    for (uint32_t i = 0; i < count; i++)
    {
        VK_REPORT(vkCreateFence(device(), &info, nullptr, &frameSlots[i].fence));
        setObjectName(VK_OBJECT_TYPE_FENCE, uint64_t(frameSlots[i].fence), fmt::format("FrameSlotFence:{0}", i));
    }
}

// Hands out the next unused buffer of the current pool and allocates one when the list is used up.
// With two buffers in the list and next at 2, a third is allocated, returned from index 2, and
// next becomes 3. Resetting the pool keeps its buffers allocated, so later frames reuse them.
VkCommandBuffer DeviceContext::acquireCommandBuffer()
{
    std::vector<VkCommandBuffer>& list = commandBuffers.buffers[commandBuffers.current];
    if (commandBuffers.next >= list.size())
    {
        auto info = vkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
        info.commandPool = commandBuffers.pools[commandBuffers.current];
        info.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
        info.commandBufferCount = 1;
        VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
        VK_REPORT(vkAllocateCommandBuffers(device(), &info, &commandBuffer));
        list.push_back(commandBuffer);
        setObjectName(VK_OBJECT_TYPE_COMMAND_BUFFER, uint64_t(commandBuffer),
                      fmt::format("CommandBuffer:Frame {0}:Idx {1}", commandBuffers.current, commandBuffers.next));
    }
    return list[commandBuffers.next++];
}

VkCommandBuffer DeviceContext::beginCommandBuffer()
{
    VkCommandBuffer commandBuffer = acquireCommandBuffer();
    auto info = vkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    // Each recording is submitted at most once; the buffer must be begun again before another
    // submission.
    info.flags = VK_COMMAND_BUFFER_USAGE_ONE_TIME_SUBMIT_BIT;
    VK_REPORT(vkBeginCommandBuffer(commandBuffer, &info));
    return commandBuffer;
}

// Ends the buffer and submits it without a fence of its own. Its completion is covered by the slot
// fence that beginNextFrame submits later, so the buffer must not be reused before its slot comes
// round. In record-only mode the buffer is still ended, and success is returned.
VkResult DeviceContext::submitCommandBuffer(VkCommandBuffer commandBuffer)
{
    vkEndCommandBuffer(commandBuffer);
    if (recordOnly)
        return VK_SUCCESS;
    auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    return vkQueueSubmit(queue, 1, &submit, VK_NULL_HANDLE);
}

// Blocks the caller until the work is done, using a fence made for this call. Because the fence
// follows earlier submissions on the queue, the wait covers those as well.
void DeviceContext::submitCommandBufferAndWait(VkCommandBuffer commandBuffer)
{
    vkEndCommandBuffer(commandBuffer);
    if (recordOnly)
        return;
    auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    vkCreateFence(device(), &fenceInfo, nullptr, &fence);
    auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    vkQueueSubmit(queue, 1, &submit, fence);
    VK_REPORT(fenceWaitSignalled(device(), fence));
    vkDestroyFence(device(), fence, nullptr);
}

// The create functions must have run first, because the slot and pool counts are divisors here.
// The pools advance on counters of their own, so they match frameSlot only when all were created
// with the same count. With three slots, slot 2 is followed by slot 0; with one slot, the call
// waits for the frame it has just closed.
void DeviceContext::beginNextFrame()
{
    // Close the frame of the current slot: its fence signals once everything submitted so far has finished.
    FrameSlot& leaving = frameSlots[frameSlot];
    VK_REPORT(vkQueueSubmit(queue, 0, nullptr, leaving.fence));
    leaving.fencePending = true;

    // Nothing of the next slot may be reset, destroyed or rewritten before its last frame is done.
    FrameSlot& coming = frameSlots[(frameSlot + 1) % frameSlotCount];
    if (coming.fencePending)
    {
        VK_REPORT(fenceWaitSignalled(device(), coming.fence));
        // The fence must be unsignalled again before this slot is closed and submits it the next
        // time.
        VK_REPORT(vkResetFences(device(), 1, &coming.fence));
        coming.fencePending = false;
    }

    descriptorPools.current = (descriptorPools.current + 1) % descriptorPools.count;
    vkResetDescriptorPool(device(), descriptorPools.pools[descriptorPools.current], 0);

    // Starting again at index 0 is valid because the pool reset below puts the slot's buffers back
    // into their initial state.
    commandBuffers.next = 0;
    commandBuffers.current = (commandBuffers.current + 1) % commandBuffers.count;
    vkResetCommandPool(device(), commandBuffers.pools[commandBuffers.current], 0);

    gpuTimestampsCollect(timestamps);

    frameSlot = (frameSlot + 1) % frameSlotCount;
    ++frameNumber;
    // These ids were released while this slot was last current, and the fence wait above covers
    // that frame. With three slots, a buffer released in frame 5 is destroyed by the call that
    // starts frame 8.
    for (uint32_t id : frameSlots[frameSlot].bufferReleases)
        gpubufferDestroyRecord(id);
    frameSlots[frameSlot].bufferReleases.clear();
    uiTextures.clear();
    for (int32_t id : frameSlots[frameSlot].imageReleases)
        txtDestroyImage(id);
    frameSlots[frameSlot].imageReleases.clear();

    gpubufferAdvanceFrameRings();
    // Space of the GPU-only pool lives for one frame.
    if (GPUOnlyMemoryAllocator::Exists())
        GPUOnlyMemoryAllocator::ResetFrame();
}

void DeviceContext::setBufferDebugName(uint32_t bufferId, const std::string& name)
{
    // Tested here as well, to spare the record lookup when the name could not be used.
    if (pfnSetDebugUtilsObjectNameEXT)
        setObjectName(VK_OBJECT_TYPE_BUFFER, uint64_t(gpubufferLookup(bufferId).buffer), name);
}

void DeviceContext::setImageDebugName(int32_t textureId, const std::string& name)
{
    TextureRecord& record = txtGetRecord(textureId);
    record.name = name;
    setObjectName(VK_OBJECT_TYPE_IMAGE, uint64_t(record.image), name);
}
