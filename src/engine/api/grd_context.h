#pragma once
#include "engine/api/gpu_timestamps.h"
#include "system/vulkan/vma.h"
#include "system/vulkan/vulkan_device.h"

#include <cstdint>
#include <string>
#include <unordered_set>
#include <vector>

// One descriptor pool per frame slot; a slot's sets are released together when its pool is reset.
struct DescriptorPoolRing
{
    std::vector<VkDescriptorPool> pools;
    uint32_t current = 0;
    uint32_t count = 0;
};

// One command pool per frame slot; each slot's buffer list only grows and is reused from index 0.
struct CommandBufferPool
{
    std::vector<VkCommandPool> pools;
    std::vector<std::vector<VkCommandBuffer>> buffers;
    uint32_t current = 0;
    uint32_t count = 0;
    uint32_t next = 0;
};

// What belongs to one frame slot besides the pools: the fence that closes the slot's frame and the buffers
// and textures released while the slot was current.
struct FrameSlot
{
    VkFence fence = VK_NULL_HANDLE;
    bool fencePending = false; // submitted and not waited on yet
    std::vector<uint32_t> bufferReleases;
    std::vector<int32_t> imageReleases;
};

// Extension entry points; null when the driver lacks them, and every user tests them first.
extern PFN_vkSetDebugUtilsObjectNameEXT pfnSetDebugUtilsObjectNameEXT;
extern PFN_vkCmdDebugMarkerBeginEXT pfnCmdDebugMarkerBegin;
extern PFN_vkCmdDebugMarkerEndEXT pfnCmdDebugMarkerEnd;
extern PFN_vkCmdDebugMarkerInsertEXT pfnCmdDebugMarkerInsert;
extern PFN_vkCmdSetPolygonModeEXT pfnCmdSetPolygonModeEXT;
extern PFN_vkCmdSetFragmentShadingRateKHR pfnCmdSetFragmentShadingRateKHR;

// The GPU layer's one way to the device: handles from start-up and the per-frame resources of the frame slots.
class DeviceContext
{
  public:
    DeviceContext() = default;
    DeviceContext(const DeviceContext&) = delete;
    DeviceContext& operator=(const DeviceContext&) = delete;

    void createDescriptorPools(uint32_t count);
    void createCommandPools(uint32_t count);
    // Fences and release lists of count slots; sets frameSlotCount.
    void createFrameSlots(uint32_t count);

    VkCommandBuffer acquireCommandBuffer();
    VkCommandBuffer beginCommandBuffer();
    VkResult submitCommandBuffer(VkCommandBuffer commandBuffer);
    void submitCommandBufferAndWait(VkCommandBuffer commandBuffer);
    // Called once per frame after presenting: waits for the next slot's last frame, then recycles the slot.
    void beginNextFrame();

    void setBufferDebugName(uint32_t bufferId, const std::string& name);
    // Stores the name in the texture's record even when images cannot be named.
    void setImageDebugName(int32_t textureId, const std::string& name);
    void setObjectName(VkObjectType type, uint64_t handle, const std::string& name);

    VkDevice device() const { return vulkanDevice->device; }

    // Frames are recorded but never run on the GPU: for tests that look only at what a frame asks of the GPU.
    bool recordOnly = false;
    bool fragmentShadingRateSupported = false;
    uint64_t timestampPeriod = 0;
    bool entryPointsLoaded = false;
    VulkanDevice* vulkanDevice = nullptr;
    VmaAllocator allocator = VK_NULL_HANDLE;
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    uint32_t queueFamily = 0xFFFFFFFF;
    VkQueue queue = VK_NULL_HANDLE;
    VkPipelineCache pipelineCache = VK_NULL_HANDLE;
    DescriptorPoolRing descriptorPools;
    CommandBufferPool commandBuffers;
    GpuTimestampProfiler timestamps;
    std::vector<FrameSlot> frameSlots;
    // Textures the editor UI shows this frame; they are moved to a readable layout before the UI draws.
    std::unordered_set<int32_t> uiTextures;
    uint32_t frameSlot = 0;
    uint32_t frameSlotCount = 0;
    // Frames begun so far: every beginNextFrame counts one.
    uint64_t frameNumber = 0;
};

namespace GFXAPI
{
// Looks the extension entry points up on the first call after vulkanDevice is set.
DeviceContext& GetDeviceContext();
} // namespace GFXAPI
