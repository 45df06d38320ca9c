// The platform side of the editor's frame, apart from the windows so that they can be built without a window.
#include "editor/editor_shell.h"
#include "editor/layout_presets.h"
#include "editor/ui_input_queue.h"
#include "editor/ui_renderer.h"

#include <backends/imgui_impl_glfw.h>
#include <imgui.h>

void uiFrame(double inputTime)
{
    uiLoadPendingLayoutPreset();
    uiRenderer.NewFrame();
    ImGui_ImplGlfw_NewFrame();
    uiInputQueue.deliver(ImGui::GetIO(), inputTime);
    ImGui::NewFrame();
    uiBuildFrame();
}
