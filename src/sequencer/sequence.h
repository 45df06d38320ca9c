#pragma once
#include "sequencer/sequence_interface.h"

#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

class EngineComponent;
class Project;
struct Cvar;

struct FrameRange
{
    int32_t start;
    int32_t end; // inclusive
};

// The range as the timeline draws it, from its earlier frame to its later one: a file may hold it reversed.
FrameRange rangeInOrder(FrameRange range);
// One end of a range set from the editor, on the range as drawn: an end set past the other one takes that one
// along, so that the range stays in order and runs from the frame set.
FrameRange rangeWithStart(FrameRange range, int32_t frame);
FrameRange rangeWithEnd(FrameRange range, int32_t frame);

// One timeline row: a project, or an animated component of the shown project.
struct SequenceRow
{
    int32_t type = 0; // component type id; 0 for a project row
    std::vector<FrameRange> ranges{{0, 300}};
    bool expanded = true;
    int32_t depth = 0;
    EngineComponent* component = nullptr;
    Project* project = nullptr;
};

struct KeyframeSelection
{
    Cvar* cvar;
    int32_t frame;
    // How many frames the key lags behind the drag under way, held back by a key that does not move.
    int32_t behind = 0;
};

// A component entry of a project's "sequencer.json" that no loaded component took, kept as read: its JSON text
// and the uuid of the loaded component whose entry came before it in the file (none at the file's start).
struct KeptTimelineEntry
{
    std::string text;
    std::optional<uint64_t> after;
};

// The timeline: its settings, one row per project and one per animated component of the shown project.
class Sequence : public ImSequencer::SequenceInterface
{
  public:
    int32_t FrameMin() const override { return 0; }
    int32_t FrameMax() const override { return frame_end; }
    int32_t RowCount() const override { return int32_t(rows.size()); }
    void DragBegin(int32_t, int32_t) override {}
    // Shift-dragging a project range carries every key of that project's components along, their spacing kept: the
    // drag stops where the first or the last key meets the end of the frames a key can have.
    int32_t DragAllowed(int32_t row, int32_t range, int32_t delta) override;
    void DragMoved(int32_t row, int32_t range, int32_t delta) override;
    void SetRangeStart(int32_t row, int32_t range, int32_t frame) override;
    void SetRangeEnd(int32_t row, int32_t range, int32_t frame) override;
    void DragEnd() override {}
    int32_t RowTypeCount() const override { return 9; }
    const char* RowTypeName(int32_t type) const override;
    // The shared buffer is overwritten by the next call.
    const char* RowLabel(int32_t row) const override;
    int32_t RangeCount(int32_t row) const override;
    int32_t RowDepth(int32_t row) const override;
    // Packed RGBA of the row's bar.
    uint32_t RowColor(int32_t row) const override;
    // Fills the outputs that are not null; a component row's bars are drawn at half brightness.
    void GetRange(int32_t row, int32_t range, int32_t* start, int32_t* end, int32_t* type, uint32_t* colour) override;
    int32_t RowHeight(int32_t row) const override;
    bool ToggleExpanded(int32_t row) override;

    // Keyframe selection and editing inside the rows.
    void HandleInput(ImDrawList* drawList, const ImRect& rect, bool hovered) override;
    void DrawRowDetails(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& legend,
                        const ImRect& contentClip, const ImRect& legendClip, bool hovered) override;
    void DrawRangeKeyframes(int32_t row, ImDrawList* drawList, const ImRect& content, const ImRect& clip) override;
    void ClearSelection(ImDrawList* drawList, const ImRect& rect, bool hovered) override;

    SequenceRow& RowForProject(Project* project);
    SequenceRow& RowForComponent(EngineComponent* component);
    void RebuildRows(Project* project);
    // The place of the row in `rows`; -1 when it is not shown.
    int32_t RowIndex(const SequenceRow* row) const;
    void SetCurrentFrame(int32_t frame);
    // Drops the row and the selected keys of a component that is going away.
    void ForgetComponent(EngineComponent* component);

