#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <vector>

// The window's swapchain: its images, a fence per image closing the last frame drawn into it, and the
// semaphore pairs that order acquire, rendering and present.
class Swapchain
{
  public:
    struct Image
    {
        VkImage image = VK_NULL_HANDLE;
        VkImageView view = VK_NULL_HANDLE;
        VkFence fence = VK_NULL_HANDLE;
    };
    struct Semaphores
    {
        VkSemaphore imageAcquired = VK_NULL_HANDLE;
        VkSemaphore renderComplete = VK_NULL_HANDLE;
    };

    // (Re)creates the swapchain and its per-image objects for a framebuffer size.
    void Create(uint32_t width, uint32_t height);
    // Acquires the next image with the current semaphore pair; out of date or suboptimal sets rebuild.
    VkResult Acquire();
    void WaitAndResetFence();
    // Presents the acquired image after waitSemaphore (may be null); advances the semaphore index.
    VkResult Present(VkSemaphore waitSemaphore);
    Semaphores& CurrentSemaphores() { return semaphores[semaphoreIndex]; }
    Image& CurrentImage() { return images[imageIndex]; }

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    VkSurfaceFormatKHR surfaceFormat{};
    VkPresentModeKHR presentMode = VK_PRESENT_MODE_FIFO_KHR;
    VkSwapchainKHR swapchain = VK_NULL_HANDLE;
    VkImageUsageFlags usage = 0;
    VkExtent2D extent{};
    uint32_t minImageCount = 2;
    std::vector<Image> images;
    std::vector<Semaphores> semaphores;
    uint32_t imageIndex = 0;
    uint32_t semaphoreIndex = 0;
    VkClearColorValue clearColour{{0.45f, 0.55f, 0.6f, 1.0f}};
    bool rebuild = false;

  private:
    void DestroyImages();
};

// Checks presentation support (exit -1 without it), picks the surface format and present mode, and creates
// the swapchain. With noVsync the present mode is IMMEDIATE when offered.
void swapchainSetup(Swapchain& swapchain, VkSurfaceKHR surface, uint32_t width, uint32_t height, bool noVsync);
// The first of the preferred formats the surface offers, else its first format.
VkSurfaceFormatKHR swapchainChooseFormat(const std::vector<VkSurfaceFormatKHR>& offered);
