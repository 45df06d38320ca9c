// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "editor/window_layout.h"

#include "core/log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <vector>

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

// Over 1280 x 720 the inspector's labels need 61 % of the width, and the Sequencer 86 % of it to keep its tool bar
// on three lines and a third of the height for four rows of bars and keys below it. Top: the Renderer and the
// inspector. Middle: the toolbox, the node editor (its tool bar wraps), the snippets over the resources, the Shader
// Editor over the event log. Bottom: the Sequencer, then the G-buffer over the GPU timers.
constexpr WindowTile kCompactTiles[] = {
    {"Renderer", 0.0f, 0.0f, 0.385f, 0.4f},
    {"Node Configuration Editor", 0.385f, 0.0f, 1.0f, 0.4f},
    {"Graph Node Toolbox", 0.0f, 0.4f, 0.13f, 0.665f},
    {"Simple node editor", 0.13f, 0.4f, 0.55f, 0.665f},
    {"Snippet Manager", 0.55f, 0.4f, 0.7f, 0.5325f},
    {"ResourcesPanel", 0.55f, 0.5325f, 0.7f, 0.665f},
    {"Shader Editor", 0.7f, 0.4f, 1.0f, 0.5325f},
    {"Event log", 0.7f, 0.5325f, 1.0f, 0.665f},
    {"Sequencer", 0.0f, 0.665f, 0.86f, 1.0f},
    {"Deferred", 0.86f, 0.665f, 1.0f, 0.8325f},
    {"GPUQueries", 0.86f, 0.8325f, 1.0f, 1.0f},
};

// The work area as it is being built this frame, so that the main menu bar is already taken off on the very first
// frame.
ImRect workArea() { return static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->GetBuildWorkRect(); }

// What the saved layouts say about the main window, and what the fitting saw of it.
struct LayoutRecord
{
    ImVec2 savedSize;    // of the main window the layout last loaded was saved in; zero: not recorded
    bool loaded = false; // a layout was loaded since the last fit
    ImVec2 lastSize;     // of the main window at the last fit; zero before the first
};
LayoutRecord record;

constexpr const char* kRecordType = "MainWindow";

void recordReadInit(ImGuiContext*, ImGuiSettingsHandler*) { record.savedSize = ImVec2(0.0f, 0.0f); }

void* recordReadOpen(ImGuiContext*, ImGuiSettingsHandler*, const char* name)
{
    return strcmp(name, "Editor") == 0 ? &record : nullptr;
}

void recordReadLine(ImGuiContext*, ImGuiSettingsHandler*, void*, const char* line)
{
    int width = 0, height = 0;
    if (sscanf(line, "Size=%d,%d", &width, &height) == 2 && width > 0 && height > 0 && width <= 32767 &&
        height <= 32767)
        record.savedSize = ImVec2(float(width), float(height));
}

void recordApplyAll(ImGuiContext*, ImGuiSettingsHandler*) { record.loaded = true; }

void recordWriteAll(ImGuiContext* context, ImGuiSettingsHandler*, ImGuiTextBuffer* out)
{
    const ImVec2 size = context->IO.DisplaySize;
    out->appendf("[%s][Editor]\nSize=%d,%d\n\n", kRecordType, int(size.x), int(size.y));
}

// A window of the layout: one that exists, or the saved entry of one that has not been shown yet.
struct Placement
{
    ImGuiWindow* window;
    ImGuiWindowSettings* settings;
    ImRect rect;
};

std::vector<Placement> layoutPlacements()
{
    ImGuiContext& g = *GImGui;
    std::vector<Placement> placements;
    constexpr ImGuiWindowFlags notSaved = ImGuiWindowFlags_ChildWindow | ImGuiWindowFlags_NoSavedSettings |
                                          ImGuiWindowFlags_Popup | ImGuiWindowFlags_Tooltip;
    for (ImGuiWindow* window : g.Windows)
        if (!(window->Flags & notSaved))
            placements.push_back({window, nullptr, ImRect(window->Pos, window->Pos + window->SizeFull)});
    for (ImGuiWindowSettings* s = g.SettingsWindows.begin(); s; s = g.SettingsWindows.next_chunk(s))
        if (s->ID != 0 && !ImGui::FindWindowByID(s->ID))
        {
            const ImVec2 pos(s->Pos.x, s->Pos.y);
            placements.push_back({nullptr, s, ImRect(pos, pos + ImVec2(s->Size.x, s->Size.y))});
        }
    return placements;
}

