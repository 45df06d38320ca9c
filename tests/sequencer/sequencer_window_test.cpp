#include "timeline_ui_fixture.h"

#include "core/data_files.h"
#include "sequencer/music.h"
#include "sequencer/sequencer_file.h"
#include "sequencer/sequencer_window.h"
#include "test_support.h"

#include <filesystem>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>

// The Sequencer window at the origin, 1900 x 700 unless a test sets another size, drawn as the editor draws it: with
// the timeline's project current meanwhile.
class SequencerWindowTest : public TimelineUiTest
{
  protected:
    void SetUp() override
    {
        TimelineUiTest::SetUp();
        sequenceGet()->view_frame_range = 0.5f;
    }

    void draw()
    {
        ImGui::SetWindowPos("Sequencer", ImVec2(0, 0));
        ImGui::SetWindowSize("Sequencer", size);
        Project* remembered = currentProject;
        if (Project* shown = uiCurrentProject())
            projectMakeCurrent(shown);
        SequencerWindow(&open);
        projectMakeCurrent(remembered);
    }

    ImGuiWindow* window(bool child = false) const
    {
        ImGuiWindow* sequencer = ImGui::FindWindowByName("Sequencer");
        if (!child)
            return sequencer;
        for (ImGuiWindow* w : ui.context()->Windows)
            if (w->ParentWindow == sequencer)
                return w;
        return nullptr;
    }

    // The top-left corner of the timeline's rows.
    ImVec2 contentOrigin() const { return window(true)->Pos + ui.context()->Style.FramePadding; }
    ImVec2 barPoint(int32_t row, float extraAbove, int32_t frame) const
    {
        return contentOrigin() + ImVec2(300 + float(frame) * 0.5f, 20 * float(row) + extraAbove + 10);
    }

    // Hovers along the tool bar's lines until the button is under the mouse; `within` names the control that holds
    // it (an integer input's "-" and "+").
    std::optional<ImVec2> findButton(const char* label, const char* within = nullptr)
    {
        ui.runFrames(2, body);
        ImGuiWindow* w = window();
        const ImGuiID id = ImHashStr(label, 0, within ? ImHashStr(within, 0, w->ID) : w->ID);
        const float height = ImGui::GetFrameHeight();
        for (int line = 0; line < 4; ++line)
            for (float x = w->Pos.x; x < w->Pos.x + w->Size.x; x += 6)
            {
                const ImVec2 at(x, w->DC.CursorStartPos.y + float(line) * (height + ui.context()->Style.ItemSpacing.y) +
                                       height / 2);
                ui.moveMouse(at);
                ui.runFrames(1, body);
                if (ui.context()->HoveredId == id)
                    return at;
            }
        return std::nullopt;
    }

    void clickButton(const char* label, const char* within = nullptr)
    {
        const std::optional<ImVec2> at = findButton(label, within);
        ASSERT_TRUE(at) << label;
        ui.click(*at, 0, body);
    }

    // A click on the bar of the row at a frame, as a person clicks.
    void clickBar(int32_t row, float extraAbove, int32_t frame)
    {
        ui.moveMouse(barPoint(row, extraAbove, frame));
        ui.runFrames(1, body);
        ui.pressButton(0);
        ui.runFrames(1, body);
        ui.releaseButton(0);
        ui.runFrames(2, body);
    }

    // The texts the window drew in a frame, as the UI library logs them: its end hands them to the clipboard.
    std::string drawnText()
    {
        ImGui::SetClipboardText("");
        ui.runFrames(1,
                     [&]
                     {
                         ImGui::LogToClipboard();
                         draw();
                     });
        return ImGui::GetClipboardText();
    }

    // The project's ranges in a saved sequencer.json, as start and end pairs.
    static std::vector<std::pair<int32_t, int32_t>> savedRanges(const std::filesystem::path& file, const char* project)
    {
        std::vector<std::pair<int32_t, int32_t>> ranges;
        const nlohmann::json saved = nlohmann::json::parse(readTextFile(file));
        for (const nlohmann::json& row : saved["projects"])
            if (row["name"] == project)
                for (const nlohmann::json& r : row["ranges"])
                    ranges.emplace_back(r["frame_start"].get<int32_t>(), r["frame_end"].get<int32_t>());
        return ranges;
    }

