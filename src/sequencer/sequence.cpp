/*
 * Keeps the one timeline: which projects and animated components have rows, which frame ranges
 * those rows cover, and from that which projects are active at a frame. Rows live in two maps
 * keyed by project and by component, and `rows` is only a list of pointers into them, refilled by
 * RebuildRows for the project being shown. The methods that take a row number index that list
 * without a bounds check, so they need a RebuildRows first and numbers from the current list. The
 * free functions at the end read the project rows' ranges directly, whatever rows are listed, to
 * choose the project the editor acts on.
 */
#include "sequencer/sequence.h"

#include "core/log.h"
#include "core/project.h"
#include "graph/component_registry.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/engine_component.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"

#include <algorithm>
#include <cstdio>
#include <imgui.h>
#include <limits>

Sequence* timelineSequence = nullptr;
bool export_variables = false;
bool preview_selected_layer = false;
bool auto_keyframe_enabled = true;
int32_t timeline_frame = 0;

Sequence* sequenceGet()
{
    if (!timelineSequence)
        timelineSequence = new Sequence();
    return timelineSequence;
}

void sequenceReset()
{
    // Every SequenceRow dies with the timeline, so row pointers taken earlier are dead after this;
    // the next sequenceGet starts again with empty maps.
    delete timelineSequence;
    timelineSequence = nullptr;
    export_variables = false;
    preview_selected_layer = false;
    auto_keyframe_enabled = true;
    timeline_frame = 0;
}

FrameRange rangeInOrder(FrameRange range)
{
    return range.end < range.start ? FrameRange{range.end, range.start} : range;
}

// The range is put in order before the start is replaced: {200, 100} with start 150 becomes {150,
// 200}. A start past the end takes the end along: {100, 200} with start 250 becomes {250, 250}.
FrameRange rangeWithStart(FrameRange range, int32_t frame)
{
    const FrameRange drawn = rangeInOrder(range);
    return {frame, std::max(drawn.end, frame)};
}

// Mirror of rangeWithStart: {100, 200} with end 50 becomes {50, 50}.
FrameRange rangeWithEnd(FrameRange range, int32_t frame)
{
    const FrameRange drawn = rangeInOrder(range);
    return {std::min(drawn.start, frame), frame};
}

std::vector<Cvar*> componentAnimatedCvars(EngineComponent* component)
{
    std::vector<Cvar*> cvars;
    CvarTreeAnyOf(component->GetCvarBranch(),
                  [&](Cvar* cvar)
                  {
                      if (hasKeyframes(cvar))
                          cvars.push_back(cvar);
                      // False keeps the search going, so the walk collects from the whole branch
                      // instead of ending at the first animated cvar.
                      return false;
                  });
    return cvars;
}

namespace
{
// The keys of a project's components that a drag of its bar carries along; none without Shift.
std::vector<KeyframeTrack*> carriedTracks(const SequenceRow& row)
{
    std::vector<KeyframeTrack*> tracks;
    // The context test has to come first, because GetIO needs a current ImGui context. A
    // component's own row carries no keys, even with Shift held.
    if (!ImGui::GetCurrentContext() || !ImGui::GetIO().KeyShift || row.component)
        return tracks;
    // The dragged project's keys, whichever project's components the rows show.
    for (EngineComponent* component : row.project->components)
        for (Cvar* cvar : componentAnimatedCvars(component))
            tracks.push_back(&keyframeTrack(cvar));
    return tracks;
}
} // namespace

int32_t Sequence::DragAllowed(int32_t row, int32_t, int32_t delta)
{
    const std::vector<KeyframeTrack*> tracks = carriedTracks(*rows[row]);
    if (tracks.empty())
        return delta;
    // Both start at the opposite extreme, so the first track replaces them. Reading only front and
    // back relies on each track being non-empty, which componentAnimatedCvars filters for, and on
    // its keys being in frame order.
    int32_t first = std::numeric_limits<int32_t>::max(), last = std::numeric_limits<int32_t>::min();
    for (const KeyframeTrack* track : tracks)
    {
        first = std::min(first, track->keys.front().frame);
        last = std::max(last, track->keys.back().frame);
    }
    return keyframeShiftWithin(first, last, delta);
}

// Only keys move here; the ranges change through SetRangeStart and SetRangeEnd. One shift is
// applied to all tracks, which is what keeps the spacing between keys.
void Sequence::DragMoved(int32_t row, int32_t range, int32_t delta)
{
    // Also for a caller that did not ask first: no key is piled on another or pushed past the ends.
    const int32_t shift = DragAllowed(row, range, delta);
    for (KeyframeTrack* track : carriedTracks(*rows[row]))
        for (Keyframe& key : track->keys)
            key.frame += shift;
}

void Sequence::SetRangeStart(int32_t row, int32_t range, int32_t frame) { rows[row]->ranges[range].start = frame; }

