/*
 * Brings up Vulkan in a fixed order: the device starts first and fills the globals, their handles
 * are copied into the device context, and only then are pools, frame slots and rings created. The
 * pools and frame slots share one count.
 */
#include "engine/api/vulkan_init.h"

#include "engine/api/frame_ring.h"
#include "engine/api/gpu_capacities.h"
#include "engine/api/grd_context.h"
#include "shaders/shader_program.h"

namespace
{
constexpr uint32_t kFrameSlots = 3; // minImageCount + 1
} // namespace

void vulkanInit(const std::vector<const char*>& instanceExtensions, const VulkanValidation* validation)
{
    vulkanStartDevice(instanceExtensions, validation);

    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    ctx.queue = vulkanGlobals.queue;
    ctx.queueFamily = vulkanGlobals.queueFamily;
    ctx.allocator = vulkanGlobals.allocator;
    ctx.instance = vulkanGlobals.instance;
    ctx.physicalDevice = vulkanGlobals.physicalDevice;
    ctx.vulkanDevice = vulkanGlobals.device;
    ctx.fragmentShadingRateSupported = vulkanGlobals.fragmentShadingRate;
    ctx.timestampPeriod = uint64_t(vulkanGlobals.device->properties.limits.timestampPeriod);

    GFXAPI::GetDeviceContext(); // entry points, now that the device exists
    ctx.createDescriptorPools(kFrameSlots);
    ctx.createCommandPools(kFrameSlots);
    gpuTimestampCreatePools(ctx.timestamps, kFrameSlots);
    ctx.createFrameSlots(kFrameSlots);

    const VulkanDevice& device = *vulkanGlobals.device;
    // Capacities are fitted to what this device can bind and allocate; code that sizes storage
    // buffers by them, such as the animation baker, has to run after this.
    gpuCapacitiesClamp(gpuCapacities, device.properties.limits.maxStorageBufferRange, device.maxMemoryAllocationSize);
    const VkPhysicalDeviceLimits& limits = device.properties.limits;
    shaderSetStageLimits({limits.maxPerStageDescriptorSamplers, limits.maxPerStageDescriptorUniformBuffers,
                          limits.maxPerStageDescriptorStorageBuffers});
    gpubufferCreateFrameRings();
}