    bool open = true;
    ImVec2 size{1900, 700};
    std::function<void()> body = [this] { draw(); };
};

// Every range the buttons leave is in order, as saved: a start or end set past the other end takes that end
// along, and a range a file held reversed is edited, and copied, as it is drawn, from its earlier frame.
TEST_F(SequencerWindowTest, RangeButtonsActOnTheSelectedRowsProject)
{
    ScopedTempDir dir;
    dataSetBasePath((dir.path.string() + "/").c_str());
    std::filesystem::create_directories(dir.path / "projects/a");
    Project* a = addProject("a");
    Sequence* s = sequenceGet();
    struct Case
    {
        const char* button;
        std::vector<FrameRange> before;
        int32_t selectedRange;
        std::vector<FrameRange> after;
        int32_t selectedAfter;
        int32_t frame = 0;
    };
    constexpr int32_t last = std::numeric_limits<int32_t>::max();
    const Case cases[] = {
        {"Add Range", {{100, 200}}, 0, {{100, 200}, {300, 400}}, 0},
        {"Add Range", {{100, 200}}, -1, {{100, 200}, {0, 3000}}, -1},
        {"Delete Range", {{100, 200}, {300, 400}, {500, 600}}, 1, {{100, 200}, {500, 600}}, 0},
        {"Set Range End", {{700, 1200}}, 0, {{400, 400}}, 0, 400},
        {"Set Range Start", {{700, 1200}}, 0, {{1500, 1500}}, 0, 1500},
        {"Set Range Start", {{700, 400}}, 0, {{500, 700}}, 0, 500},
        {"Set Range End", {{700, 400}}, 0, {{300, 300}}, 0, 300},
        {"Add Range", {{700, 400}}, 0, {{700, 400}, {800, 1100}}, 0},
        {"Add Range", {{last - 50, last - 100}}, 0, {{last - 50, last - 100}, {last, last}}, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.button << " at " << c.frame << " on " << c.before[0].start << ".."
                                        << c.before[0].end);
        s->RowForProject(a).ranges = c.before;
        s->selected_row = &s->RowForProject(a);
        s->selected_range = c.selectedRange;
        s->SetCurrentFrame(c.frame);
        clickButton(c.button);
        const std::vector<FrameRange>& ranges = s->RowForProject(a).ranges;
        ASSERT_EQ(ranges.size(), c.after.size());
        for (size_t i = 0; i < ranges.size(); ++i)
        {
            EXPECT_EQ(ranges[i].start, c.after[i].start) << i;
            EXPECT_EQ(ranges[i].end, c.after[i].end) << i;
        }
        EXPECT_EQ(s->selected_range, c.selectedAfter);
        clickButton("Save");
        std::vector<std::pair<int32_t, int32_t>> expected;
        for (const FrameRange& r : c.after)
            expected.emplace_back(r.start, r.end);
        EXPECT_EQ(savedRanges(dir.path / "projects/a/sequencer.json", "a"), expected);
    }
    s->RowForProject(a).ranges = {{100, 200}};
    s->selected_range = 0;
    EXPECT_FALSE(findButton("Delete Range")) << "a project keeps its last range";
}

// At first start on a 1920 x 1080 screen the window is 1229 x 212; its tool bar wraps instead of losing controls.
TEST_F(SequencerWindowTest, EveryToolBarControlIsReachableAtTheFirstStartSize)
{
    Project* a = addProject("a");
    Sequence* s = sequenceGet();
    s->RowForProject(a).ranges = {{100, 200}, {300, 400}};
    s->selected_row = &s->RowForProject(a);
    s->selected_range = 0;
    size = ImVec2(1229, 212);
    for (const bool loaded : {false, true})
    {
        audio_loaded = loaded;
        std::vector<const char*> controls = {"Save",         "Export Variables", "ResetTime",      "Add Range",
                                             "Delete Range", "Set Range End",    "Set##LoopStart", "Set##LoopEnd",
                                             "Loop",         "Audio Track"};
        if (loaded)
            controls.insert(controls.end(), {"Pause/Resume", "Sync To Audio"});
        else
            controls.push_back("Start");
        for (const char* control : controls)
            EXPECT_TRUE(findButton(control)) << control << (loaded ? " with audio" : "");
    }
    audio_loaded = false;
}

