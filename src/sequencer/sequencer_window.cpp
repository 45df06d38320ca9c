#include "sequencer/sequencer_window.h"

#include "core/clock.h"
#include "core/data_files.h"
#include "core/project.h"
#include "graph/engine_component.h"
#include "platform/tool_bar_flow.h"
#include "sequencer/keyframes.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "sequencer/sequencer_file.h"
#include "sequencer/timeline_widget.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>
#include <imgui.h>
#include <imgui_internal.h>
#include <imgui_stdlib.h>
#include <limits>
#include <optional>

namespace
{
constexpr float kGap = 50.0f;

void frameInput(const char* label, int32_t* value)
{
    ImGui::SetNextItemWidth(100);
    ImGui::InputInt(label, value, 1, 100);
}

// The project whose component rows are shown: the selected row's, else the current one.
Project* shownProject(const Sequence* s)
{
    return s->selected_row && s->selected_row->project ? s->selected_row->project : currentProject;
}

// The selected range of the selected row's project, when both exist.
FrameRange* selectedRange(Sequence* s)
{
    const SequenceRow* row = s->selected_row;
    if (!row || !row->project)
        return nullptr;
    SequenceRow& projectRow = s->RowForProject(row->project);
    if (s->selected_range < 0 || size_t(s->selected_range) >= projectRow.ranges.size())
        return nullptr;
    return &projectRow.ranges[size_t(s->selected_range)];
}

void setLoop(Sequence* s, FrameRange loop)
{
    s->loop_start = loop.start;
    s->loop_end = loop.end;
}

void saveEveryProject(Sequence* s)
{
    Project* remembered = currentProject;
    for (Project* project : projectList)
    {
        projectMakeCurrent(project);
        s->RebuildRows(project);
        SequencerManager::Save(std::string(dataBasePath()) + project->SequencerPath());
    }
    projectMakeCurrent(remembered);
    s->RebuildRows(shownProject(s));
}

void rangeButtons(Sequence* s)
{
    const SequenceRow* row = s->selected_row;
    if (!row || !row->project)
        return;
    SequenceRow& projectRow = s->RowForProject(row->project);
    toolGroup("##Project", ImGui::GetStyle().ItemSpacing.x, [&] { ImGui::Text("[%s]", row->project->name.c_str()); });
    toolGroup("##Ranges", kGap,
              [&]
              {
                  if (ImGui::Button("Add Range"))
                  {
                      // A copy of the selected range as drawn, 100 frames after its end; a file's range may lie
                      // where the copy would pass the last frame a number holds, and it stops there.
                      if (const FrameRange* selected = selectedRange(s))
                      {
                          const FrameRange drawn = rangeInOrder(*selected);
                          const auto held = [](int64_t frame)
                          { return int32_t(std::min<int64_t>(frame, std::numeric_limits<int32_t>::max())); };
                          projectRow.ranges.push_back(
                              {held(int64_t(drawn.end) + 100), held(2 * int64_t(drawn.end) - drawn.start + 100)});
                      }
                      else
                          projectRow.ranges.push_back({0, 3000});
                  }
                  if (s->selected_range != -1 && projectRow.ranges.size() >= 2)
                  {
                      ImGui::SameLine();
                      if (ImGui::Button("Delete Range"))
                      {
                          if (size_t(s->selected_range) < projectRow.ranges.size())
                              projectRow.ranges.erase(projectRow.ranges.begin() + s->selected_range);
                          s->selected_range = 0;
                      }
                  }
              });
}

// The music starts at the current frame, and paused while the editor's playback is paused, so that music and
// timeline go on together.
void startMusicAtTheTimeline(Sequence* s)
{
    const int32_t frame = s->frame_current;
    musicStart();
    if (!audio_loaded)
        return;
    // Paused before it is put on the frame: a pause holds the frame wherever the music has played to.
    if (engineClock.paused)
        musicTogglePause();
    s->SetCurrentFrame(frame);
}

void toolBar(Sequence* s)
{
    const float near = ImGui::GetStyle().ItemSpacing.x;
    if (ImGui::Button("Save"))
        saveEveryProject(s);
    toolGroup("##FrameCount", near, [&] { frameInput("Frame Count", &s->frame_end); });
    toolGroup("##Export", kGap,
              [&]
              {
                  ImGui::Checkbox("Export Time To Global", &s->export_time_to_global);
                  ImGui::SameLine();
                  ImGui::Checkbox("Export Variables", &export_variables);
              });
    toolGroup("##Keys", kGap,
              [&]
              {
                  ImGui::Checkbox("Auto Keyframes", &auto_keyframe_enabled);
                  ImGui::SameLine();
                  if (ImGui::Button("ResetTime"))
                      timeReset();
              });
    toolGroup("##GlobalTime", kGap, [&] { ImGui::Text("%s", globalTimeLabel().c_str()); });

    ImGui::Checkbox("Preview Selected Project", &preview_selected_layer);
    rangeButtons(s);
    toolGroup("##Frame", kGap,
              [&]
              {
                  const int32_t seconds = s->frame_current / std::max(s->frames_per_second, 1);
                  ImGui::Text("Current Frame:%d [%d:%02d]", s->frame_current, seconds / 60, seconds % 60);
                  ImGui::SameLine();
                  if (ImGui::Button("<"))
                      s->frame_current = std::max(s->frame_current - 1, 0);
                  ImGui::SameLine();
                  if (ImGui::Button(">"))
                      s->frame_current++;
                  if (!s->keyframe_selection.empty())
                  {
                      ImGui::SameLine();
                      if (ImGui::Button("SnapToSeleced"))
                          s->frame_current = s->keyframe_selection.front().frame;
                  }
              });
    toolGroup("##RangeEnds", near,
              [&]
              {
                  if (ImGui::Button("Set Range Start"))
                      if (FrameRange* range = selectedRange(s))
                          *range = rangeWithStart(*range, s->frame_current);
                  ImGui::SameLine();
                  if (ImGui::Button("Set Range End"))
                      if (FrameRange* range = selectedRange(s))
                          *range = rangeWithEnd(*range, s->frame_current);
              });
    toolGroup("##LoopStart", kGap,
              [&]
              {
                  if (ImGui::Button("Set##LoopStart"))
                      setLoop(s, rangeWithStart({s->loop_start, s->loop_end}, s->frame_current));
                  ImGui::SameLine();
                  frameInput("Loop Start", &s->loop_start);
              });
    toolGroup("##LoopEnd", kGap / 2,
              [&]
              {
                  if (ImGui::Button("Set##LoopEnd"))
                      setLoop(s, rangeWithEnd({s->loop_start, s->loop_end}, s->frame_current));
                  ImGui::SameLine();
                  frameInput("Loop End", &s->loop_end);
              });
    toolGroup("##Loop", kGap / 2,
              [&]
              {
                  ImGui::Checkbox("Loop", &s->loop_enabled);
                  // A loop typed, stepped or read that way: playing on would jump to its start at every frame.
                  if (s->loop_end < s->loop_start)
                  {
                      ImGui::SameLine();
                      ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.2f, 1.0f),
                                         "The loop %d..%d ends before it starts: while Loop is on, playback holds "
                                         "at frame %d",
                                         s->loop_start, s->loop_end, std::max(s->loop_start, 0));
                  }
              });
    toolGroup("##AudioTrack", kGap,
              [&]
              {
                  if (!audio_loaded)
                  {
                      if (ImGui::Button("Start"))
                          startMusicAtTheTimeline(s);
                      ImGui::SameLine();
                  }
                  ImGui::SetNextItemWidth(std::max(200.0f, ImGui::CalcTextSize(audio_track_name.c_str()).x + 16));
                  // Another name stops the music heard: "Start" then plays the named one, which a save writes.
                  if (ImGui::InputText("Audio Track", &audio_track_name))
                      musicChangeTrack();
              });
    if (!audio_loaded)
        return;
    toolGroup("##AudioControls", near,
              [&]
              {
                  if (ImGui::Button("Pause/Resume"))
                      musicTogglePause();
                  ImGui::SameLine();
                  ImGui::Checkbox("Sync To Audio", &sync_to_audio);
              });
    toolGroup("##AudioPosition", kGap,
              [&]
              {
                  const double position = musicPositionSeconds();
                  ImGui::Text("Audio Position: %d : %02.03f", int32_t(position / 60), fmod(position, 60.0));
                  if (musicPlayedOut())
                  {
                      ImGui::SameLine();
                      ImGui::TextColored(ImVec4(1.0f, 0.8f, 0.2f, 1.0f),
                                         "The music has played out: the frame goes on by the clock");
                  }
              });
}

