#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <vector>

// A zeroed Vulkan structure with its type (and chain) set.
template <typename T> T vkInit(VkStructureType type, void* next = nullptr)
{
    T value{};
    value.sType = type;
    value.pNext = next;
    return value;
}

// What the chosen GPU offers, the logical device made on it, and the lookups the GPU layer needs.
class VulkanDevice
{
  public:
    // Reads everything from the GPU chosen by start-up (vulkanGlobals.physicalDevice).
    VulkanDevice();
    VulkanDevice(const VulkanDevice&) = delete;
    VulkanDevice& operator=(const VulkanDevice&) = delete;

    uint32_t FindHostVisibleMemoryType(uint32_t typeBits) const;
    uint32_t FindQueueFamily(VkQueueFlags flags) const;
    // Adds "VK_KHR_swapchain" (and the debug-marker extension when offered) to the caller's list.
    VkResult CreateDevice(VkPhysicalDeviceFeatures features, std::vector<const char*> extensions, void* chain);
    bool HasDeviceExtension(const std::string& name) const;
    VkCommandBuffer BeginSingleUseCommands(VkCommandPool pool);
    void SubmitSingleUseCommands(VkCommandBuffer commandBuffer, VkQueue queue, VkCommandPool pool);

    VkPhysicalDevice physical = VK_NULL_HANDLE;
    VkDevice device = VK_NULL_HANDLE;
    VkPhysicalDeviceProperties properties{};
    VkPhysicalDeviceFeatures supportedFeatures{};
    VkPhysicalDeviceFeatures requestedFeatures{};
    VkPhysicalDeviceMemoryProperties memory{};
    // Largest single allocation the driver accepts (Vulkan 1.1 properties).
    VkDeviceSize maxMemoryAllocationSize = 0;
    std::vector<VkQueueFamilyProperties> queueFamilies;
    std::vector<std::string> extensionNames;
    // Device extensions actually enabled, so callers can branch on them.
    std::vector<std::string> enabledExtensions;
    VkCommandPool defaultCommandPool = VK_NULL_HANDLE;
    bool hasDebugMarkers = false;
    bool robustImageAccess = false; // out-of-bounds image reads give zero, writes are dropped
    uint32_t graphicsFamily = 0;
    uint32_t computeFamily = 0;
    uint32_t transferFamily = 0;

    bool IsExtensionEnabled(const std::string& name) const;
};

// Queue-family choice over a family list: a dedicated compute family for compute, a pure transfer family
// for transfer, else the first family sharing a bit. Throws when nothing matches.
uint32_t findQueueFamilyIndex(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags);

const char* vkResultName(VkResult result);

// Waits until the fence has signalled, however long the device takes: a wait that times out is waited again,
// as resetting or destroying the fence, or reading what its work writes, while that work still runs is wrong.
// The first result other than VK_TIMEOUT.
VkResult fenceWaitSignalled(VkDevice device, VkFence fence, uint64_t sliceNanoseconds = 100000000000ull);

// Memory that ran out (the device's or the host's) ends the run through the handler start-up installs; it does not
// return. `what` names what could not be made. Without a handler the failure is reported as any other.
using OutOfMemoryHandler = void (*)(const std::string& what, VkResult result);
void vkSetOutOfMemoryHandler(OutOfMemoryHandler handler);
// Ends the run through the handler when the result says memory ran out; otherwise the caller goes on.
void vkCheckMemory(VkResult result, const std::string& what);

// The one-line report of a failed Vulkan call; the caller carries on, unless memory ran out (above).
void vkReportFailure(VkResult result, const char* file, int line);
#define VK_REPORT(call)                                                                                                \
    do                                                                                                                 \
    {                                                                                                                  \
        const VkResult vkReportResult_ = (call);                                                                       \
        if (vkReportResult_ != VK_SUCCESS)                                                                             \
            vkReportFailure(vkReportResult_, __FILE__, __LINE__);                                                      \
    } while (0)

struct ImageLayoutAccess
{
    VkAccessFlags src;
    VkAccessFlags dst;
};
// The access masks imageLayoutBarrier derives from a layout change.
ImageLayoutAccess imageLayoutAccessMasks(VkImageLayout oldLayout, VkImageLayout newLayout);
void imageLayoutBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                        VkImageSubresourceRange range);
void imageLayoutBarrierRange(VkCommandBuffer commandBuffer, VkImage image, VkAccessFlags srcAccess,
                             VkAccessFlags dstAccess, VkImageLayout oldLayout, VkImageLayout newLayout,
                             VkImageSubresourceRange range,
                             VkPipelineStageFlags stages = VK_PIPELINE_STAGE_TRANSFER_BIT);

// Writes the message to standard error and the log, then ends the process with exitCode.
[[noreturn]] void vkFatalExit(const std::string& message, int32_t exitCode);