// `savedSize`: the main window the layout was made in, or zero when unknown; the screen's origin is (0, 0).
void fitLayout(ImVec2 savedSize, const ImRect& screen, const ImRect& work)
{
    std::vector<Placement> placements = layoutPlacements();
    ImVec2 reach(0.0f, 0.0f);
    for (const Placement& p : placements)
        reach = ImMax(reach, p.rect.Max);
    // Along an axis the layout reaches past, the window it was made in ends at the farther of its recorded edge
    // and the layout's own; that edge maps onto the screen's, the work area's start stays.
    ImVec2 scale(1.0f, 1.0f);
    for (int axis = 0; axis < 2; ++axis)
        if (reach[axis] > screen.Max[axis])
            scale[axis] =
                (screen.Max[axis] - work.Min[axis]) / (std::max(savedSize[axis], reach[axis]) - work.Min[axis]);
    const ImVec2 limit = screen.GetSize();
    bool moved = false;
    for (Placement& p : placements)
    {
        // Both edges are scaled and rounded alike, so that neighbours keep touching without overlapping.
        const ImVec2 min = ImFloor(work.Min + (p.rect.Min - work.Min) * scale);
        const ImVec2 max = ImFloor(work.Min + (p.rect.Max - work.Min) * scale);
        const ImVec2 size = ImMin(max - min, limit);
        const ImVec2 pos = ImClamp(min, screen.Min, screen.Max - size);
        if (pos.x == p.rect.Min.x && pos.y == p.rect.Min.y && size.x == p.rect.GetWidth() &&
            size.y == p.rect.GetHeight())
            continue;
        moved = true;
        if (p.window)
        {
            ImGui::SetWindowPos(p.window, pos);
            ImGui::SetWindowSize(p.window, size);
        }
        else
        {
            p.settings->Pos = ImVec2ih(short(pos.x), short(pos.y));
            p.settings->Size = ImVec2ih(short(size.x), short(size.y));
        }
    }
    // "imgui.ini" then holds the fitted layout.
    if (moved)
        ImGui::MarkIniSettingsDirty();
}
} // namespace

std::span<const WindowTile> uiWindowTiles(ImVec2 display)
{
    if (display.x >= 1920.0f && display.y >= 1080.0f)
        return kTiles;
    return kCompactTiles;
}

void uiPlaceWindow(const char* name)
{
    for (const WindowTile& tile : uiWindowTiles(ImGui::GetMainViewport()->Size))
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

void uiInstallLayoutSizeRecord()
{
    record = LayoutRecord();
    ImGuiSettingsHandler handler;
    handler.TypeName = kRecordType;
    handler.TypeHash = ImHashStr(kRecordType);
    handler.ReadInitFn = recordReadInit;
    handler.ReadOpenFn = recordReadOpen;
    handler.ReadLineFn = recordReadLine;
    handler.ApplyAllFn = recordApplyAll;
    handler.WriteAllFn = recordWriteAll;
    GImGui->SettingsHandlers.push_back(handler);
}

void uiFitLayoutToWindow()
{
    const ImGuiViewport* viewport = ImGui::GetMainViewport();
    const ImVec2 size = viewport->Size;
    if (size.x <= 0.0f || size.y <= 0.0f) // minimised
        return;
    const ImRect screen(viewport->Pos, viewport->Pos + size);
    if (record.loaded)
        fitLayout(record.savedSize, screen, workArea());
    else if (record.lastSize.x > 0.0f && (size.x < record.lastSize.x || size.y < record.lastSize.y))
        fitLayout(record.lastSize, screen, workArea());
    record.loaded = false;
    record.lastSize = size;
}
