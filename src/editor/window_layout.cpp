// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "editor/window_layout.h"

#include "core/log.h"

#include <imgui.h>
#include <imgui_internal.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <optional>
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

// Over 1280 x 720 the inspector's labels need 61 % of the width, and the Sequencer 72 % of it to keep its tool bar
// on four lines and a third of the height for four rows of bars and keys below it. Top: the Renderer (its tool row
// wraps) and the inspector. Middle: the toolbox, the node editor (its tool bar wraps), the snippets over the
// G-buffer, the resources (both tabs named whole, rows of entries below them) and the Shader Editor. Bottom: the
// Sequencer, then the event log over the GPU timers.
constexpr WindowTile kCompactTiles[] = {
    {"Renderer", 0.0f, 0.0f, 0.385f, 0.34f},           {"Node Configuration Editor", 0.385f, 0.0f, 1.0f, 0.34f},
    {"Graph Node Toolbox", 0.0f, 0.34f, 0.12f, 0.62f}, {"Simple node editor", 0.12f, 0.34f, 0.43f, 0.62f},
    {"Snippet Manager", 0.43f, 0.34f, 0.56f, 0.48f},   {"Deferred", 0.43f, 0.48f, 0.56f, 0.62f},
    {"ResourcesPanel", 0.56f, 0.34f, 0.78f, 0.62f},    {"Shader Editor", 0.78f, 0.34f, 1.0f, 0.62f},
    {"Sequencer", 0.0f, 0.62f, 0.78f, 1.0f},           {"Event log", 0.78f, 0.62f, 1.0f, 0.84f},
    {"GPUQueries", 0.78f, 0.84f, 1.0f, 1.0f},
};

// The work area as it is being built this frame, so that the main menu bar is already taken off on the very first
// frame.
ImRect workArea() { return static_cast<ImGuiViewportP*>(ImGui::GetMainViewport())->GetBuildWorkRect(); }

// A window of the layout as the user arranged it, and where it is shown in the main window as it is now.
struct Arranged
{
    ImRect rect;          // in the main window the layout was made in
    ImRect shown;         // as last placed or seen
    bool settled = false; // `shown` was seen after the UI library applied its own limits
};

// A window entry of the layout last loaded as its text gives it: the UI library keeps 16-bit values, and turns a
// larger one into another number.
struct WrittenEntry
{
    bool hasPos = false, hasSize = false;
    long long pos[2] = {0, 0}, size[2] = {0, 0};
    bool beyond16Bits = false;
};

// What the saved layouts say about the main window, the arrangement, and how it is fitted.
struct LayoutRecord
{
    ImVec2 savedSize;    // of the main window the layout last loaded was saved in; zero: not recorded
    bool loaded = false; // a layout was loaded since the last fit
    std::map<ImGuiID, WrittenEntry> written;
    ImVec2 madeIn;   // the main window the arrangement was made in; zero before the first fit
    ImVec2 fittedTo; // the main window the shown layout was fitted to
    ImVec2 scale;    // of that fit
    std::map<ImGuiID, Arranged> windows;
};
LayoutRecord record;

constexpr const char* kRecordType = "MainWindow";

void recordReadInit(ImGuiContext*, ImGuiSettingsHandler*)
{
    record.savedSize = ImVec2(0.0f, 0.0f);
    record.written.clear();
}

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
    const ImVec2 size = record.madeIn.x > 0.0f ? record.madeIn : context->IO.DisplaySize;
    out->appendf("[%s][Editor]\nSize=%d,%d\n\n", kRecordType, int(size.x), int(size.y));
}

// "Pos=x,y" or "Size=x,y" read as the UI library reads it ("%i"), but without its 16-bit limit.
bool readPair(const char* line, const char* key, long long out[2])
{
    const size_t length = strlen(key);
    if (strncmp(line, key, length) != 0)
        return false;
    char* end = nullptr;
    const char* at = line + length;
    const long long x = strtoll(at, &end, 0);
    if (end == at || *end != ',')
        return false;
    at = end + 1;
    const long long y = strtoll(at, &end, 0);
    if (end == at)
        return false;
    out[0] = x;
    out[1] = y;
    return true;
}

bool fits16Bits(const long long v[2]) { return v[0] >= -32768 && v[0] <= 32767 && v[1] >= -32768 && v[1] <= 32767; }

// The UI library's own readers of window entries, which these wrap to keep the values as written.
void* (*openWindowEntry)(ImGuiContext*, ImGuiSettingsHandler*, const char*) = nullptr;
void (*readWindowLine)(ImGuiContext*, ImGuiSettingsHandler*, void*, const char*) = nullptr;

void* openWrittenEntry(ImGuiContext* context, ImGuiSettingsHandler* handler, const char* name)
{
    void* entry = openWindowEntry(context, handler, name);
    // An entry read again starts afresh, as the UI library's does.
    if (entry)
        record.written.erase(static_cast<ImGuiWindowSettings*>(entry)->ID);
    return entry;
}

