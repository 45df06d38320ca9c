#include "editor/window_layout.h"

#include "core/log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Three bands over 1920 x 1080. Top: the toolbox, the Renderer (as wide as its tool row; its 16:9 picture fills the
// tile's height) and the inspector, wide enough for the longest label of every type beside its half-width widgets.
// Middle: the snippets, the resources (both tabs named whole) and the G-buffer, then the node editor, as wide as its
// toolbar with a selection, then the Shader Editor over the GPU timers. Bottom: the Sequencer and the event log,
// wide enough for a shader's reload line.
constexpr WindowTile kTiles[] = {
    {"Graph Node Toolbox", 0.0f, 0.0f, 0.14f, 0.44f},
    {"Renderer", 0.14f, 0.0f, 0.555f, 0.44f},
    {"Node Configuration Editor", 0.555f, 0.0f, 1.0f, 0.44f},
    {"Snippet Manager", 0.0f, 0.44f, 0.15f, 0.56f},
    {"ResourcesPanel", 0.0f, 0.56f, 0.15f, 0.68f},
    {"Deferred", 0.0f, 0.68f, 0.15f, 0.8f},
    {"Simple node editor", 0.15f, 0.44f, 0.71f, 0.8f},
    {"Shader Editor", 0.71f, 0.44f, 1.0f, 0.62f},
    {"GPUQueries", 0.71f, 0.62f, 1.0f, 0.8f},
    {"Sequencer", 0.0f, 0.8f, 0.64f, 1.0f},
    {"Event log", 0.64f, 0.8f, 1.0f, 1.0f},
};

// The work area as it is being built this frame, so that the main menu bar is already taken off on the very first
// frame.
ImRect workArea() { return static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->GetBuildWorkRect(); }
} // namespace

std::span<const WindowTile> uiWindowTiles() { return kTiles; }

void uiPlaceWindow(const char* name)
{
    for (const WindowTile& tile : kTiles)
    {
        if (strcmp(tile.name, name) != 0)
            continue;
        const ImRect area = workArea();
        const ImVec2 size = area.GetSize();
        ImGui::SetNextWindowPos({area.Min.x + tile.left * size.x, area.Min.y + tile.top * size.y},
                                ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize({(tile.right - tile.left) * size.x, (tile.bottom - tile.top) * size.y},
                                 ImGuiCond_FirstUseEver);
        return;
    }
    static std::set<std::string> reported;
    if (reported.insert(name).second)
        LOG_WARN("uiPlaceWindow", __LINE__, "No tile for window <%s>", name);
}

void uiPlaceRequestedWindow(ImVec2 fraction)
{
    const ImRect area = workArea();
    const ImVec2 size = area.GetSize();
    ImGui::SetNextWindowPos(area.GetCenter(), ImGuiCond_FirstUseEver, ImVec2(0.5f, 0.5f));
    if (fraction.x > 0.0f && fraction.y > 0.0f)
        ImGui::SetNextWindowSize({fraction.x * size.x, fraction.y * size.y}, ImGuiCond_FirstUseEver);
    ImGui::SetNextWindowSizeConstraints({0.0f, 0.0f}, size);
}