TEST_F(SequencerWindowTest, StepBackStopsAtFrameZero)
{
    addProject("a");
    Sequence* s = sequenceGet();
    for (const auto& [from, to] : {std::pair{5, 4}, std::pair{0, 0}})
    {
        s->SetCurrentFrame(from);
        clickButton("<");
        EXPECT_EQ(s->frame_current, to) << from;
        EXPECT_EQ(timeline_frame, to) << from;
    }
}

TEST_F(SequencerWindowTest, SnapToSelectedKeyKeepsTheSelectionItActsOn)
{
    Project* a = addProject("a");
    EngineComponent* node = addKeyed(a, "node", {120, 180});
    Sequence* s = sequenceGet();
    s->keyframe_selection = {{cvarNamed(node, "position"), 180}};
    clickButton("SnapToSeleced");
    EXPECT_EQ(s->frame_current, 180);
}

TEST_F(SequencerWindowTest, RangeStartAndEndGoToTheSelectedRowsProjectNotTheCurrentOne)
{
    Project* a = addProject("a");
    Project* b = addProject("b");
    Sequence* s = sequenceGet();
    s->RowForProject(a).ranges = {{0, 100}, {200, 300}, {400, 500}};
    s->RowForProject(b).ranges = {{600, 700}};
    s->SetCurrentFrame(650);
    s->selected_row = &s->RowForProject(a);
    s->selected_range = 2;
    clickButton("Set Range Start");
    clickButton("Set Range End");
    EXPECT_EQ(s->RowForProject(a).ranges[2].start, 650);
    EXPECT_EQ(s->RowForProject(a).ranges[2].end, 650);
    ASSERT_EQ(s->RowForProject(b).ranges.size(), 1u);
    EXPECT_EQ(s->RowForProject(b).ranges[0].start, 600);
}

// A range that a file holds reversed keeps its text until it is edited. Its bar is drawn from its earlier frame to its
// later one, where a click selects it, and the range buttons mend it; the file of the other project keeps its own
// reversed range as read.
TEST_F(SequencerWindowTest, AReversedRangeFromAFileIsSelectedWhereItIsDrawnAndMendedByARangeButton)
{
    ScopedTempDir dir;
    dataSetBasePath((dir.path.string() + "/").c_str());
    Project* a = addProject("a");
    Project* b = addProject("b");
    const std::filesystem::path fileA = dir.path / "projects/a/sequencer.json",
                                fileB = dir.path / "projects/b/sequencer.json";
    writeTextFile(fileA, R"({"projects": [{"name": "a", "ranges": [{"frame_start": 700, "frame_end": 400}]}]})");
    writeTextFile(fileB, R"({"projects": [{"name": "a", "ranges": [{"frame_start": 700, "frame_end": 400}]},
                                          {"name": "b", "ranges": [{"frame_start": 900, "frame_end": 800}]}]})");
    for (Project* project : {a, b})
    {
        projectMakeCurrent(project);
        SequencerManager::Load(project->SequencerPath());
    }
    projectMakeCurrent(a);
    Sequence* s = sequenceGet();
    s->SetCurrentFrame(100);
    clickButton("Save");
    EXPECT_EQ(savedRanges(fileA, "a"), (std::vector<std::pair<int32_t, int32_t>>{{700, 400}})) << "kept as read";
    EXPECT_EQ(savedRanges(fileB, "b"), (std::vector<std::pair<int32_t, int32_t>>{{900, 800}})) << "kept as read";

    clickBar(0, 0, 550);
    ASSERT_EQ(s->selected_row, &s->RowForProject(a));
    ASSERT_EQ(s->selected_range, 0);
    s->SetCurrentFrame(500);
    clickButton("Set Range Start");
    clickButton("Save");
    for (const std::filesystem::path& file : {fileA, fileB})
        EXPECT_EQ(savedRanges(file, "a"), (std::vector<std::pair<int32_t, int32_t>>{{500, 700}})) << file;
    EXPECT_EQ(savedRanges(fileB, "b"), (std::vector<std::pair<int32_t, int32_t>>{{900, 800}})) << "not touched";
}