void readWrittenLine(ImGuiContext* context, ImGuiSettingsHandler* handler, void* entry, const char* line)
{
    readWindowLine(context, handler, entry, line);
    WrittenEntry& written = record.written[static_cast<ImGuiWindowSettings*>(entry)->ID];
    long long pair[2];
    const bool pos = readPair(line, "Pos=", pair);
    if (!pos && !readPair(line, "Size=", pair))
        return;
    (pos ? written.hasPos : written.hasSize) = true;
    std::copy(pair, pair + 2, pos ? written.pos : written.size);
    written.beyond16Bits = written.beyond16Bits || !fits16Bits(pair);
}

// A window of the layout: one that exists, or the saved entry of one that has not been shown yet.
struct Placement
{
    ImGuiID id;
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
            placements.push_back({window->ID, window, nullptr, ImRect(window->Pos, window->Pos + window->SizeFull)});
    for (ImGuiWindowSettings* s = g.SettingsWindows.begin(); s; s = g.SettingsWindows.next_chunk(s))
        if (s->ID != 0 && !ImGui::FindWindowByID(s->ID))
        {
            const ImVec2 pos(s->Pos.x, s->Pos.y);
            placements.push_back({s->ID, nullptr, s, ImRect(pos, pos + ImVec2(s->Size.x, s->Size.y))});
        }
    return placements;
}

const char* placementName(const Placement& p) { return p.window ? p.window->Name : p.settings->GetName(); }

// Where the layout loaded puts a window, as its text says; a size that is not positive is not applied.
ImRect asWritten(const Placement& p)
{
    const auto found = record.written.find(p.id);
    if (found == record.written.end())
        return p.rect;
    const WrittenEntry& written = found->second;
    const ImVec2 pos = written.hasPos ? ImVec2(float(written.pos[0]), float(written.pos[1])) : p.rect.Min;
    const bool sized = written.hasSize && written.size[0] > 0 && written.size[1] > 0;
    return ImRect(pos, pos + (sized ? ImVec2(float(written.size[0]), float(written.size[1])) : p.rect.GetSize()));
}

bool beyond16Bits(const Placement& p)
{
    const auto found = record.written.find(p.id);
    return found != record.written.end() && found->second.beyond16Bits;
}

// A window's first-use place over a work area, in a main window of the display's size; none without a tile.
struct TilePlace
{
    ImVec2 pos, size;
};
std::optional<TilePlace> tilePlace(const char* name, ImVec2 display, const ImRect& area)
{
    for (const WindowTile& tile : uiWindowTiles(display))
        if (strcmp(tile.name, name) == 0)
        {
            const ImVec2 size = area.GetSize();
            return TilePlace{{area.Min.x + tile.left * size.x, area.Min.y + tile.top * size.y},
                             {(tile.right - tile.left) * size.x, (tile.bottom - tile.top) * size.y}};
        }
    return std::nullopt;
}

// An entry that lies wholly beyond the window the layout was made in, or is larger than it, would squeeze every
// other window when the layout is fitted. It alone goes where a first start in that window places it (clear of the
// others' first-start places), or, without such a place, to the nearest place inside that window's work area.
ImRect bringStrayInside(const Placement& p, const ImRect& rect, const ImRect& madeIn, const ImRect& work)
{
    const bool larger = rect.GetWidth() > madeIn.GetWidth() || rect.GetHeight() > madeIn.GetHeight();
    // An entry without a size is a point; one at the window's corner is inside.
    const bool beyond = rect.Max.x < madeIn.Min.x || rect.Max.y < madeIn.Min.y || rect.Min.x >= madeIn.Max.x ||
                        rect.Min.y >= madeIn.Max.y;
    if (!larger && !beyond)
        return rect;
    const ImRect area(ImMin(work.Min, madeIn.Max), madeIn.Max);
    const ImVec2 largest = ImMax(area.GetSize(), ImVec2(1.0f, 1.0f));
    ImVec2 pos, size;
    if (const std::optional<TilePlace> tile = tilePlace(placementName(p), madeIn.GetSize(), area))
    {
        // Whole pixels, as the UI library places a window at its first use.
        pos = ImFloor(tile->pos);
        size = ImClamp(ImFloor(tile->size), ImVec2(1.0f, 1.0f), largest);
    }
    else
    {
        size = ImClamp(rect.GetSize(), ImVec2(1.0f, 1.0f), largest);
        pos = ImClamp(rect.Min, area.Min, ImMax(area.Max - size, area.Min));
    }
    LOG_WARN("uiFitLayoutToWindow", __LINE__,
             "Window <%s> of the layout %s the %.0f x %.0f window the layout was made in (at %.0f,%.0f, %.0f x "
             "%.0f): brought inside it, at %.0f,%.0f, %.0f x %.0f",
             placementName(p), larger ? "is larger than" : "lies beyond", madeIn.GetWidth(), madeIn.GetHeight(),
             rect.Min.x, rect.Min.y, rect.GetWidth(), rect.GetHeight(), pos.x, pos.y, size.x, size.y);
    return ImRect(pos, pos + size);
}

