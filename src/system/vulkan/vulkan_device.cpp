/*
 * Wraps the chosen physical device and the logical device made from it, with helpers for one-shot
 * commands, fence waits, failure reports and image layout barriers. The constructor caches memory
 * types, queue families and extension names, and CreateDevice and the lookups work from that
 * cache. CreateDevice has to succeed before the single-use command calls, which need its device
 * handle. vkReportFailure offers out-of-memory results to an installed handler before it prints.
 */
#include "system/vulkan/vulkan_device.h"

#include "core/log.h"
#include "system/vulkan/vulkan_startup.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fmt/format.h>
#include <stdexcept>

// vulkanGlobals.physicalDevice must be set before this runs: the handle is copied here and the
// queries below use it at once.
VulkanDevice::VulkanDevice() : physical(vulkanGlobals.physicalDevice)
{
    vkGetPhysicalDeviceProperties(physical, &properties);
    vkGetPhysicalDeviceFeatures(physical, &supportedFeatures);
    vkGetPhysicalDeviceMemoryProperties(physical, &memory);

    auto properties11 =
        vkInit<VkPhysicalDeviceVulkan11Properties>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_VULKAN_1_1_PROPERTIES);
    // properties11 hangs on the chain of properties2, so the one query fills both; its memory
    // limit is valid only after that call.
    auto properties2 =
        vkInit<VkPhysicalDeviceProperties2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_PROPERTIES_2, &properties11);
    vkGetPhysicalDeviceProperties2(physical, &properties2);
    maxMemoryAllocationSize = properties11.maxMemoryAllocationSize;

    uint32_t familyCount = 0;
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, nullptr);
    queueFamilies.resize(familyCount);
    vkGetPhysicalDeviceQueueFamilyProperties(physical, &familyCount, queueFamilies.data());

    uint32_t extensionCount = 0;
    vkEnumerateDeviceExtensionProperties(physical, nullptr, &extensionCount, nullptr);
    if (extensionCount > 0)
    {
        std::vector<VkExtensionProperties> extensions(extensionCount);
        if (vkEnumerateDeviceExtensionProperties(physical, nullptr, &extensionCount, extensions.data()) == VK_SUCCESS)
        {
            for (uint32_t i = 0; i < extensionCount; i++)
                extensionNames.emplace_back(extensions[i].extensionName);
        }
    }
}

// Bit i of typeBits permits memory type i, and the lowest permitted type with both properties
// wins. For typeBits 6, type 0 is skipped; if type 1 is only device-local and type 2 is visible
// and coherent, the result is 2. Throws when none fits.
uint32_t VulkanDevice::FindHostVisibleMemoryType(uint32_t typeBits) const
{
    const VkMemoryPropertyFlags wanted = VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT | VK_MEMORY_PROPERTY_HOST_COHERENT_BIT;
    for (uint32_t i = 0; i < memory.memoryTypeCount; i++, typeBits >>= 1)
    {
        if ((typeBits & 1) && (memory.memoryTypes[i].propertyFlags & wanted) == wanted)
            return i;
    }
    throw std::runtime_error("Could not find a matching memory type");
}

// Prefers a family set apart for the work. With family 0 graphics, compute and transfer, 1 compute
// and transfer, 2 transfer only: compute gives 1, transfer 2, graphics 0. When flags has several
// bits, a family with any one of them matches. Throws when no family does.
uint32_t findQueueFamilyIndex(const std::vector<VkQueueFamilyProperties>& families, VkQueueFlags flags)
{
    auto first = [&](VkQueueFlags excluded) -> int64_t
    {
        for (size_t i = 0; i < families.size(); i++)
        {
            const VkQueueFlags family = families[i].queueFlags;
            if ((family & flags) && !(family & excluded))
                return int64_t(i);
        }
        return -1;
    };
    int64_t found = -1;
    if (flags & VK_QUEUE_COMPUTE_BIT)
        found = first(VK_QUEUE_GRAPHICS_BIT);
    if (found < 0 && (flags & VK_QUEUE_TRANSFER_BIT))
        found = first(VK_QUEUE_GRAPHICS_BIT | VK_QUEUE_COMPUTE_BIT);
    if (found < 0)
        found = first(0);
    if (found < 0)
        throw std::runtime_error("Could not find a matching queue family index");
    return uint32_t(found);
}

uint32_t VulkanDevice::FindQueueFamily(VkQueueFlags flags) const { return findQueueFamilyIndex(queueFamilies, flags); }

