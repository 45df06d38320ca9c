#include "editor/window_layout.h"

#include "core/log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <cstring>
#include <set>
#include <string>

namespace
{
// Five columns over the top four fifths, one row below. The Deferred column holds the seven thumbnails
// one above the other; the Renderer is the largest tile, about 16:9 at 1920 x 1080.
constexpr WindowTile kTiles[] = {
    {"Deferred", 0.0f, 0.0f, 0.11f, 0.8f},
    {"Graph Node Toolbox", 0.11f, 0.0f, 0.25f, 0.45f},
    {"Snippet Manager", 0.11f, 0.45f, 0.25f, 0.65f},
    {"ResourcesPanel", 0.11f, 0.65f, 0.25f, 0.8f},
    {"Renderer", 0.25f, 0.0f, 0.7f, 0.5f},
    {"Simple node editor", 0.25f, 0.5f, 0.7f, 0.8f},
    {"Node Configuration Editor", 0.7f, 0.0f, 0.85f, 0.5f},
    {"Event log", 0.7f, 0.5f, 0.85f, 0.8f},
    {"GPUQueries", 0.85f, 0.0f, 1.0f, 0.3f},
    {"Graph Render Passes", 0.85f, 0.3f, 1.0f, 0.5f},
    {"Shader Editor", 0.85f, 0.5f, 1.0f, 0.8f},
    {"Sequencer", 0.0f, 0.8f, 0.7f, 1.0f},
    {"Help", 0.7f, 0.8f, 1.0f, 1.0f},
};
} // namespace

std::span<const WindowTile> uiWindowTiles() { return kTiles; }

void uiPlaceWindow(const char* name)
{
    for (const WindowTile& tile : kTiles)
    {
        if (strcmp(tile.name, name) != 0)
            continue;
        // The work area as it is being built this frame, so that the main menu bar is already taken off
        // on the very first frame.
        const ImRect area = static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->GetBuildWorkRect();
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