// The loop's "Set" buttons keep it in order as the range buttons do; a loop typed or stepped so that it ends before
// it starts is named in the tool bar, and a value stepped below 0 is saved as the negative number it is.
TEST_F(SequencerWindowTest, TheLoopsSetButtonsKeepItInOrderAndAReversedLoopIsNamed)
{
    ScopedTempDir dir;
    dataSetBasePath((dir.path.string() + "/").c_str());
    std::filesystem::create_directories(dir.path / "projects/a");
    addProject("a");
    Sequence* s = sequenceGet();
    const struct
    {
        const char* button;
        FrameRange before;
        int32_t frame;
        FrameRange after;
    } cases[] = {
        {"Set##LoopStart", {0, 400}, 700, {700, 700}},
        {"Set##LoopEnd", {500, 900}, 200, {200, 200}},
        {"Set##LoopStart", {700, 400}, 500, {500, 700}},
        {"Set##LoopEnd", {100, 400}, 300, {100, 300}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.button << " at " << c.frame);
        s->loop_start = c.before.start;
        s->loop_end = c.before.end;
        s->SetCurrentFrame(c.frame);
        clickButton(c.button);
        EXPECT_EQ(s->loop_start, c.after.start);
        EXPECT_EQ(s->loop_end, c.after.end);
    }
    const char* named = "The loop 401..400 ends before it starts: while Loop is on, playback holds at frame 401";
    s->loop_start = 400;
    s->loop_end = 400;
    EXPECT_EQ(drawnText().find("ends before it starts"), std::string::npos);
    clickButton("+", "Loop Start");
    ASSERT_EQ(s->loop_start, 401);
    EXPECT_NE(drawnText().find(named), std::string::npos) << drawnText();

    s->loop_start = 0;
    clickButton("-", "Loop Start");
    ASSERT_EQ(s->loop_start, -1);
    clickButton("Save");
    EXPECT_EQ(nlohmann::json::parse(readTextFile(dir.path / "projects/a/sequencer.json"))["global"]["loop_start"], -1);
}

// A value typed into the tool bar is the user's edit, saved by "Save" into every project's file, also when it equals
// what a load fell back to; the settings the user did not touch stay as each file held them, also a zoom the
// timeline can only draw within its limits.
TEST_F(SequencerWindowTest, ATypedLoopEndIsSavedIntoEveryFileEvenWhenItEqualsTheLoadsFallback)
{
    ScopedTempDir dir;
    dataSetBasePath((dir.path.string() + "/").c_str());
    Project* a = addProject("a");
    Project* b = addProject("b");
    writeTextFile(dir.path / "projects/a/sequencer.json",
                  R"({"global": {"frame_end": 2000, "frame_current": 0, "loop_start": 0, "loop_end": 1e300}})");
    writeTextFile(
        dir.path / "projects/b/sequencer.json",
        R"({"global": {"frame_end": 1500, "frame_current": 0, "loop_start": 0, "loop_end": 900, "view_frame_range": 100}})");
    for (Project* project : {a, b})
    {
        projectMakeCurrent(project);
        SequencerManager::Load(project->SequencerPath());
    }
    projectMakeCurrent(a);
    Sequence* s = sequenceGet();
    const auto saved = [&](const char* project, const char* key)
    { return nlohmann::json::parse(readTextFile(dir.path / "projects" / project / "sequencer.json"))["global"][key]; };
    for (const char* typed : {"700", "0", "-1"})
    {
        const std::optional<ImVec2> field = findButton("Loop End");
        ASSERT_TRUE(field);
        ui.click(*field, 0, body);
        ui.typeText(typed);
        tapKey(GLFW_KEY_ENTER, body);
        ASSERT_EQ(s->loop_end, std::stoi(typed));
        clickButton("Save");
        for (const char* project : {"a", "b"})
        {
            EXPECT_EQ(saved(project, "loop_end"), std::stoi(typed)) << project << " after " << typed;
            EXPECT_EQ(saved(project, "frame_end"), project == std::string("a") ? 2000 : 1500) << project;
        }
        // Drawn at the widget's greatest zoom, which is not an edit.
        EXPECT_EQ(saved("b", "view_frame_range"), 100) << "after " << typed;
    }
}