bool VulkanDevice::HasDeviceExtension(const std::string& name) const
{
    return std::find(extensionNames.begin(), extensionNames.end(), name) != extensionNames.end();
}

// Answers from the list that a successful CreateDevice stores, not from what the device offers;
// before that call it finds nothing.
bool VulkanDevice::IsExtensionEnabled(const std::string& name) const
{
    return std::find(enabledExtensions.begin(), enabledExtensions.end(), name) != enabledExtensions.end();
}

// On failure the result goes back to the caller with no command pool made and enabledExtensions
// unchanged, though the family indices and requestedFeatures are already set.
VkResult VulkanDevice::CreateDevice(VkPhysicalDeviceFeatures features, std::vector<const char*> extensions, void* chain)
{
    const float priority = 0.0f;
    std::vector<VkDeviceQueueCreateInfo> queues;
    graphicsFamily = FindQueueFamily(VK_QUEUE_GRAPHICS_BIT);
    queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, graphicsFamily, 1, &priority});
    // Requested so that the family exists on the device; all work goes to the graphics queue.
    computeFamily = FindQueueFamily(VK_QUEUE_COMPUTE_BIT);
    // Vulkan wants each family listed once, so a compute family equal to the graphics family adds
    // no second entry.
    if (computeFamily != graphicsFamily)
        queues.push_back({VK_STRUCTURE_TYPE_DEVICE_QUEUE_CREATE_INFO, nullptr, 0, computeFamily, 1, &priority});
    transferFamily = graphicsFamily;

    extensions.push_back(VK_KHR_SWAPCHAIN_EXTENSION_NAME);
    // Asked for only when offered, because one absent extension makes the whole device creation
    // fail.
    if (HasDeviceExtension(VK_EXT_DEBUG_MARKER_EXTENSION_NAME))
    {
        extensions.push_back(VK_EXT_DEBUG_MARKER_EXTENSION_NAME);
        hasDebugMarkers = true;
    }

    auto info = vkInit<VkDeviceCreateInfo>(VK_STRUCTURE_TYPE_DEVICE_CREATE_INFO);
    info.queueCreateInfoCount = uint32_t(queues.size());
    info.pQueueCreateInfos = queues.data();
    auto features2 = vkInit<VkPhysicalDeviceFeatures2>(VK_STRUCTURE_TYPE_PHYSICAL_DEVICE_FEATURES_2, chain);
    features2.features = features;
    // Vulkan allows just one way to pass features: pEnabledFeatures must stay null when
    // VkPhysicalDeviceFeatures2 is on the chain.
    if (chain)
        info.pNext = &features2;
    else
        info.pEnabledFeatures = &features;

    for (const char* name : extensions)
    {
        // Only prints the name; the extension stays in the list, and the error from vkCreateDevice
        // does not say which one was absent.
        if (!HasDeviceExtension(name))
            fprintf(stderr, "Enabled device extension \"%s\" is not present at device level\n", name);
    }
    info.enabledExtensionCount = uint32_t(extensions.size());
    info.ppEnabledExtensionNames = extensions.data();
    requestedFeatures = features;

    const VkResult result = vkCreateDevice(physical, &info, nullptr, &device);
    if (result != VK_SUCCESS)
        return result;
    enabledExtensions.assign(extensions.begin(), extensions.end());

    auto poolInfo = vkInit<VkCommandPoolCreateInfo>(VK_STRUCTURE_TYPE_COMMAND_POOL_CREATE_INFO);
    poolInfo.flags = VK_COMMAND_POOL_CREATE_RESET_COMMAND_BUFFER_BIT;
    poolInfo.queueFamilyIndex = graphicsFamily;
    VK_REPORT(vkCreateCommandPool(device, &poolInfo, nullptr, &defaultCommandPool));
    return VK_SUCCESS;
}

// Returns a buffer that is already recording. Hand it to SubmitSingleUseCommands with the same
// pool, and with a queue of the family that pool was made for.
VkCommandBuffer VulkanDevice::BeginSingleUseCommands(VkCommandPool pool)
{
    auto allocInfo = vkInit<VkCommandBufferAllocateInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_ALLOCATE_INFO);
    allocInfo.commandPool = pool;
    allocInfo.level = VK_COMMAND_BUFFER_LEVEL_PRIMARY;
    allocInfo.commandBufferCount = 1;
    VkCommandBuffer commandBuffer = VK_NULL_HANDLE;
    VK_REPORT(vkAllocateCommandBuffers(device, &allocInfo, &commandBuffer));
    auto beginInfo = vkInit<VkCommandBufferBeginInfo>(VK_STRUCTURE_TYPE_COMMAND_BUFFER_BEGIN_INFO);
    VK_REPORT(vkBeginCommandBuffer(commandBuffer, &beginInfo));
    return commandBuffer;
}

