// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "core/project.h"
#include "graph/component_status.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#define GLFW_INCLUDE_NONE
#include <GLFW/glfw3.h> // the UI library has no named key for the right bracket
#include <algorithm>
#include <climits>
#include <cmath>
#include <imgui.h>
#include <imgui_internal.h>
#include <limits>
#include <unordered_map>
#include <unordered_set>

namespace
{
constexpr float lineHeight = 14.0f;

// A key mark was clicked while this frame's rows were drawn.
bool keyClicked = false;

bool inSelection(const std::vector<KeyframeSelection>& selection, const Cvar* cvar, int32_t frame)
{
    return std::any_of(selection.begin(), selection.end(),
                       [&](const KeyframeSelection& entry) { return entry.cvar == cvar && entry.frame == frame; });
}

Keyframe* keyOnFrame(Cvar* cvar, int32_t frame)
{
    KeyframeTrack* track = keyframeFindTrack(cvar);
    if (!track)
        return nullptr;
    auto key =
        std::find_if(track->keys.begin(), track->keys.end(), [frame](const Keyframe& k) { return k.frame == frame; });
    return key == track->keys.end() ? nullptr : &*key;
}

// Entries left behind when a project drag shifted their keys have nothing to move; no key lags behind yet.
void startKeyDrag(Sequence& sequence)
{
    sequence.dragging_keys = true;
    std::erase_if(sequence.keyframe_selection,
                  [](const KeyframeSelection& entry) { return !keyOnFrame(entry.cvar, entry.frame); });
    for (KeyframeSelection& entry : sequence.keyframe_selection)
        entry.behind = 0;
}

bool clickedIn(const ImRect& rect, bool hovered)
{
    return hovered && ImGui::IsMouseClicked(0) && rect.Contains(ImGui::GetIO().MousePos);
}

void setSelected(EngineComponent* component, bool selected)
{
    if (component->selected == selected)
        return;
    component->selected = selected;
    announceComponentSelection(component);
}

// The box left of the cvar lines: shows and edits whether the component is selected in the graph.
void componentSelectionBox(EngineComponent* component, ImDrawList* drawList, const ImRect& legendClip, bool hovered)
{
    const ImRect box(legendClip.Min + ImVec2(10, 0), legendClip.Min + ImVec2(31, 13));
    if (component->shownInConfigEditor)
        drawList->AddRectFilled(box.Min, box.Max, 0x96FFC8C8);
    else if (component->selected)
        drawList->AddRectFilled(box.Min, box.Max, 0x96C8FFC8);
    else
        drawList->AddRect(box.Min, box.Max, 0xC8FFFFFF);
    if (!clickedIn(box, hovered))
        return;
    const ImGuiIO& io = ImGui::GetIO();
    if (io.KeyShift)
        setSelected(component, true);
    else if (io.KeyCtrl)
        setSelected(component, !component->selected);
    else
    {
        for (EngineComponent* other : *currentComponents)
            if (other != component)
                setSelected(other, false);
        setSelected(component, true);
    }
}

struct CvarLine
{
    ImDrawList* drawList;
    ImRect area; // the legend or the content rectangle of the row
    int32_t index;
    bool hovered;