TEST_F(SequencerWindowTest, CtrlArrowsJumpToTheNearestKeyOfTheSelectedRow)
{
    Project* a = addProject("a");
    addKeyed(a, "moving", {50, 200});
    EngineComponent* resting = addKeyed(a, "resting", {100});
    keyframeTrack(cvarNamed(resting, "position")).active = false;
    // Keys as far as a frame reaches.
    constexpr int32_t kLast = std::numeric_limits<int32_t>::max();
    EngineComponent* far = addKeyed(a, "far", {kLast - 1, kLast});
    keyframeTrack(cvarNamed(far, "position")).active = false;
    Sequence* s = sequenceGet();
    struct Case
    {
        EngineComponent* component; // the row of this component, else the project's
        int32_t from;
        int key;
        int32_t to;
    };
    const Case cases[] = {
        {nullptr, 60, GLFW_KEY_RIGHT, 200}, // the inactive tracks' keys are skipped
        {nullptr, 60, GLFW_KEY_LEFT, 50},        {nullptr, 250, GLFW_KEY_RIGHT, 250},
        {resting, 60, GLFW_KEY_RIGHT, 100},      {far, 0, GLFW_KEY_RIGHT, kLast - 1},
        {far, kLast - 1, GLFW_KEY_RIGHT, kLast}, {far, kLast, GLFW_KEY_LEFT, kLast - 1},
    };
    ui.runFrames(2, body);
    for (const Case& c : cases)
    {
        s->selected_row = c.component ? &s->RowForComponent(c.component) : &s->RowForProject(a);
        s->selected_range = 0;
        s->SetCurrentFrame(c.from);
        ui.moveMouse(contentOrigin() + ImVec2(600, 5));
        holdKey(GLFW_KEY_LEFT_CONTROL, [&] { tapKey(c.key, body); });
        EXPECT_EQ(s->frame_current, c.to) << (c.component ? c.component->name : "a") << " " << c.from << " " << c.key;
    }
}

// A click on the bar of a project that is not active at the current frame selects that project: its components
// are shown and the range buttons act on it in the frames that follow, while the frame's project stays current.
TEST_F(SequencerWindowTest, SelectingARowOfAnotherProjectShowsThatProjectsComponents)
{
    Project* a = addProject("a");
    Project* b = addProject("b");
    addKeyed(a, "a1", {10});
    EngineComponent* b1 = addKeyed(b, "b1", {450});
    Sequence* s = sequenceGet();
    s->SetCurrentFrame(100);
    for (const bool aSelectedBefore : {false, true})
    {
        s->RowForProject(a).ranges = {{0, 300}};
        s->RowForProject(b).ranges = {{400, 700}};
        if (aSelectedBefore)
            clickBar(0, 0, 200);
        ui.runFrames(2, body);
        ASSERT_EQ(s->rows[2]->project, b) << aSelectedBefore;
        clickBar(2, 15, 500);
        ASSERT_EQ(s->RowCount(), 3) << aSelectedBefore;
        EXPECT_EQ(s->rows[1]->project, b) << aSelectedBefore;
        EXPECT_EQ(s->rows[2]->component, b1) << aSelectedBefore;
        EXPECT_EQ(uiCurrentProject(), a) << aSelectedBefore;

        clickButton("Set Range Start");
        EXPECT_EQ(s->RowForProject(b).ranges[0].start, 100) << aSelectedBefore;
        EXPECT_EQ(s->RowForProject(a).ranges[0].start, 0) << aSelectedBefore;
    }
}

TEST_F(SequencerWindowTest, AHiddenWindowStillAdvancesTheFrame)
{
    addProject("a");
    open = false;
    sequenceGet()->SetCurrentFrame(150);
    ui.runFrames(1, body);
    EXPECT_EQ(timeline_frame, 150);
    EXPECT_EQ(window(), nullptr);
}