// Blocks until the GPU has finished, since Vulkan forbids freeing a command buffer or fence that
// is still pending. The buffer is freed at the end, so its handle is dead afterwards. A null
// buffer does nothing.
void VulkanDevice::SubmitSingleUseCommands(VkCommandBuffer commandBuffer, VkQueue queue, VkCommandPool pool)
{
    if (commandBuffer == VK_NULL_HANDLE)
        return;
    VK_REPORT(vkEndCommandBuffer(commandBuffer));
    auto fenceInfo = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
    VkFence fence = VK_NULL_HANDLE;
    VK_REPORT(vkCreateFence(device, &fenceInfo, nullptr, &fence));
    auto submit = vkInit<VkSubmitInfo>(VK_STRUCTURE_TYPE_SUBMIT_INFO);
    submit.commandBufferCount = 1;
    submit.pCommandBuffers = &commandBuffer;
    VK_REPORT(vkQueueSubmit(queue, 1, &submit, fence));
    VK_REPORT(fenceWaitSignalled(device, fence));
    vkDestroyFence(device, fence, nullptr);
    vkFreeCommandBuffers(device, pool, 1, &commandBuffer);
}

// Waits in slices until the fence signals or the wait fails, so VK_TIMEOUT never comes back. Work
// of 2.5 seconds with slices of 1 second takes three waits. A fence that was never submitted keeps
// it looping.
VkResult fenceWaitSignalled(VkDevice device, VkFence fence, uint64_t sliceNanoseconds)
{
    VkResult result = VK_TIMEOUT;
    while (result == VK_TIMEOUT)
        result = vkWaitForFences(device, 1, &fence, VK_TRUE, sliceNanoseconds);
    return result;
}

// Names leave out the VK_ prefix and are static text. A code without a case, VK_SUCCESS among
// them, gives UNKNOWN_ERROR.
const char* vkResultName(VkResult result)
{
    switch (int64_t(result))
    {
    case 1:
        return "NOT_READY";
    case 2:
        return "TIMEOUT";
    case 3:
        return "EVENT_SET";
    case 4:
        return "EVENT_RESET";
    case 5:
        return "INCOMPLETE";
    case -1:
        return "ERROR_OUT_OF_HOST_MEMORY";
    case -2:
        return "ERROR_OUT_OF_DEVICE_MEMORY";
    case -3:
        return "ERROR_INITIALIZATION_FAILED";
    case -4:
        return "ERROR_DEVICE_LOST";
    case -5:
        return "ERROR_MEMORY_MAP_FAILED";
    case -6:
        return "ERROR_LAYER_NOT_PRESENT";
    case -7:
        return "ERROR_EXTENSION_NOT_PRESENT";
    case -8:
        return "ERROR_FEATURE_NOT_PRESENT";
    case -9:
        return "ERROR_INCOMPATIBLE_DRIVER";
    case -10:
        return "ERROR_TOO_MANY_OBJECTS";
    case -11:
        return "ERROR_FORMAT_NOT_SUPPORTED";
    case -1000000000:
        return "ERROR_SURFACE_LOST_KHR";
    case -1000000001:
        return "ERROR_NATIVE_WINDOW_IN_USE_KHR";
    case 1000001003:
        return "SUBOPTIMAL_KHR";
    case -1000001004:
        return "ERROR_OUT_OF_DATE_KHR";
    case -1000003001:
        return "ERROR_INCOMPATIBLE_DISPLAY_KHR";
    case -1000011001:
        return "ERROR_VALIDATION_FAILED_EXT";
    case -1000012000:
        return "ERROR_INVALID_SHADER_NV";
    default:
        return "UNKNOWN_ERROR";
    }
}

namespace
{
OutOfMemoryHandler outOfMemoryHandler = nullptr;
} // namespace

// One handler serves the whole process: a new one replaces the old, and null turns the handling
// off.
void vkSetOutOfMemoryHandler(OutOfMemoryHandler handler) { outOfMemoryHandler = handler; }

