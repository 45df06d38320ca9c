/*
 * Opens the program's window, brings up Vulkan and a swapchain on it, then starts the UI. The
 * order is fixed: the window system names the instance extensions, the instance makes the surface,
 * and the surface carries the swapchain. In the editor, mouse, key and character events go with
 * their times into uiInputQueue; the other modes hook only mouse buttons and file drops here. The
 * callbacks share appWindow, whose window pointer also decides where an error text goes.
 */
#include "app/shell/window.h"

#include "app/cmdline.h"
#include "app/shell/input_event_times.h"
#include "app/shell/window_keys.h"
#include "app/startup.h"
#include "editor/editor_shell.h"
#include "editor/ui_input_queue.h"
#include "editor/ui_renderer.h"
#include "engine/api/vulkan_init.h"
#include "system/vulkan/vulkan_startup.h"

#define GLFW_INCLUDE_VULKAN
#include <GLFW/glfw3.h>
#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

#include <cfloat>
#include <cstdio>

// Size and title are read when windowInit creates the window, so changes meant for it must be made
// before that call.
AppWindow appWindow;

namespace
{
// Holds only the latest error: each new one before the window exists overwrites the last.
std::string windowProblem;

// Until there is a window, the error is why there is none, said in the one line of its caller.
void onGlfwError(int error, const char* description)
{
    if (appWindow.window)
        fprintf(stderr, "Glfw Error %d: %s\n", error, description);
    else
        windowProblem = "Glfw Error " + std::to_string(error) + ": " + description;
}

void onMouseButton(GLFWwindow* window, int button, int action, int)
{
    // Queued ahead of the early returns below, so the UI gets the press and release of each
    // button, including those the click handler ignores.
    if (startupOptions.mode == AppMode::Editor)
        uiInputQueue.mouseButton(inputButtonTime(), button, action == GLFW_PRESS);
    // This callback is installed before the UI context exists, and GetIO may not be called without
    // one.
    if (ImGui::GetCurrentContext() && ImGui::GetIO().WantCaptureMouse)
        return;
    if (button != GLFW_MOUSE_BUTTON_LEFT && button != GLFW_MOUSE_BUTTON_RIGHT)
        return;
    appWindow.lastMouseState = action == GLFW_PRESS ? 4 : 3;
    if (!appWindow.onClick)
        return;
    double x = 0.0, y = 0.0;
    glfwGetCursorPos(window, &x, &y);
    // The position is cut to whole numbers: a right release at 640.7, 360.2 arrives as button 2,
    // state 3, x 640, y 360.
    appWindow.onClick(button == GLFW_MOUSE_BUTTON_LEFT ? 0 : 2, appWindow.lastMouseState, int32_t(x), int32_t(y));
}

// GLFW's path strings are valid only until this callback returns, so the list has to hold copies.
// Paths are appended to those still waiting there.
void onFileDrop(GLFWwindow*, int count, const char** paths)
{
    for (int i = 0; i < count; ++i)
        uiDroppedFiles.emplace_back(paths[i]);
}

// The editor's input goes through its queue, so that a slow frame loses none of it.
void onCharacter(GLFWwindow*, unsigned int codepoint) { uiInputQueue.character(inputEventTime(), codepoint); }

void onCursorPosition(GLFWwindow*, double x, double y)
{
    uiInputQueue.mouseMove(inputEventTime(), ImVec2(float(x), float(y)));
}

void onCursorEnter(GLFWwindow* window, int entered)
{
    double x = 0.0, y = 0.0;
    if (entered)
        glfwGetCursorPos(window, &x, &y);
    // The lowest float in both axes is the UI library's sign for no mouse, so nothing stays
    // hovered once the cursor has left.
    uiInputQueue.mouseMove(inputEventTime(), entered ? ImVec2(float(x), float(y)) : ImVec2(-FLT_MAX, -FLT_MAX));
}

void onScroll(GLFWwindow*, double x, double y) { uiInputQueue.mouseWheel(inputEventTime(), float(x), float(y)); }

void onKey(GLFWwindow*, int glfwKey, int scancode, int action, int)
{
    const int key = windowKey(glfwKey, scancode);
    // A repeat needs its own branch: in the other one it would not equal GLFW_PRESS and a held key
    // would be queued as released.
    if (action == GLFW_REPEAT)
        uiInputQueue.keyRepeat(inputEventTime(), key);
    else
        uiInputQueue.key(inputEventTime(), key, action == GLFW_PRESS);
}
} // namespace

