#pragma once
#include "system/vulkan/vma.h"
#include "system/vulkan/vulkan_device.h"

#include <cstdint>
#include <string>
#include <vector>

// The Vulkan objects start-up makes and hands to the GPU layer; they live until the process ends.
struct VulkanGlobals
{
    VkInstance instance = VK_NULL_HANDLE;
    VkPhysicalDevice physicalDevice = VK_NULL_HANDLE;
    VulkanDevice* device = nullptr;
    VkQueue queue = VK_NULL_HANDLE;
    uint32_t queueFamily = 0;
    VkDescriptorPool uiDescriptorPool = VK_NULL_HANDLE;
    VmaAllocator allocator = VK_NULL_HANDLE;
    VkDebugUtilsMessengerEXT messenger = VK_NULL_HANDLE;
    bool debugUtils = false; // the instance has VK_EXT_debug_utils
    bool memoryBudget = false;
    bool memoryPriority = false;
    bool fragmentShadingRate = false;
    bool bufferDeviceAddress = false;
};
extern VulkanGlobals vulkanGlobals;

// Tests and tools turn the Khronos validation layer on and receive its messages.
struct VulkanValidation
{
    PFN_vkDebugUtilsMessengerCallbackEXT callback = nullptr;
    void* userData = nullptr;
};

// Instance, GPU choice, logical device, queue, the UI descriptor pool and the memory allocator. Needs no
// window: instanceExtensions holds what a window system asks for, or nothing.
void vulkanStartDevice(const std::vector<const char*>& instanceExtensions, const VulkanValidation* validation);

// Prints the GPU list and picks a device: the last whose name contains pattern (when given), else the first
// discrete GPU, else device 0.
size_t vulkanChooseGpu(const std::vector<std::string>& names, const std::vector<VkPhysicalDeviceType>& types,
                       const std::string* pattern);

// Result checks of start-up: report a failure; vkCheckAbort aborts on a negative result.
void vkCheckAbort(VkResult result);
void vkCheckTrap(VkResult result);