// Does nothing for results other than the two memory errors. If the handler returns, so does this
// call, and the caller carries on with the failed result.
void vkCheckMemory(VkResult result, const std::string& what)
{
    if ((result == VK_ERROR_OUT_OF_DEVICE_MEMORY || result == VK_ERROR_OUT_OF_HOST_MEMORY) && outOfMemoryHandler)
        outOfMemoryHandler(what, result);
}

void vkReportFailure(VkResult result, const char* file, int line)
{
    const char* name = strrchr(file, '/');
    vkCheckMemory(result, fmt::format("what {0} makes at line {1}", name ? name + 1 : file, line));
    // Standard output only: the log file is not told.
    printf("Fatal : VkResult is \"%s\" in %s at line %d\n", vkResultName(result), file, line);
    fflush(stdout);
}

// Derives the access masks from the layouts alone. TRANSFER_DST_OPTIMAL to
// SHADER_READ_ONLY_OPTIMAL gives transfer write before and shader read after. A new layout without
// a case, such as GENERAL, leaves dst at 0.
ImageLayoutAccess imageLayoutAccessMasks(VkImageLayout oldLayout, VkImageLayout newLayout)
{
    ImageLayoutAccess access{0, 0};
    switch (oldLayout)
    {
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        access.src = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
        access.src = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        access.src = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        access.src = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        access.src = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_PREINITIALIZED:
        access.src = VK_ACCESS_HOST_WRITE_BIT;
        break;
    default:
        break;
    }
    switch (newLayout)
    {
    case VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL:
        access.dst = VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL:
        access.dst = VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL:
        // Depends on the first switch having run: an old layout that named no access, such as
        // UNDEFINED, is taken as filled by the host or a transfer.
        if (access.src == 0)
            access.src = VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT;
        access.dst = VK_ACCESS_SHADER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        access.dst = VK_ACCESS_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        access.dst = VK_ACCESS_TRANSFER_WRITE_BIT;
        break;
    default:
        break;
    }
    return access;
}

namespace
{
void recordImageBarrier(VkCommandBuffer commandBuffer, VkImage image, ImageLayoutAccess access, VkImageLayout oldLayout,
                        VkImageLayout newLayout, VkImageSubresourceRange range, VkPipelineStageFlags stages)
{
    auto barrier = vkInit<VkImageMemoryBarrier>(VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER);
    barrier.srcAccessMask = access.src;
    barrier.dstAccessMask = access.dst;
    barrier.oldLayout = oldLayout;
    barrier.newLayout = newLayout;
    barrier.srcQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.dstQueueFamilyIndex = VK_QUEUE_FAMILY_IGNORED;
    barrier.image = image;
    barrier.subresourceRange = range;
    // The same stages stand on both sides: earlier work in them finishes before later work in them
    // starts.
    vkCmdPipelineBarrier(commandBuffer, stages, stages, 0, 0, nullptr, 0, nullptr, 1, &barrier);
}
} // namespace

// Waits on all commands, as the layouts alone do not say which stages touch the image;
// imageLayoutBarrierRange is for callers who know.
void imageLayoutBarrier(VkCommandBuffer commandBuffer, VkImage image, VkImageLayout oldLayout, VkImageLayout newLayout,
                        VkImageSubresourceRange range)
{
    recordImageBarrier(commandBuffer, image, imageLayoutAccessMasks(oldLayout, newLayout), oldLayout, newLayout, range,
                       VK_PIPELINE_STAGE_ALL_COMMANDS_BIT);
}

// Takes the masks as given, without the layout table, so it also serves GENERAL to GENERAL. The
// access flags must be ones that the given stages support.
void imageLayoutBarrierRange(VkCommandBuffer commandBuffer, VkImage image, VkAccessFlags srcAccess,
                             VkAccessFlags dstAccess, VkImageLayout oldLayout, VkImageLayout newLayout,
                             VkImageSubresourceRange range, VkPipelineStageFlags stages)
{
    recordImageBarrier(commandBuffer, image, {srcAccess, dstAccess}, oldLayout, newLayout, range, stages);
}

// Does not return. exit runs static destructors and atexit handlers, but not the destructors of
// objects on the callers' stacks.
void vkFatalExit(const std::string& message, int32_t exitCode)
{
    // No message box on this platform: standard error and the log carry the message.
    LOG_ERROR("vkFatalExit", __LINE__, "%s", message.c_str());
    fprintf(stderr, "%s\n", message.c_str());
    fflush(stdout);
    exit(exitCode);
}
