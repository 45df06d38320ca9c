/*
 * Creates the window's Vulkan swapchain and drives its frame cycle. swapchainSetup settles the
 * surface, format and present mode, and Create builds from them everything that depends on the
 * window size, so Create alone can be repeated once rebuild is set. Within a frame Acquire must
 * come first because it sets imageIndex; WaitAndResetFence and Present then work on that image.
 * Fences are kept by image index, while semaphore pairs follow their own counter, since the image
 * is unknown until the acquire returns.
 */
#include "engine/api/swapchain.h"

#include "engine/api/grd_context.h"
#include "system/vulkan/vulkan_startup.h"

#include <cstdio>
#include <cstdlib>

namespace
{
VkDevice device() { return GFXAPI::GetDeviceContext().device(); }
} // namespace

VkSurfaceFormatKHR swapchainChooseFormat(const std::vector<VkSurfaceFormatKHR>& offered)
{
    const VkFormat preferred[] = {VK_FORMAT_B8G8R8A8_UNORM, VK_FORMAT_R8G8B8A8_UNORM, VK_FORMAT_B8G8R8_UNORM,
                                  VK_FORMAT_R8G8B8_UNORM};
    // The outer loop walks the preferences, so their order beats the surface's: an offer of
    // R8G8B8A8 then B8G8R8A8, both sRGB nonlinear, yields B8G8R8A8. A preferred format in another
    // colour space does not match.
    for (VkFormat format : preferred)
        for (const VkSurfaceFormatKHR& candidate : offered)
            if (candidate.format == format && candidate.colorSpace == VK_COLOR_SPACE_SRGB_NONLINEAR_KHR)
                return candidate;
    // front() on an empty list is undefined, so an empty offer gets the first preference.
    if (offered.empty())
        return {VK_FORMAT_B8G8R8A8_UNORM, VK_COLOR_SPACE_SRGB_NONLINEAR_KHR};
    return offered.front();
}

void swapchainSetup(Swapchain& swapchain, VkSurfaceKHR surface, uint32_t width, uint32_t height, bool noVsync)
{
    const VkPhysicalDevice gpu = vulkanGlobals.physicalDevice;
    VkBool32 presentable = VK_FALSE;
    vkGetPhysicalDeviceSurfaceSupportKHR(gpu, vulkanGlobals.queueFamily, surface, &presentable);
    if (!presentable)
    {
        fprintf(stderr, "Error no WSI support on physical device 0\n");
        exit(-1);
    }
    // Create reads the surface, format and present mode from the members, so all three are set
    // before it runs.
    swapchain.surface = surface;

    uint32_t count = 0;
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, nullptr);
    std::vector<VkSurfaceFormatKHR> formats(count);
    vkGetPhysicalDeviceSurfaceFormatsKHR(gpu, surface, &count, formats.data());
    swapchain.surfaceFormat = swapchainChooseFormat(formats);

    // Vulkan requires FIFO of every surface that can present, so it needs no query and stays the
    // choice when IMMEDIATE is not offered.
    swapchain.presentMode = VK_PRESENT_MODE_FIFO_KHR;
    if (noVsync)
    {
        printf("VSync Disabled...\n");
        vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, nullptr);
        std::vector<VkPresentModeKHR> modes(count);
        vkGetPhysicalDeviceSurfacePresentModesKHR(gpu, surface, &count, modes.data());
        for (VkPresentModeKHR mode : modes)
            if (mode == VK_PRESENT_MODE_IMMEDIATE_KHR)
                swapchain.presentMode = mode;
    }
    swapchain.Create(width, height);
}

// Leaves the VkImage handles alone because the swapchain owns them. The device must have finished
// with the views, fences and semaphores, which Create ensures by waiting for idle first.
void Swapchain::DestroyImages()
{
    for (Image& image : images)
    {
        vkDestroyImageView(device(), image.view, nullptr);
        vkDestroyFence(device(), image.fence, nullptr);
    }
    for (Semaphores& pair : semaphores)
    {
        vkDestroySemaphore(device(), pair.imageAcquired, nullptr);
        vkDestroySemaphore(device(), pair.renderComplete, nullptr);
    }
    images.clear();
    semaphores.clear();
}

