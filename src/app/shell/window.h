#pragma once
#include "engine/api/swapchain.h"

#include <cstdint>
#include <functional>
#include <string>

struct GLFWwindow;

// The one window of the program, its swapchain and the callbacks start-up installs.
struct AppWindow
{
    int32_t width = 1920;
    int32_t height = 1080;
    std::string title = "Rendering Window";
    int32_t frameIndex = 0; // frames presented so far
    GLFWwindow* window = nullptr;
    Swapchain swapchain;
    std::function<void()> onFrame;
    std::function<void(int32_t, int32_t)> onResize;
    std::function<void(int32_t button, int32_t state, int32_t x, int32_t y)> onClick;
    uint8_t lastMouseState = 0; // 4 after a press, 3 after a release
};

extern AppWindow appWindow;

struct VulkanValidation;
// GLFW window, Vulkan on it, the swapchain and the UI context; false when no window can be had. Tests pass
// a validation hook.
bool windowInit(const VulkanValidation* validation = nullptr);
// Why the last windowInit found no window (the windowing system's words); empty when it did not say.
const std::string& windowInitProblem();