    float top() const { return area.Min.y + lineHeight * float(index); }
};

void toggleBox(const CvarLine& line, const ImRect& box, bool& flag, const char* on, const char* off)
{
    if (line.hovered && box.Contains(ImGui::GetIO().MousePos))
        ImGui::SetTooltip("%s", flag ? on : off);
    if (clickedIn(box, line.hovered))
        flag = !flag;
}

// Name, evaluation, interpolation and rotation toggles and the value of one animated cvar.
void cvarKeyframeMenu(const CvarLine& line, Cvar* cvar)
{
    KeyframeTrack& track = keyframeTrack(cvar);
    const float top = line.top();
    const ImU32 textColour = track.highlighted ? 0xFFFFFFFF : 0x80FFFFFF;
    const ImVec2 nameSize = ImGui::CalcTextSize(cvar->name.c_str());
    const ImVec2 namePos(line.area.Max.x - 120 - nameSize.x, top);
    line.drawList->AddText(namePos, textColour, cvar->name.c_str());
    if (clickedIn(ImRect(namePos.x, top, line.area.Max.x, top + lineHeight), line.hovered))
        track.highlighted = !track.highlighted;

    ImRect box(namePos.x + nameSize.x + 10, top + 2, namePos.x + nameSize.x + 20, top + 12);
    if (track.active)
        line.drawList->AddRectFilled(box.Min, box.Max, 0xFFFFFFFF);
    else
        line.drawList->AddRect(box.Min, box.Max, 0xFFFFFFFF);
    toggleBox(line, box, track.active, "Value Evaluation: Enabled", "Value Evaluation: Disabled");

    box.TranslateX(15);
    // Linear wins over the spline in the evaluation, also when a file sets both: the box shows what is drawn.
    const bool spline = track.interpolated && !track.linear;
    if (spline)
        line.drawList->AddRectFilled(box.Min, box.Max, 0xFF00FF00);
    else if (track.linear)
        line.drawList->AddRectFilled(box.Min, box.Max, 0xFF0000FF);
    else
        line.drawList->AddRect(box.Min, box.Max, 0xFFFFFFFF);
    if (line.hovered && box.Contains(ImGui::GetIO().MousePos))
        ImGui::SetTooltip("%s", spline         ? "Interpolation: Spline"
                                : track.linear ? "Interpolation: Linear"
                                               : "Interpolation: None");
    if (clickedIn(box, line.hovered))
    {
        // None, Spline, Linear, None.
        track.interpolated = !spline && !track.linear;
        track.linear = spline;
    }

    if (cvar->name == "rotation" || cvar->name == "Rotation")
    {
        box.TranslateX(15);
        line.drawList->PathArcTo(box.GetCenter(), track.spherical ? 5.0f : 4.5f, 0.0f, 5.4977875f, 7);
        if (track.spherical)
            line.drawList->PathFillConvex(0xFF00FF00);
        else
            line.drawList->PathStroke(0xFF00FF00, 0, 1.0f);
        toggleBox(line, box, track.spherical, "Spherical: Enabled", "Spherical: Disabled");
    }

    char value[64] = "";
    if (cvar->type == CvarType::Float)
        snprintf(value, sizeof(value), "[%.3f]", cvar->value.x);
    else if (cvar->type == CvarType::Bool)
        snprintf(value, sizeof(value), "[%s]", cvar->value.x > 0.5f ? "On" : "Off");
    if (value[0])
        line.drawList->AddText(ImVec2(box.Min.x + 15, top), textColour, value);
}

// Where the marks of a row's keys go; only keys whose marks can reach the clip rectangle are drawn, so that long
// tracks cost little beyond their visible frames.
struct KeyPlacement
{
    KeyPlacement(const Sequence& sequence, const ImRect& content, const ImDrawList* drawList)
        : left(content.Min.x), frameMin(sequence.FrameMin()),
          scale(content.GetWidth() / float(sequence.FrameMax() - sequence.FrameMin()))
    {
        // A mark spans x - 2 to x + 6 with its click area.
        first = frameAt(drawList->GetClipRectMin().x - 6, floor);
        last = frameAt(drawList->GetClipRectMax().x + 2, ceil);
    }
    float x(int32_t frame) const { return left + scale * float(frame - frameMin); }

    float left;
    int32_t frameMin;
    float scale;
    int32_t first = 0;
    int32_t last = 0;

