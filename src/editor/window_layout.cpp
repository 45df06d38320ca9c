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
// tile's height), the GPU timers over the event log, and the inspector, wide enough for its longest labels beside
// half-width widgets. Middle: the snippets over the resources, then the node editor, as wide as its toolbar with a
// selection, and the Shader Editor under the inspector. Bottom: the Sequencer, as wide as its two tool rows, and the
// rest.
constexpr WindowTile kTiles[] = {
    {"Graph Node Toolbox", 0.0f, 0.0f, 0.14f, 0.44f},
    {"Renderer", 0.14f, 0.0f, 0.555f, 0.44f},
    {"GPUQueries", 0.555f, 0.0f, 0.68f, 0.22f},
    {"Event log", 0.555f, 0.22f, 0.68f, 0.44f},
    {"Node Configuration Editor", 0.68f, 0.0f, 1.0f, 0.62f},
    {"Snippet Manager", 0.0f, 0.44f, 0.11f, 0.62f},
    {"ResourcesPanel", 0.0f, 0.62f, 0.11f, 0.8f},
    {"Simple node editor", 0.11f, 0.44f, 0.68f, 0.8f},
    {"Shader Editor", 0.68f, 0.62f, 1.0f, 0.8f},
    {"Sequencer", 0.0f, 0.8f, 0.7f, 1.0f},
    {"Deferred", 0.7f, 0.8f, 0.88f, 1.0f},
    {"Graph Render Passes", 0.88f, 0.8f, 1.0f, 0.9f},
    {"Help", 0.88f, 0.9f, 1.0f, 1.0f},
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