void Swapchain::Create(uint32_t width, uint32_t height)
{
    VK_REPORT(vkDeviceWaitIdle(device()));
    // The old handle outlives the creation of its successor: it is passed as oldSwapchain and
    // destroyed only afterwards. On the first call it is null.
    const VkSwapchainKHR old = swapchain;
    DestroyImages();

    VkSurfaceCapabilitiesKHR caps{};
    VK_REPORT(vkGetPhysicalDeviceSurfaceCapabilitiesKHR(vulkanGlobals.physicalDevice, surface, &caps));
    // A width of 0xFFFFFFFF means the surface takes its size from the swapchain; only then do the
    // arguments count.
    extent = caps.currentExtent.width == 0xFFFFFFFF ? VkExtent2D{width, height} : caps.currentExtent;
    // The wish is raised to the surface's minimum, then cut to its maximum, where 0 means no
    // limit. With a wish of 2, limits 3 and 0 give 3, and limits 1 and 1 give 1.
    uint32_t imageCount = std::max(minImageCount, caps.minImageCount);
    if (caps.maxImageCount != 0)
        imageCount = std::min(imageCount, caps.maxImageCount);
    // Presenting blits into the images and recording reads them back.
    usage = VK_IMAGE_USAGE_COLOR_ATTACHMENT_BIT |
            (caps.supportedUsageFlags & (VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_TRANSFER_SRC_BIT));

    auto info = vkInit<VkSwapchainCreateInfoKHR>(VK_STRUCTURE_TYPE_SWAPCHAIN_CREATE_INFO_KHR);
    info.surface = surface;
    info.minImageCount = imageCount;
    info.imageFormat = surfaceFormat.format;
    info.imageColorSpace = surfaceFormat.colorSpace;
    info.imageExtent = extent;
    info.imageArrayLayers = 1;
    info.imageUsage = usage;
    info.imageSharingMode = VK_SHARING_MODE_EXCLUSIVE;
    info.preTransform = (caps.supportedTransforms & VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR)
                            ? VK_SURFACE_TRANSFORM_IDENTITY_BIT_KHR
                            : caps.currentTransform;
    info.compositeAlpha = VK_COMPOSITE_ALPHA_OPAQUE_BIT_KHR;
    info.presentMode = presentMode;
    info.clipped = VK_TRUE;
    info.oldSwapchain = old;
    vkCheckAbort(vkCreateSwapchainKHR(device(), &info, nullptr, &swapchain));
    if (old)
        vkDestroySwapchainKHR(device(), old, nullptr);

    // The driver may create more images than asked for, so imageCount is overwritten with the real
    // number before anything is sized by it.
    vkGetSwapchainImagesKHR(device(), swapchain, &imageCount, nullptr);
    std::vector<VkImage> handles(imageCount);
    vkGetSwapchainImagesKHR(device(), swapchain, &imageCount, handles.data());
    images.resize(imageCount);
    semaphores.resize(imageCount);
    for (uint32_t i = 0; i < imageCount; ++i)
    {
        Image& image = images[i];
        image.image = handles[i];
        auto view = vkInit<VkImageViewCreateInfo>(VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO);
        view.image = image.image;
        view.viewType = VK_IMAGE_VIEW_TYPE_2D;
        view.format = surfaceFormat.format;
        view.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, 1, 0, 1};
        vkCheckAbort(vkCreateImageView(device(), &view, nullptr, &image.view));
        auto fence = vkInit<VkFenceCreateInfo>(VK_STRUCTURE_TYPE_FENCE_CREATE_INFO);
        // Starts signalled, so that the first wait on an image no frame has used yet returns
        // instead of blocking forever.
        fence.flags = VK_FENCE_CREATE_SIGNALED_BIT;
        vkCheckAbort(vkCreateFence(device(), &fence, nullptr, &image.fence));
        const auto semaphore = vkInit<VkSemaphoreCreateInfo>(VK_STRUCTURE_TYPE_SEMAPHORE_CREATE_INFO);
        vkCheckAbort(vkCreateSemaphore(device(), &semaphore, nullptr, &semaphores[i].imageAcquired));
        vkCheckAbort(vkCreateSemaphore(device(), &semaphore, nullptr, &semaphores[i].renderComplete));
    }
    imageIndex = 0;
    semaphoreIndex = 0;
    rebuild = false;
}

VkResult Swapchain::Acquire()
{
    const VkResult result = vkAcquireNextImageKHR(device(), swapchain, UINT64_MAX, CurrentSemaphores().imageAcquired,
                                                  VK_NULL_HANDLE, &imageIndex);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
        rebuild = true;
    else if (result != VK_SUCCESS)
        vkCheckTrap(result);
    return result;
}

// Needs an image index from Acquire. After the reset a submission must signal this fence, or the
// next wait on the same image never ends.
void Swapchain::WaitAndResetFence()
{
    VK_REPORT(vkWaitForFences(device(), 1, &CurrentImage().fence, VK_TRUE, UINT64_MAX));
    VK_REPORT(vkResetFences(device(), 1, &CurrentImage().fence));
}

VkResult Swapchain::Present(VkSemaphore waitSemaphore)
{
    auto info = vkInit<VkPresentInfoKHR>(VK_STRUCTURE_TYPE_PRESENT_INFO_KHR);
    info.waitSemaphoreCount = waitSemaphore ? 1 : 0;
    info.pWaitSemaphores = &waitSemaphore;
    info.swapchainCount = 1;
    info.pSwapchains = &swapchain;
    info.pImageIndices = &imageIndex;
    const VkResult result = vkQueuePresentKHR(vulkanGlobals.queue, &info);
    if (result == VK_ERROR_OUT_OF_DATE_KHR || result == VK_SUBOPTIMAL_KHR)
    {
        rebuild = true;
        return result;
    }
    vkCheckTrap(result);
    // Skipped by the early return above, where the pending rebuild resets the index anyway. With
    // three pairs the index runs 0, 1, 2, 0.
    semaphoreIndex = (semaphoreIndex + 1) % uint32_t(semaphores.size());
    return result;
}