  private:
    int32_t frameAt(float x, double (*round)(double)) const
    {
        const double frame = round(double(x - left) / double(scale)) + frameMin;
        return int32_t(std::clamp(frame, double(INT32_MIN), double(INT32_MAX)));
    }
};

void clickKey(Sequence& sequence, Cvar* cvar, int32_t frame)
{
    const ImGuiIO& io = ImGui::GetIO();
    keyClicked = true;
    sequence.clear_selection_pending = false;
    std::vector<KeyframeSelection>& selection = sequence.keyframe_selection;
    if (!io.KeyCtrl && !io.KeyShift)
        selection.clear();
    if (!io.KeyShift)
    {
        auto entry = std::find_if(selection.begin(), selection.end(),
                                  [&](const KeyframeSelection& e) { return e.cvar == cvar && e.frame == frame; });
        if (entry != selection.end())
            selection.erase(entry);
        else
            selection.push_back({cvar, frame});
    }
    sequence.drag_mouse = {io.MousePos.x, io.MousePos.y};
    if (!io.KeyCtrl)
        startKeyDrag(sequence);
}

// The key marks of one animated cvar; a click selects, toggles or grabs keys.
void drawCvarKeyframes(Sequence& sequence, const CvarLine& line, Cvar* cvar)
{
    const KeyframeTrack* track = keyframeFindTrack(cvar);
    const float top = line.top();
    const ImVec2 mouse = ImGui::GetIO().MousePos;
    const bool click = line.hovered && ImGui::IsMouseClicked(0) && mouse.y >= top && mouse.y < top + lineHeight;
    if (top + lineHeight < line.drawList->GetClipRectMin().y || top > line.drawList->GetClipRectMax().y)
        return;
    const KeyPlacement placement(sequence, line.area, line.drawList);
    int32_t clickedFrame = -1;
    bool hit = false;
    keyframesBetween(*track, placement.first, placement.last,
                     [&](const Keyframe& key)
                     {
                         const float x = placement.x(key.frame);
                         const bool selected = inSelection(sequence.keyframe_selection, cvar, key.frame);
                         line.drawList->AddLine(ImVec2(x, top), ImVec2(x, top + lineHeight),
                                                selected ? 0xFF64C8FF : 0xC8000000, 4);
                         if (click && !hit && mouse.x >= x - 2 && mouse.x < x + 6)
                         {
                             hit = true;
                             clickedFrame = key.frame;
                         }
                     });
    if (hit)
        clickKey(sequence, cvar, clickedFrame);
}

// Ticks of one cvar's keys inside the bars of a collapsed row.
void drawKeyframeTicks(const Sequence& sequence, const SequenceRow& row, ImDrawList* drawList, const ImRect& content,
                       const Cvar* cvar)
{
    if (content.Max.y < drawList->GetClipRectMin().y || content.Min.y > drawList->GetClipRectMax().y)
        return;
    const KeyPlacement placement(sequence, content, drawList);
    keyframesBetween(
        *keyframeFindTrack(cvar), placement.first, placement.last,
        [&](const Keyframe& key)
        {
            if (std::any_of(row.ranges.begin(), row.ranges.end(),
                            [&](const FrameRange& r) { return r.start <= key.frame && key.frame <= r.end; }))
            {
                const float x = placement.x(key.frame);
                drawList->AddLine(ImVec2(x, content.Min.y + 6), ImVec2(x, content.Max.y - 4), 0xAA000000, 4);
            }
        });
}

void deleteSelectedKeys(std::vector<KeyframeSelection>& selection)
{
    for (const KeyframeSelection& entry : selection)
        if (KeyframeTrack* track = keyframeFindTrack(entry.cvar))
        {
            auto key = std::find_if(track->keys.begin(), track->keys.end(),
                                    [&](const Keyframe& k) { return k.frame == entry.frame; });
            if (key != track->keys.end())
                track->keys.erase(key);
        }
    selection.clear();
}

// Moves the selected keys of one track together by delta frames. A key whose frame would be taken by a key that
// does not move stays and lags behind, to catch up at the next free frame: the drag passes other keys at any speed
// and no key is lost. The moved keys then take their places in frame order, so that the editor evaluates the track
// as the saved file, the player and the recorder do; the selection names keys by frame and stays with them.
void moveTrackKeys(Cvar* cvar, const std::vector<KeyframeSelection*>& entries, int32_t delta)
{
    KeyframeTrack& track = keyframeTrack(cvar);
    std::vector<Keyframe*> keys;
    std::unordered_set<const Keyframe*> moving;
    std::unordered_map<int32_t, size_t> wanting; // target frame -> entry
    for (size_t i = 0; i < entries.size(); ++i)
    {
        keys.push_back(keyOnFrame(cvar, entries[i]->frame));
        moving.insert(keys.back());
        wanting[entries[i]->frame + entries[i]->behind + delta] = i;
    }
    std::vector<size_t> held;
    for (const Keyframe& key : track.keys)
        if (!moving.contains(&key))
            if (const auto w = wanting.find(key.frame); w != wanting.end())
                held.push_back(w->second);
    // A key that stays keeps its frame taken in turn.
    std::vector<bool> stays(entries.size(), false);
    while (!held.empty())
    {
        const size_t i = held.back();
        held.pop_back();
        if (stays[i])
            continue;
        stays[i] = true;
        if (const auto w = wanting.find(entries[i]->frame); w != wanting.end())
            held.push_back(w->second);
    }
    for (size_t i = 0; i < entries.size(); ++i)
    {
        KeyframeSelection& entry = *entries[i];
        if (stays[i])
        {
            entry.behind += delta;
            continue;
        }
        entry.frame += entry.behind + delta;
        entry.behind = 0;
        keys[i]->frame = entry.frame;
    }
    keyframeSortTrack(track);
}

// Moves the selected keys with the mouse.
void dragSelectedKeys(Sequence& sequence, const ImRect& content, bool hovered)
{
    if (!hovered)
        return;
    const ImGuiIO& io = ImGui::GetIO();
    if (!sequence.dragging_keys)
    {
        const ImVec2 moved = ImGui::GetMouseDragDelta(0, 0.0f);
        if (!keyClicked || !io.MouseDown[0] || moved.x * moved.x + moved.y * moved.y < 0.01f)
            return;
        startKeyDrag(sequence);
    }
    if (sequence.keyframe_selection.empty() || fabsf(io.MousePos.x - sequence.drag_mouse.first) <= 2.0f)
        return;
    auto frameAt = [&](float x)
    { return int32_t((x - content.Min.x) / content.GetWidth() * float(sequence.frame_end)); };
    const int32_t delta = frameAt(io.MousePos.x) - frameAt(sequence.drag_mouse.first);
    if (delta == 0)
        return;
    std::vector<std::pair<Cvar*, std::vector<KeyframeSelection*>>> tracks;
    int64_t first = std::numeric_limits<int32_t>::max(), last = std::numeric_limits<int32_t>::min();
    for (KeyframeSelection& entry : sequence.keyframe_selection)
    {
        if (!keyOnFrame(entry.cvar, entry.frame))
            continue;
        auto track = std::find_if(tracks.begin(), tracks.end(), [&](const auto& t) { return t.first == entry.cvar; });
        if (track == tracks.end())
            track = tracks.insert(tracks.end(), {entry.cvar, {}});
        track->second.push_back(&entry);
        first = std::min(first, int64_t(entry.frame) + entry.behind);
        last = std::max(last, int64_t(entry.frame) + entry.behind);
    }
    // The selection stops where its first or last key meets an end of the frames, its spacing kept.
    const int32_t shift = keyframeShiftWithin(int32_t(first), int32_t(last), delta);
    if (shift == 0)
        return;
    for (const auto& [cvar, entries] : tracks)
        moveTrackKeys(cvar, entries, shift);
    sequence.drag_mouse = {io.MousePos.x, io.MousePos.y};
}
} // namespace