// The first project active at the current frame becomes current; with none, the current project stays.
void followCurrentFrame(Sequence* s)
{
    for (Project* project : projectList)
    {
        const std::vector<FrameRange>& ranges = s->RowForProject(project).ranges;
        if (std::any_of(ranges.begin(), ranges.end(),
                        [s](const FrameRange& r) { return r.start <= s->frame_current && s->frame_current <= r.end; }))
        {
            if (project != currentProject)
                projectMakeCurrent(project);
            return;
        }
    }
}

bool hasActiveKeys(EngineComponent* component)
{
    for (Cvar* cvar : componentAnimatedCvars(component))
        if (keyframeFindTrack(cvar)->active)
            return true;
    return false;
}

// Ctrl+Left and Ctrl+Right over the widget jump to the previous or next key of the selected component, or of
// every component with active keys when a project row is selected.
void keyNavigation(Sequence* s, bool overWidget)
{
    if (s->selected_range == -1 || !overWidget || !ImGui::GetIO().KeyCtrl)
        return;
    int32_t direction = 0;
    if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_RightArrow), true))
        direction = 1;
    else if (ImGui::IsKeyPressed(ImGui::GetKeyIndex(ImGuiKey_LeftArrow), true))
        direction = -1;
    if (direction == 0)
        return;
    std::vector<EngineComponent*> searched;
    const SequenceRow* row = s->selected_row;
    if (row && row->component)
        searched.push_back(row->component);
    else
        std::copy_if(currentComponents->begin(), currentComponents->end(), std::back_inserter(searched), hasActiveKeys);
    std::optional<int32_t> best;
    for (EngineComponent* component : searched)
        for (Cvar* cvar : componentAnimatedCvars(component))
            nearestKeyframe(cvar, direction, s->frame_current, best);
    if (best)
        s->SetCurrentFrame(*best);
}
} // namespace