// The window with a music file to start, at one frame per second, as a loaded machine runs the editor.
class SequencerMusicTest : public SequencerWindowTest
{
  protected:
    void SetUp() override
    {
        SequencerWindowTest::SetUp();
        dataSetBasePath((dir.path.string() + "/").c_str());
        writeTone((dir.path / "music.wav").string(), 22050, 8.0);
        audio_track_name = "music.wav";
        addProject("a");
        ui.setFrameSeconds(1.0);
        timeReset(); // as start-up does; the clock stays paused
    }
    void TearDown() override
    {
        musicReset();
        SequencerWindowTest::TearDown();
    }

    // Pressed and released 60 ms apart, both between two frames.
    void quickClick(ImVec2 at)
    {
        ui.moveMouse(at);
        ui.runFrames(1, body);
        ui.pressButton(0);
        ui.wait(0.06);
        ui.releaseButton(0);
        ui.runFrames(2, body);
    }

    ImVec2 rulerPoint(int32_t frame) const
    {
        const ImGuiWindow* rows = window(true);
        return ImVec2(rows->Pos.x + 300 + (float(frame) + 0.5f) * 0.5f,
                      rows->Pos.y - ui.context()->Style.ItemSpacing.y - 10);
    }

    ScopedTempDir dir;
};

// "Start" with playback paused leaves the music paused at the current frame's time.
TEST_F(SequencerMusicTest, StartPlaysTheMusicFromTheCurrentFrame)
{
    Sequence* s = sequenceGet();
    s->SetCurrentFrame(250);
    clickButton("Start");
    ASSERT_TRUE(audio_loaded);
    EXPECT_TRUE(audio_paused) << "playback was paused";
    EXPECT_DOUBLE_EQ(musicPositionSeconds(), 2.5);
    EXPECT_EQ(s->frame_current, 250);
}

// A track typed while music plays stops that music, and "Start" plays the one named: what plays is what "Save"
// writes.
TEST_F(SequencerMusicTest, ATrackTypedWhileMusicPlaysIsTheOneStartPlays)
{
    projectMakeCurrent(projectList.front());
    writeTone((dir.path / "other.wav").string(), 22050, 3.0);
    clickButton("Start");
    ASSERT_TRUE(audio_loaded);
    // The stream holds the file's bytes: from here on only the new track can be opened.
    std::filesystem::remove(dir.path / "music.wav");
    const std::optional<ImVec2> field = findButton("Audio Track");
    ASSERT_TRUE(field);
    ui.click(*field, 0, body);
    holdKey(GLFW_KEY_LEFT_CONTROL, [&] { tapKey(GLFW_KEY_A, body); });
    ui.typeText("other.wav");
    tapKey(GLFW_KEY_ENTER, body);
    ASSERT_EQ(audio_track_name, "other.wav");
    EXPECT_FALSE(audio_loaded) << "the old music stopped";

    clickButton("Start");
    EXPECT_TRUE(audio_loaded);
    std::filesystem::create_directories(dir.path / "projects/a");
    clickButton("Save");
    const nlohmann::json saved =
        nlohmann::json::parse(readTextFile(dir.path / "projects/a/sequencer.json"), nullptr, false);
    EXPECT_EQ(saved["global"]["audio_track_name"], "other.wav");
}