bool same(const ImRect& a, const ImRect& b)
{
    return a.Min.x == b.Min.x && a.Min.y == b.Min.y && a.Max.x == b.Max.x && a.Max.y == b.Max.y;
}

ImVec2 round(ImVec2 v) { return ImFloor(v + ImVec2(0.5f, 0.5f)); }

ImVec2ih packed(ImVec2 v)
{
    return ImVec2ih(short(ImClamp(v.x, -32768.0f, 32767.0f)), short(ImClamp(v.y, -32768.0f, 32767.0f)));
}

// Back from the shown layout to the arrangement; an axis squeezed to nothing keeps what it had.
ImRect arrangedFrom(const ImRect& shown, const ImRect& previous, const ImRect& work)
{
    ImRect rect = shown;
    for (int axis = 0; axis < 2; ++axis)
        if (record.scale[axis] <= 0.0f)
        {
            rect.Min[axis] = previous.Min[axis];
            rect.Max[axis] = previous.Max[axis];
        }
        else if (record.scale[axis] != 1.0f)
        {
            rect.Min[axis] = work.Min[axis] + (shown.Min[axis] - work.Min[axis]) / record.scale[axis];
            rect.Max[axis] = work.Min[axis] + (shown.Max[axis] - work.Min[axis]) / record.scale[axis];
        }
    return rect;
}

// Along an axis the arrangement reaches past, the window it was made in ends at the farther of its own edge and
// the arrangement's; that edge maps onto the screen's, the work area's start stays. A screen that ends above the
// work area's start squeezes the axis to nothing.
void fitArrangement(const ImRect& screen, const ImRect& work, const std::vector<Placement>& placements)
{
    ImVec2 reach(0.0f, 0.0f);
    for (const auto& [id, arranged] : record.windows)
        reach = ImMax(reach, arranged.rect.Max);
    for (int axis = 0; axis < 2; ++axis)
    {
        record.scale[axis] = 1.0f;
        if (reach[axis] <= screen.Max[axis])
            continue;
        const float span = std::max(screen.Max[axis] - work.Min[axis], 0.0f);
        const float made = std::max(record.madeIn[axis], reach[axis]) - work.Min[axis];
        record.scale[axis] = made > span ? span / made : 0.0f;
    }
    // The UI library takes a size of zero as a request to fit the contents.
    const ImVec2 limit = ImMax(screen.GetSize(), ImVec2(1.0f, 1.0f));
    for (const Placement& p : placements)
    {
        Arranged& arranged = record.windows[p.id];
        // Both edges are scaled and rounded alike, so that neighbours keep touching without overlapping.
        const ImVec2 min = round(work.Min + (arranged.rect.Min - work.Min) * record.scale);
        const ImVec2 max = round(work.Min + (arranged.rect.Max - work.Min) * record.scale);
        const ImVec2 size = ImClamp(max - min, ImVec2(1.0f, 1.0f), limit);
        const ImVec2 pos = ImMax(ImMin(min, screen.Max - size), screen.Min);
        arranged.shown = ImRect(pos, pos + size);
        arranged.settled = false;
        if (p.window)
        {
            ImGui::SetWindowPos(p.window, pos);
            ImGui::SetWindowSize(p.window, size);
        }
        else
        {
            p.settings->Pos = packed(pos);
            p.settings->Size = packed(size);
        }
    }
    record.fittedTo = screen.GetSize();
}

// Saved layouts hold the arrangement, not the fitted layout: the windows' own places are swapped out while the UI
// library writes them.
void (*writeWindows)(ImGuiContext*, ImGuiSettingsHandler*, ImGuiTextBuffer*) = nullptr;