void Sequence::SetRangeEnd(int32_t row, int32_t range, int32_t frame) { rows[row]->ranges[range].end = frame; }

const char* Sequence::RowLabel(int32_t row) const
{
    static char label[512];
    const SequenceRow* shown = rows[row];
    const std::string& name = shown->component ? shown->component->name : shown->project->name;
    // snprintf cuts a long name to fit the buffer, always leaving it terminated.
    snprintf(label, sizeof(label), "[%02d] %s", row, name.c_str());
    return label;
}

const char* Sequence::RowTypeName(int32_t type) const
{
    const ComponentTypeInfo* info = componentRegistryAt(type);
    return info ? info->typeName : "";
}

namespace
{
uint32_t rowColour(const SequenceRow* row, float value)
{
    if (!row->component)
        return ImGui::ColorConvertFloat4ToU32({0.8f, 0.6f, 0.45f, 1.0f});
    // A type the registry does not know gets kind 0, hence hue 0, rather than failing.
    const ComponentTypeInfo* info = componentRegistryAt(row->type);
    const float kind = info ? float(info->kind) : 0.0f;
    ImVec4 rgb{0, 0, 0, 1};
    ImGui::ColorConvertHSVtoRGB(kind / 10.75f, 0.4f, value, rgb.x, rgb.y, rgb.z);
    return ImGui::ColorConvertFloat4ToU32(rgb);
}
} // namespace

uint32_t Sequence::RowColor(int32_t row) const { return rowColour(rows[row], 1.0f); }

int32_t Sequence::RangeCount(int32_t row) const { return int32_t(rows[row]->ranges.size()); }

int32_t Sequence::RowDepth(int32_t row) const { return rows[row]->depth; }

// A component row's own ranges are overwritten from its project's row on each call, before `range`
// is used as an index. The project's row is therefore the one that counts, and its range count
// decides which indexes are valid.
void Sequence::GetRange(int32_t row, int32_t range, int32_t* start, int32_t* end, int32_t* type, uint32_t* colour)
{
    SequenceRow* shown = rows[row];
    if (colour)
        *colour = rowColour(shown, 0.5f);
    // A component's bars mirror its project's ranges.
    if (shown->component && shown->project)
        shown->ranges = RowForProject(shown->project).ranges;
    const FrameRange& r = shown->ranges[range];
    if (start)
        *start = r.start;
    if (end)
        *end = r.end;
    if (type)
        *type = shown->type;
}

int32_t Sequence::RowHeight(int32_t row) const
{
    const SequenceRow* shown = rows[row];
    if (!shown->component || !shown->expanded)
        return 0;
    // One strip of 15 per animated cvar, so three of them give 45; a collapsed row or a project
    // row adds nothing.
    return 15 * int32_t(componentAnimatedCvars(shown->component).size());
}

bool Sequence::ToggleExpanded(int32_t row)
{
    rows[row]->expanded = !rows[row]->expanded;
    return rows[row]->expanded;
}

SequenceRow& Sequence::RowForProject(Project* project)
{
    // A new row keeps SequenceRow's default range, so a project not seen before is active from
    // frame 0 to 300 inclusive.
    auto [it, created] = project_rows.try_emplace(project);
    if (created)
        it->second.project = project;
    return it->second;
}

// A row created here has no project yet; RebuildRows fills it in, and GetRange checks for it.
SequenceRow& Sequence::RowForComponent(EngineComponent* component)
{
    auto [it, created] = component_rows.try_emplace(component);
    if (created)
    {
        it->second.type = component->typeId;
        it->second.component = component;
    }
    return it->second;
}

void Sequence::RebuildRows(Project* project)
{
    rows.clear();
    // The component list read below follows the current project, so the shown project is made
    // current for the loop and the earlier one is put back at the end. A return added in between
    // would leave the wrong project current.
    Project* remembered = currentProject;
    projectMakeCurrent(project);
    for (Project* listed : projectList)
    {
        SequenceRow& row = RowForProject(listed);
        row.depth = 0;
        // The pointer stays good while later rows are created, since unordered_map does not move
        // its elements. Rows also outlive a rebuild, so their expanded state and the selection
        // carry over.
        rows.push_back(&row);
        if (listed != project)
            continue;
        for (EngineComponent* component : *currentComponents)
        {
            if (componentAnimatedCvars(component).empty())
                continue;
            SequenceRow& componentRow = RowForComponent(component);
            componentRow.depth = 0;
            componentRow.project = listed;
            componentRow.component = component;
            // A row the file writer made for a component without keys has no ranges and no type; the widget
            // finds a row's bars through its first range, so the row takes them from its project now.
            componentRow.type = component->typeId;
            componentRow.ranges = row.ranges;
            rows.push_back(&componentRow);
        }
    }
    projectMakeCurrent(remembered);
}

int32_t Sequence::RowIndex(const SequenceRow* row) const
{
    const auto shown = std::find(rows.begin(), rows.end(), row);
    return shown == rows.end() ? -1 : int32_t(shown - rows.begin());
}