// Whether the frame follows the music or the clock, a quick click on the ruler or a step button moves the frame,
// the music and the clock together to the frame's start, so the frame stays where it was put while paused, with
// its keyed values, and goes on from there while playing.
TEST_F(SequencerMusicTest, TheRulerAndTheStepButtonsMoveEveryTimeSource)
{
    Sequence* s = sequenceGet();
    // Keys whose values are their frames: a value between two keys tells how far past a frame it was taken.
    Cvar* keyed = cvarNamed(addKeyed(projectList.front(), "keyed", {0, 39, 41, 300, 600}), "position");
    export_variables = true;
    clickButton("Start");
    ASSERT_TRUE(audio_loaded);
    ui.runFrames(1, body);
    struct Case
    {
        bool sync, playing;
        const char* button; // null: the ruler at frame 300
        int32_t frame;
    };
    const Case cases[] = {
        {false, false, nullptr, 300}, {true, false, nullptr, 300}, {false, false, ">", 41},
        {true, false, "<", 39},       {false, true, nullptr, 300}, {true, true, nullptr, 300},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << " playing " << c.playing << " "
                                        << (c.button ? c.button : "ruler"));
        sync_to_audio = c.sync;
        if (c.playing == audio_paused)
            playbackTogglePause(); // Space
        ASSERT_EQ(engineClock.paused != 0, !c.playing);
        s->SetCurrentFrame(40);
        if (c.button)
            clickButton(c.button);
        else
            quickClick(rulerPoint(300));
        ui.runFrames(1, body);
        const double frameSeconds = c.frame / 100.0;
        if (c.playing)
        {
            // Both go on from where they were put.
            EXPECT_GE(s->frame_current, c.frame);
            EXPECT_GE(musicPositionSeconds(), frameSeconds);
            EXPECT_GE(engineTime(1.0f), frameSeconds);
        }
        else
        {
            EXPECT_EQ(s->frame_current, c.frame);
            EXPECT_EQ(timeline_frame, c.frame);
            EXPECT_DOUBLE_EQ(musicPositionSeconds(), frameSeconds);
            EXPECT_FLOAT_EQ(engineTime(1.0f), float(frameSeconds));
            EXPECT_FLOAT_EQ(keyed->value.x, float(c.frame));
        }
    }
}

// At one frame a second the music and the clock play on for a second after the frame was last advanced. A pause,
// with Space or with the music's own button while the frame follows the music, stops the frame, the music and
// the clock together at the start of the frame they had reached; a resume goes on from there.
TEST_F(SequencerMusicTest, APauseHoldsTheFrameTheMusicAndTheClockTogether)
{
    Sequence* s = sequenceGet();
    clickButton("Start");
    ASSERT_TRUE(audio_loaded);
    const struct
    {
        bool sync, musicButton;
    } cases[] = {{true, false}, {false, false}, {true, true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "sync " << c.sync << " music button " << c.musicButton);
        sync_to_audio = c.sync;
        if (!audio_paused)
            playbackTogglePause();
        s->SetCurrentFrame(100);
        playbackTogglePause();
        ui.runFrames(1, body);
        ASSERT_LT(s->frame_current, 150);
        // Where both had got to by the time the next frame takes the pause.
        audioChannelSetPosition(audio_stream, audioChannelSeconds2Bytes(audio_stream, 5.385));
        timeSet(5.385f);
        if (c.musicButton)
            musicTogglePause();
        else
            playbackTogglePause();
        ui.runFrames(1, body);
        const int32_t frame = s->frame_current;
        EXPECT_GE(frame, 538);
        EXPECT_LT(frame, 550);
        EXPECT_EQ(timeline_frame, frame);
        EXPECT_NEAR(musicPositionSeconds(), frame / 100.0, 1e-4);
        if (!c.musicButton)
        {
            EXPECT_FLOAT_EQ(engineTime(1.0f), float(frame) / 100.0f);
        }

        if (c.musicButton)
            musicTogglePause();
        else
            playbackTogglePause();
        ui.runFrames(1, body);
        EXPECT_GE(s->frame_current, frame);
        EXPECT_GE(musicPositionSeconds(), frame / 100.0 - 1e-4);
        EXPECT_GE(engineTime(1.0f), float(frame) / 100.0f);
    }
}

// At a few editor frames a second the clock moves on by a frame while one is drawn: "Global Time" gives the time of
// the frame "Current Frame" shows, playing or paused.
TEST_F(SequencerWindowTest, GlobalTimeIsTheTimeOfTheCurrentFrame)
{
    addProject("a");
    const bool synced = sync_to_audio;
    sync_to_audio = false;
    for (const bool paused : {false, true})
    {
        SCOPED_TRACE(paused ? "paused" : "playing");
        timeSet(7.625f);
        ui.runFrames(1, body);
        if (!paused)
            timeSet(10.085f);
        const Sequence* s = sequenceGet();
        EXPECT_EQ(s->frame_current, 762);
        EXPECT_EQ(globalTimeLabel().rfind("Global Time:7.625", 0), 0u) << globalTimeLabel();
    }
    sync_to_audio = synced;
}