// Refers to the stored text itself, which the next windowInit clears; copy it to keep it longer.
const std::string& windowInitProblem() { return windowProblem; }

bool windowInit(const VulkanValidation* validation)
{
    windowProblem.clear();
    // GLFW allows this before glfwInit, and it must come first for a failing glfwInit to leave its
    // reason.
    glfwSetErrorCallback(onGlfwError);
    if (!glfwInit())
        return false;
    // Without this GLFW would create an OpenGL context for the window, and a Vulkan surface cannot
    // be made on such a window.
    glfwWindowHint(GLFW_CLIENT_API, GLFW_NO_API);

    const bool editor = startupOptions.mode == AppMode::Editor;
    GLFWwindow* window = nullptr;
    if (editor || cmdArgPresent("-win"))
    {
        window = glfwCreateWindow(appWindow.width, appWindow.height, appWindow.title.c_str(), nullptr, nullptr);
        if (window && !editor)
            glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
        // Only a windowed start can be moved: -left 100 puts its content area at 100, 30.
        if (window && cmdArgPresent("-left"))
            glfwSetWindowPos(window, cmdArgInt("-left"), 30);
    }
    else
    {
        window = glfwCreateWindow(appWindow.width, appWindow.height, appWindow.title.c_str(), glfwGetPrimaryMonitor(),
                                  nullptr);
        if (window)
            glfwSetInputMode(window, GLFW_CURSOR, GLFW_CURSOR_DISABLED);
    }
    if (!window)
    {
        // Undoes glfwInit; the reason stays in windowProblem for the caller to print.
        glfwTerminate();
        return false;
    }
    // From here on onGlfwError prints to stderr instead of storing the text.
    appWindow.window = window;

    // ESC is read once per frame; a press released within one slow frame still counts.
    glfwSetInputMode(window, GLFW_STICKY_KEYS, GLFW_TRUE);
    glfwSetMouseButtonCallback(window, onMouseButton);
    glfwSetDropCallback(window, onFileDrop);
    if (editor)
    {
        glfwSetCharCallback(window, onCharacter);
        glfwSetCursorPosCallback(window, onCursorPosition);
        glfwSetCursorEnterCallback(window, onCursorEnter);
        glfwSetScrollCallback(window, onScroll);
        glfwSetKeyCallback(window, onKey);
        glfwSetWindowFocusCallback(window, ImGui_ImplGlfw_WindowFocusCallback);
    }

    if (!glfwVulkanSupported())
    {
        printf("GLFW: Vulkan Not Supported\n");
        return false;
    }
    uint32_t count = 0;
    // The array belongs to GLFW and must not be freed here; the vector holds its own list of the
    // pointers.
    const char** required = glfwGetRequiredInstanceExtensions(&count);
    vulkanInit(std::vector<const char*>(required, required + count), validation);

    VkSurfaceKHR surface = VK_NULL_HANDLE;
    vkCheckAbort(glfwCreateWindowSurface(vulkanGlobals.instance, window, nullptr, &surface));
    int width = 0, height = 0;
    // The swapchain needs pixels, not window units: on a display scaled by 2, a 1920 by 1080
    // window can have a 3840 by 2160 framebuffer.
    glfwGetFramebufferSize(window, &width, &height);
    swapchainSetup(appWindow.swapchain, surface, uint32_t(width), uint32_t(height), cmdArgPresent("-novsync"));

    // No docking and no extra viewports: the UI library here is the plain release.
    ImGui::CreateContext();
    ImGui::StyleColorsDark();
    // The back end's own callbacks would hand each event to the UI at once; ours queue them.
    ImGui_ImplGlfw_InitForVulkan(window, false);
    uiSetup();
    uiRenderer.Init();
    return true;
}