std::string globalTimeLabel()
{
    // The time of the frame shown, not the clock now: at a few editor frames a second they lie a frame apart.
    return fmt::format("Global Time:{0:.3f} {1}", timelineAdvanceClock(), engineClock.paused ? "[Paused]" : "");
}

void SequencerWindow(bool* open)
{
    Sequence* s = sequenceGet();
    // What changed since the last frame's look (a pause the Space key held) is the user's, as is this frame's.
    SequencerManager::NoteUserEdits();
    s->RebuildRows(shownProject(s));
    // Unless the editor gave the window its own first-use place.
    if (!(ImGui::GetCurrentContext()->NextWindowData.Flags & ImGuiNextWindowDataFlags_HasSize))
        ImGui::SetNextWindowSize(ImVec2(500, 400), ImGuiCond_FirstUseEver);
    if (*open)
    {
        if (ImGui::Begin("Sequencer", open))
        {
            const int32_t frameBefore = s->frame_current;
            // The buttons, the rows and the key jumps work on the shown project, whichever the frame makes current.
            Project* remembered = currentProject;
            projectMakeCurrent(shownProject(s));
            toolBar(s);
            applyKeyframes(double(s->frame_current));
            s->RebuildRows(shownProject(s));
            int32_t row = s->RowIndex(s->selected_row);
            float zoom = s->drawn_zoom.value_or(s->view_frame_range);
            SequencerTimeline(s, &s->frame_current, &s->expanded, &row, &s->selected_range, &s->view_frame_start,
                              &zoom);
            if (s->drawn_zoom && zoom != *s->drawn_zoom)
                s->view_frame_range = zoom;
            s->drawn_zoom = zoom;
            const bool overWidget = ImGui::IsWindowHovered(ImGuiHoveredFlags_ChildWindows) &&
                                    ImGui::IsMouseHoveringRect(ImGui::GetItemRectMin(), ImGui::GetItemRectMax());
            // The widget selects a place in this frame's rows: the selection takes the row itself. Another
            // project's row shows that project's components from now on.
            s->selected_row = row >= 0 && row < s->RowCount() ? s->rows[size_t(row)] : nullptr;
            if (!s->selected_row)
                s->selected_range = -1;
            projectMakeCurrent(shownProject(s));
            s->RebuildRows(currentProject);
            if (s->frame_current != frameBefore)
                s->SetCurrentFrame(s->frame_current);
            keyNavigation(s, overWidget);
            projectMakeCurrent(remembered);
            followCurrentFrame(s);
        }
        ImGui::End();
    }
    timelineAdvanceFrame();
    SequencerManager::NoteUserEdits();
}