void Sequence::HandleInput(ImDrawList*, const ImRect&, bool hovered)
{
    const ImGuiIO& io = ImGui::GetIO();
    // Only clicks on the timeline: a click on a tool bar button must not drop the keys it acts on.
    if (hovered && ImGui::IsMouseClicked(0) && !io.KeyCtrl && !io.KeyShift)
        clear_selection_pending = true;
    if (!ImGui::IsKeyPressed(GLFW_KEY_RIGHT_BRACKET, true))
        return;
    keyframe_selection.clear();
    for (EngineComponent* component : *currentComponents)
        for (Cvar* cvar : componentAnimatedCvars(component))
            for (const Keyframe& key : keyframeFindTrack(cvar)->keys)
                if (key.frame >= timeline_frame)
                    keyframe_selection.push_back({cvar, key.frame});
    clear_selection_pending = false;
}

void Sequence::DrawRowDetails(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& legend,
                              const ImRect& contentClip, const ImRect& legendClip, bool hovered)
{
    EngineComponent* component = rows[row]->component;
    if (!component)
        return;
    const std::vector<Cvar*> cvars = componentAnimatedCvars(component);

    drawList->PushClipRect(legendClip.Min, legendClip.Max, true);
    componentSelectionBox(component, drawList, legendClip, hovered);
    for (size_t i = 0; i < cvars.size(); ++i)
        cvarKeyframeMenu({drawList, legend, int32_t(i), hovered}, cvars[i]);
    drawList->PopClipRect();

    drawList->PushClipRect(contentClip.Min, contentClip.Max, true);
    keyClicked = false;
    if (!ImGui::IsMouseDown(0))
        dragging_keys = false;
    if (FrameMax() > FrameMin())
        for (size_t i = 0; i < cvars.size(); ++i)
            drawCvarKeyframes(*this, {drawList, content, int32_t(i), hovered}, cvars[i]);
    drawList->PopClipRect();

    if (hovered && content.Contains(ImGui::GetIO().MousePos) &&
        ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_Delete), true))
        deleteSelectedKeys(keyframe_selection);
    if (FrameMax() > FrameMin())
        dragSelectedKeys(*this, content, hovered);
}

void Sequence::DrawRangeKeyframes(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& clip)
{
    const SequenceRow& shown = *rows[row];
    if (!shown.component || FrameMax() <= FrameMin())
        return;
    drawList->PushClipRect(clip.Min, clip.Max, true);
    for (const Cvar* cvar : componentAnimatedCvars(shown.component))
        drawKeyframeTicks(*this, shown, drawList, content, cvar);
    drawList->PopClipRect();
}

void Sequence::ClearSelection(ImDrawList*, const ImRect&, bool)
{
    if (clear_selection_pending)
        keyframe_selection.clear();
}