void writeArrangedWindows(ImGuiContext* context, ImGuiSettingsHandler* handler, ImGuiTextBuffer* out)
{
    // Writing adds entries for windows that have none, which may move the others in memory: a saved entry is kept by
    // its offset in the entries.
    struct Kept
    {
        ImGuiWindow* window;
        int settings;
        ImVec2 pos, size;
        ImVec2ih settingsPos, settingsSize;
    };
    ImGuiContext& g = *context;
    std::vector<Kept> kept;
    for (const Placement& p : layoutPlacements())
    {
        const auto found = record.windows.find(p.id);
        if (found == record.windows.end())
            continue;
        const ImRect& rect = found->second.rect;
        if (p.window)
        {
            kept.push_back({p.window, -1, p.window->Pos, p.window->SizeFull, {}, {}});
            p.window->Pos = rect.Min;
            p.window->SizeFull = rect.GetSize();
        }
        else
        {
            kept.push_back(
                {nullptr, g.SettingsWindows.offset_from_ptr(p.settings), {}, {}, p.settings->Pos, p.settings->Size});
            p.settings->Pos = packed(rect.Min);
            p.settings->Size = packed(rect.GetSize());
        }
    }
    writeWindows(context, handler, out);
    for (const Kept& k : kept)
        if (k.window)
        {
            k.window->Pos = k.pos;
            k.window->SizeFull = k.size;
        }
        else
        {
            ImGuiWindowSettings* settings = g.SettingsWindows.ptr_from_offset(k.settings);
            settings->Pos = k.settingsPos;
            settings->Size = k.settingsSize;
        }
}
} // namespace

std::string uiLayoutTextProblem(std::string_view text)
{
    if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
        return "it is empty";
    bool inWindow = false, pos = false, size = false, placed = false;
    // Lines as the UI library splits them.
    for (size_t start = 0; start < text.size() && !placed;)
    {
        const size_t end = std::min(text.find_first_of("\r\n", start), text.size());
        const std::string line(text.substr(start, end - start));
        start = end + 1;
        if (line.starts_with('['))
        {
            inWindow = line.starts_with("[Window][") && line.ends_with(']');
            pos = size = false;
            continue;
        }
        long long pair[2];
        pos = pos || (inWindow && readPair(line.c_str(), "Pos=", pair));
        size = size || (inWindow && readPair(line.c_str(), "Size=", pair));
        placed = pos && size;
    }
    if (!placed)
        return "it places no window";
    if (text.back() != '\n' && text.back() != '\r')
        return "it ends in the middle of a line, cut short";
    return {};
}

std::span<const WindowTile> uiWindowTiles(ImVec2 display)
{
    if (display.x >= 1920.0f && display.y >= 1080.0f)
        return kTiles;
    return kCompactTiles;
}

void uiPlaceWindow(const char* name)
{
    if (const std::optional<TilePlace> tile = tilePlace(name, ImGui::GetMainViewport()->Size, workArea()))
    {
        ImGui::SetNextWindowPos(tile->pos, ImGuiCond_FirstUseEver);
        ImGui::SetNextWindowSize(tile->size, ImGuiCond_FirstUseEver);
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
    ImGuiSettingsHandler* windows = ImGui::FindSettingsHandler("Window");
    if (windows && windows->WriteAllFn != writeArrangedWindows)
    {
        writeWindows = windows->WriteAllFn;
        windows->WriteAllFn = writeArrangedWindows;
        openWindowEntry = windows->ReadOpenFn;
        windows->ReadOpenFn = openWrittenEntry;
        readWindowLine = windows->ReadLineFn;
        windows->ReadLineFn = readWrittenLine;
    }
    if (ImGui::FindSettingsHandler(kRecordType))
        return;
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
    const ImRect work = workArea();
    const std::vector<Placement> placements = layoutPlacements();
    if (record.loaded)
    {
        // A loaded layout is the arrangement; one saved without its main window's size was made in one at least
        // as large as itself, leaving out entries beyond what the UI library can hold.
        record.windows.clear();
        ImVec2 reach = size;
        for (const Placement& p : placements)
            if (!beyond16Bits(p))
                reach = ImMax(reach, asWritten(p).Max);
        record.madeIn = record.savedSize.x > 0.0f ? record.savedSize : reach;
        const ImRect madeIn(screen.Min, screen.Min + record.madeIn);
        for (const Placement& p : placements)
        {
            const ImRect rect = bringStrayInside(p, asWritten(p), madeIn, work);
            record.windows[p.id] = {rect, rect, true};
        }
        record.written.clear();
        record.loaded = false;
        fitArrangement(screen, work, placements);
        return;
    }
    if (record.madeIn.x <= 0.0f)
    {
        record.madeIn = size;
        record.scale = ImVec2(1.0f, 1.0f);
        record.fittedTo = size;
    }
    // Windows the user moved or resized, and new ones, join the arrangement where they would have been in it.
    for (const Placement& p : placements)
    {
        if (!p.window)
            continue;
        const auto found = record.windows.find(p.id);
        if (found == record.windows.end())
            record.windows[p.id] = {arrangedFrom(p.rect, p.rect, work), p.rect, true};
        else if (!found->second.settled)
            found->second = {found->second.rect, p.rect, true};
        else if (!same(found->second.shown, p.rect))
            found->second = {arrangedFrom(p.rect, found->second.rect, work), p.rect, true};
    }
    if (size.x != record.fittedTo.x || size.y != record.fittedTo.y)
        fitArrangement(screen, work, placements);
}