    int32_t frame_end = 300;
    int32_t frames_per_second = 100;
    std::vector<SequenceRow*> rows;
    // Node-based: rows are never removed while pointers into them are held, so they must not move.
    std::unordered_map<EngineComponent*, SequenceRow> component_rows;
    std::unordered_map<Project*, SequenceRow> project_rows;
    // Per project: what its file held for components this run did not load, written back in their places.
    std::unordered_map<const Project*, std::vector<KeptTimelineEntry>> kept_entries;
    // Per project: its file's "global" settings and "projects" rows as read (JSON texts), absent when the file had
    // none. The timeline is one, and another project's load changes it: a save writes back what each file held,
    // except what this session's user edited.
    std::unordered_map<const Project*, std::string> read_settings;
    std::unordered_map<const Project*, std::string> read_rows;
    // The current frame as the session began, once its start is recorded.
    std::optional<int32_t> start_frame;
    // The settings (by their keys in the file) and the project rows the user edited in this session: each goes into
    // every project's file.
    std::unordered_set<std::string> edited_settings;
    std::unordered_set<const Project*> edited_rows;
    // The settings and the project rows as the editor last looked; what differs at its next look is an edit.
    std::vector<std::pair<std::string, std::string>> watched_settings;
    std::vector<std::pair<Project*, std::vector<FrameRange>>> watched_rows;
    // Projects whose file listed their components: a component without keys that the list left out stays out.
    std::unordered_set<const Project*> listed_projects;
    std::vector<KeyframeSelection> keyframe_selection;
    std::pair<float, float> drag_mouse{0.0f, 0.0f};
    bool dragging_keys = false;
    bool clear_selection_pending = false;
    // The selected row itself (a project's, or a shown component's), never its place in `rows`: it stays selected
    // whatever rows are shown next. The range is an index into its project's ranges.
    SequenceRow* selected_row = nullptr;
    int32_t selected_range = -1;
    int32_t frame_current = 0;
    int32_t view_frame_start = 0;
    float view_frame_range = 0.3f;
    // The zoom the widget drew with in the last frame. It holds a stored zoom within its limits for its drawing,
    // which is not the user's edit; only a later change is.
    std::optional<float> drawn_zoom;
    int32_t loop_start = 0;
    int32_t loop_end = 0;
    bool expanded = true;
    bool export_time_to_global = false;
    bool loop_enabled = false;
};

// Created on first need, kept for the run.
Sequence* sequenceGet();
// Drops the timeline and its settings, as at start-up.
void sequenceReset();
// Null until something has created it.
extern Sequence* timelineSequence;

extern bool export_variables;
extern bool preview_selected_layer;
extern bool auto_keyframe_enabled;
// The current frame as last published by the timeline; the layer renderer reads it.
extern int32_t timeline_frame;

namespace Sequencer
{
// Like RowForProject, but a new row is logged.
SequenceRow& GetSequenceItemForProject(Sequence* sequence, Project* project);
} // namespace Sequencer
// The projects with a range covering the frame, in project-list order; the first project when none does.
std::vector<Project*> activeProjectsAt(int32_t frame);
// The most projects that activeProjectsAt finds at any one frame: the layer positions the production uses.
size_t mostProjectsActiveAtOnce();
// The selected bar's project while "Preview Selected Project" is ticked; null otherwise.
Project* previewedProject();
// The one answer to which project the editor acts on outside the Sequencer: the project whose picture the Renderer
// shows (the previewed project, else the last one active at the current frame).
Project* uiCurrentProject();

// Drops the rows, selected keys and tracks of a component that is going away, so that a new component
// never inherits them.
void sequencerForgetComponent(EngineComponent* component);

// Every cvar of a component's branch that has keyframes, in tree order.
std::vector<Cvar*> componentAnimatedCvars(EngineComponent* component);