// The component must still be alive, because its cvar branch is walked to find its selected keys.
// That happens before the row lookup, as keys may be selected for a component that has no row.
void Sequence::ForgetComponent(EngineComponent* component)
{
    std::erase_if(
        keyframe_selection, [component](const KeyframeSelection& selected)
        { return CvarTreeAnyOf(component->GetCvarBranch(), [&](Cvar* cvar) { return cvar == selected.cvar; }); });
    auto row = component_rows.find(component);
    if (row == component_rows.end())
        return;
    // The list entry and the selection point into the map's element, so both are dropped before
    // the element is erased.
    std::erase(rows, &row->second);
    if (selected_row == &row->second)
    {
        selected_row = nullptr;
        selected_range = -1;
    }
    component_rows.erase(row);
}

void sequencerForgetComponent(EngineComponent* component)
{
    if (timelineSequence)
        timelineSequence->ForgetComponent(component);
    // Tracks are removed even when no timeline exists, and after the selection that refers to
    // their cvars has been cleared.
    CvarTreeAnyOf(component->GetCvarBranch(),
                  [](Cvar* cvar)
                  {
                      keyframeRemoveTrack(cvar);
                      return false;
                  });
}

namespace Sequencer
{
SequenceRow& GetSequenceItemForProject(Sequence* sequence, Project* project)
{
    // Asked before RowForProject, which would create the row and hide that it was new.
    if (!sequence->project_rows.contains(project))
        LOG_WARN("Sequencer::GetSequenceItemForProject", __LINE__, "New project added to sequencer <%s>",
                 project->name.c_str());
    return sequence->RowForProject(project);
}
} // namespace Sequencer

std::vector<Project*> activeProjectsAt(int32_t frame)
{
    Sequence* sequence = sequenceGet();
    std::vector<Project*> active;
    for (Project* project : projectList)
    {
        const SequenceRow& row = Sequencer::GetSequenceItemForProject(sequence, project);
        // Both ends count, and a reversed range such as {300, 0} covers no frame.
        if (std::any_of(row.ranges.begin(), row.ranges.end(),
                        [frame](const FrameRange& r) { return r.start <= frame && frame <= r.end; }))
            active.push_back(project);
    }
    if (active.empty() && !projectList.empty())
        active.push_back(projectList.front());
    return active;
}

size_t mostProjectsActiveAtOnce()
{
    Sequence* sequence = sequenceGet();
    // The frames where a project becomes active (+1) and where it stops (-1), each project's ranges merged first:
    // one sweep, whatever number of ranges the file held.
    std::vector<std::pair<int64_t, int32_t>> changes;
    for (Project* project : projectList)
    {
        std::vector<FrameRange> ranges = Sequencer::GetSequenceItemForProject(sequence, project).ranges;
        std::sort(ranges.begin(), ranges.end(),
                  [](const FrameRange& a, const FrameRange& b) { return a.start < b.start; });
        for (size_t i = 0; i < ranges.size();)
        {
            // Held in 64 bits so that adding 1 cannot overflow for a range ending at the largest
            // frame. Touching ranges merge too: {0, 300} and {301, 400} become +1 at 0 and -1 at
            // 401, so one project never counts twice.
            int64_t end = ranges[i].end;
            size_t next = i + 1;
            for (; next < ranges.size() && ranges[next].start <= end + 1; ++next)
                end = std::max<int64_t>(end, ranges[next].end);
            // A reversed range that nothing extended adds no changes, matching activeProjectsAt.
            if (end >= ranges[i].start)
            {
                changes.push_back({ranges[i].start, 1});
                changes.push_back({end + 1, -1});
            }
            i = next;
        }
    }
    std::sort(changes.begin(), changes.end()); // at one frame the ends come before the starts
    // Starts at 1 when there are projects, because activeProjectsAt falls back to the first one
    // where no range covers the frame. With one project on 0 to 100 and another on 101 to 200, the
    // -1 at 101 is taken before the +1, so the result stays 1.
    size_t most = projectList.empty() ? 0 : 1, active = 0;
    for (const auto& [frame, change] : changes)
    {
        active = change > 0 ? active + 1 : active - 1;
        most = std::max(most, active);
    }
    return most;
}

namespace
{
Project* lastActiveProject()
{
    const std::vector<Project*> active = activeProjectsAt(sequenceGet()->frame_current);
    // Null only when there are no projects at all, given that fallback.
    return active.empty() ? nullptr : active.back();
}
} // namespace

Project* previewedProject()
{
    // A selected component row also counts: its project is the one previewed.
    const SequenceRow* selected = preview_selected_layer ? sequenceGet()->selected_row : nullptr;
    return selected ? selected->project : nullptr;
}

Project* uiCurrentProject()
{
    Project* previewed = previewedProject();
    return previewed ? previewed : lastActiveProject();
}
