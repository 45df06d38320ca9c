#include "timeline_ui_fixture.h"

#include "graph/component_status.h"
#include "sequencer/sequencer_file.h"
#include "test_support.h"

#include <filesystem>
#include <nlohmann/json.hpp>

#include <limits>

namespace
{
constexpr float zoom = 2.0f; // pixels per frame
} // namespace

// The widget alone in a fixed 1000 x 400 window at the origin, scrolled to frame 0.
class TimelineWidgetTest : public TimelineUiTest
{
  protected:
    void SetUp() override
    {
        TimelineUiTest::SetUp();
        intro = addProject("intro");
        sequenceGet()->view_frame_range = zoom;
        ui.runFrames(1, body);
    }

    void draw()
    {
        Sequence* s = sequenceGet();
        s->RebuildRows(currentProject);
        ImGui::SetNextWindowPos(ImVec2(0, 0));
        ImGui::SetNextWindowSize(ImVec2(1000, 400));
        ImGui::Begin("timeline", nullptr, ImGuiWindowFlags_NoDecoration);
        canvas = ImGui::GetCursorScreenPos();
        clicked |= SequencerTimeline(s, &s->frame_current, &s->expanded, &selectedRow, &s->selected_range,
                                     &s->view_frame_start, &s->view_frame_range);
        widgetHeight = ImGui::GetItemRectSize().y;
        ImGui::End();
    }

    // The rows start below the ruler, inside the row frame's padding.
    ImVec2 contentOrigin() const
    {
        const ImGuiStyle& style = ui.context()->Style;
        return canvas + ImVec2(0, 20 + style.ItemSpacing.y) + style.FramePadding;
    }
    float barX(int32_t frame) const { return contentOrigin().x + 300 + float(frame) * zoom; }
    float barY(int32_t row) const { return contentOrigin().y + 20 * float(row) + 10; }
    // A key mark of the first cvar line of row 1, below a project row without extra height.
    ImVec2 keyMark(int32_t frame, float pixelsPerFrame = zoom) const
    {
        const float left = canvas.x + 300 + 0.5f * pixelsPerFrame;
        const float width = float(sequenceGet()->frame_end + 1) * pixelsPerFrame;
        return ImVec2(left + width * float(frame) / float(sequenceGet()->frame_end) + 1,
                      contentOrigin().y + 20 + 21 + 7);
    }

    Project* intro = nullptr;
    int32_t selectedRow = -1;
    ImVec2 canvas;
    bool clicked = false;
    float widgetHeight = 0.0f;
    std::function<void()> body = [this] { draw(); };
};

TEST_F(TimelineWidgetTest, RangeDragsOfTheSelectedRowClampAtFrameZeroAndCarryKeysWithShift)
{
    struct Case
    {
        const char* what;
        float grab; // from the bar's left edge, or from its right edge when negative
        int32_t frames;
        FrameRange expected;
        int32_t key; // the key at frame 100, moved by the shift the range reported
        FrameRange before = {10, 50};
    };
    // A range a file held reversed is drawn over the same frames, and dragged as it is drawn: in order.
    const Case cases[] = {
        {"start handle", 3, -20, {0, 50}, 90},
        {"end handle", -3, -60, {10, 10}, 40},
        {"whole bar", 40, -20, {0, 40}, 90},
        {"whole bar forward", 40, 40, {50, 90}, 140},
        {"start handle of a reversed range", 3, -4, {6, 50}, 96, {50, 10}},
        {"end handle of a reversed range", -3, 8, {10, 58}, 108, {50, 10}},
        {"whole reversed bar forward", 40, 40, {50, 90}, 140, {50, 10}},
    };
    EngineComponent* node = addKeyed(intro, "node", {100});
    Sequence* s = sequenceGet();
    for (const Case& c : cases)
    {
        s->RowForProject(intro).ranges = {c.before};
        keyframeTrack(cvarNamed(node, "position")).keys[0].frame = 100;
        selectedRow = 0;
        s->selected_range = 0;
        const float x = c.grab > 0 ? barX(10) + c.grab : barX(50) + zoom + c.grab;
        holdKey(GLFW_KEY_LEFT_SHIFT,
                [&] { ui.drag(ImVec2(x, barY(0)), ImVec2(x + float(c.frames) * zoom, barY(0)), 0, body); });
        const FrameRange& range = s->RowForProject(intro).ranges[0];
        EXPECT_EQ(range.start, c.expected.start) << c.what;
        EXPECT_EQ(range.end, c.expected.end) << c.what;
        EXPECT_EQ(keyFrames(cvarNamed(node, "position")), std::vector<int32_t>{c.key}) << c.what;
    }
}

// A file may put a range at the last frame a number holds: a drag forward stops it there, as frame 0 stops one
// dragged back, and the keys carried along move by the shift the range made.
TEST_F(TimelineWidgetTest, ARangeDraggedPastTheLastFrameANumberHoldsStopsThere)
{
    constexpr int32_t last = std::numeric_limits<int32_t>::max();
    EngineComponent* node = addKeyed(intro, "node", {100});
    Sequence* s = sequenceGet();
    s->frame_end = last;
    s->view_frame_start = last - 100;
    s->RowForProject(intro).ranges = {{last - 50, last - 10}};
    selectedRow = 0;
    s->selected_range = 0;
    const float x = barX(70); // the bar's middle, 70 frames into the view
    holdKey(GLFW_KEY_LEFT_SHIFT, [&] { ui.drag(ImVec2(x, barY(0)), ImVec2(x + 40 * zoom, barY(0)), 0, body); });
    const FrameRange& range = s->RowForProject(intro).ranges[0];
    EXPECT_EQ(range.start, last - 40);
    EXPECT_EQ(range.end, last);
    EXPECT_EQ(keyFrames(cvarNamed(node, "position")), std::vector<int32_t>{110});
}

// A Shift-drag carries the project's keys with their spacing: the bar stops where the first key meets frame 0 or
// the last one frame 2147483647, so no two keys ever come to one frame, and the saved file holds what the bar shows.
TEST_F(TimelineWidgetTest, AShiftDraggedBarStopsWhereItsKeysMeetAnEndAndNeverPilesThem)
{
    constexpr int32_t last = std::numeric_limits<int32_t>::max();
    struct Case
    {
        const char* what;
        FrameRange before;
        std::vector<int32_t> keys;
        int32_t frames; // dragged by
        FrameRange expected;
        std::vector<int32_t> moved;
    };
    const Case cases[] = {
        {"keys before the range's start", {100, 200}, {40, 150, 160}, -80, {60, 160}, {0, 110, 120}},
        {"a key at 0", {100, 200}, {0, 100}, -50, {100, 200}, {0, 100}},
        {"a key at 0, forward", {100, 200}, {0, 100}, 20, {120, 220}, {20, 120}},
        {"keys near the last frame", {100, 200}, {150, last - 10}, 30, {110, 210}, {160, last}},
        {"a key on the last frame", {100, 200}, {150, last}, 30, {100, 200}, {150, last}},
        {"a reversed range", {200, 100}, {30, 60, 210}, -50, {70, 170}, {0, 30, 180}},
        {"a drag the range's start stops at 0", {10, 50}, {100, 130}, -20, {0, 40}, {90, 120}},
    };
    EngineComponent* node = addKeyed(intro, "node", {});
    node->uuid = 41;
    Cvar* position = cvarNamed(node, "position");
    position->uuid = 42;
    Sequence* s = sequenceGet();
    ScopedTempDir dir;
    for (const Case& c : cases)
    {
        s->RowForProject(intro).ranges = {c.before};
        keyframeTrack(position).keys.clear();
        for (int32_t frame : c.keys)
            keyframeSet(position, frame, {float(frame), 0, 0, 0});
        selectedRow = 0;
        s->selected_range = 0;
        const float x = barX(std::min(c.before.start, c.before.end)) + 40;
        holdKey(GLFW_KEY_LEFT_SHIFT,
                [&] { ui.drag(ImVec2(x, barY(0)), ImVec2(x + float(c.frames) * zoom, barY(0)), 0, body); });
        const FrameRange& range = s->RowForProject(intro).ranges[0];
        EXPECT_EQ(range.start, c.expected.start) << c.what;
        EXPECT_EQ(range.end, c.expected.end) << c.what;
        EXPECT_EQ(keyFrames(position), c.moved) << c.what;
        // Each key keeps its own value: none was piled onto another's frame.
        for (const Keyframe& key : keyframeTrack(position).keys)
            EXPECT_EQ(key.value.x, float(c.keys[size_t(&key - keyframeTrack(position).keys.data())])) << c.what;

        const std::filesystem::path saved = dir.path / "sequencer.json";
        ASSERT_TRUE(SequencerManager::Save(saved.string())) << c.what;
        const nlohmann::json file = nlohmann::json::parse(readTextFile(saved));
        std::vector<int32_t> frames;
        for (const nlohmann::json& key : file["components"][0]["cvars"][0]["keyframes"])
            frames.push_back(key["frame"].get<int32_t>());
        EXPECT_EQ(frames, c.moved) << c.what;
        EXPECT_EQ(file["projects"][0]["ranges"][0]["frame_start"], c.expected.start) << c.what;
        EXPECT_EQ(file["projects"][0]["ranges"][0]["frame_end"], c.expected.end) << c.what;
    }
}

TEST_F(TimelineWidgetTest, AFirstClickSelectsARangeWithoutMovingIt)
{
    struct Case
    {
        const char* what;
        float release; // pixels from the press
        bool clicked;
        int32_t selectedRow;
        FrameRange range = {10, 50};
    };
    const Case cases[] = {
        {"click", 0, true, 0},
        {"press and release five frames away", 5 * zoom, false, -1},
        {"click on a reversed range, drawn from frame 10 to 50", 0, true, 0, {50, 10}},
    };
    Sequence* s = sequenceGet();
    for (const Case& c : cases)
    {
        s->RowForProject(intro).ranges = {c.range};
        selectedRow = s->selected_range = -1;
        clicked = false;
        ui.drag(ImVec2(barX(30), barY(0)), ImVec2(barX(30) + c.release, barY(0)), 0, body);
        EXPECT_EQ(clicked, c.clicked) << c.what;
        EXPECT_EQ(selectedRow, c.selectedRow) << c.what;
        EXPECT_EQ(s->RowForProject(intro).ranges[0].start, c.range.start) << c.what;
        EXPECT_EQ(s->RowForProject(intro).ranges[0].end, c.range.end) << c.what;
    }
}

TEST(TimelineRuler, LabelsAreAtLeast150PixelsApartAndReadMinutesAndSeconds)
{
    const std::pair<float, int32_t> steps[] = {{10.0f, 20}, {15.0f, 10}, {2.0f, 80}, {0.3f, 640}, {50.0f, 10}};
    for (const auto& [framePixelWidth, step] : steps)
        EXPECT_EQ(timelineLabelStep(framePixelWidth), step) << framePixelWidth;
    EXPECT_EQ(timelineFrameLabel(6000), "6000 [1:00]");
    EXPECT_EQ(timelineFrameLabel(150), "150 [0:01]");
    EXPECT_EQ(timelineFrameLabel(12345), "12345 [2:03]");
}

TEST_F(TimelineWidgetTest, TheCornerToggleCollapsesTheWidgetToOneLine)
{
    for (const char* name : {"b", "c", "d", "e"})
        addProject(name);
    const float fullHeight = widgetHeight;
    ui.click(canvas + ImVec2(10, 10), 0, body);
    EXPECT_FALSE(sequenceGet()->expanded);
    EXPECT_EQ(widgetHeight, 20.0f);
    EXPECT_GT(fullHeight, 100.0f);
    EXPECT_EQ(timelineSummary(300, sequenceGet()->RowCount()), "300 Frames / 5 entries");
    ui.click(canvas + ImVec2(10, 10), 0, body);
    EXPECT_TRUE(sequenceGet()->expanded);
}

TEST_F(TimelineWidgetTest, ZoomIsHeldBetweenItsLimits)
{
    const std::pair<float, float> zooms[] = {{100.0f, 50.0f}, {0.001f, 0.01f}, {3.0f, 3.0f}};
    for (const auto& [asked, held] : zooms)
    {
        timelineWidgetReset();
        sequenceGet()->view_frame_range = asked;
        ui.runFrames(1, body);
        EXPECT_EQ(sequenceGet()->view_frame_range, held) << asked;
    }
}

TEST_F(TimelineWidgetTest, AnEmptyFrameRangeNeitherScrubsNorScrolls)
{
    Sequence* s = sequenceGet();
    for (int32_t end : {0, -1})
    {
        s->frame_end = end;
        s->frame_current = 0;
        ui.drag(canvas + ImVec2(400, 10), canvas + ImVec2(600, 10), 0, body);
        EXPECT_EQ(s->frame_current, 0) << end;
        const float scrollY = canvas.y + 400 - 16 - 14 + 7;
        ui.drag(ImVec2(barX(0) + 20, scrollY), ImVec2(barX(0) + 300, scrollY), 0, body);
        holdKey(GLFW_KEY_LEFT_CONTROL,
                [&]
                {
                    ui.moveMouse(ImVec2(barX(0) + 100, barY(0)));
                    ui.scrollWheel(-1);
                    ui.runFrames(1, body);
                });
        EXPECT_EQ(s->view_frame_start, 0) << end;
        EXPECT_EQ(s->frame_current, 0) << end;
    }
}

TEST_F(TimelineWidgetTest, ScrubbingTheRulerMovesTheCurrentFrame)
{
    ui.drag(canvas + ImVec2(400, 10), canvas + ImVec2(500, 10), 0, body);
    EXPECT_EQ(sequenceGet()->frame_current, 100);
}

TEST_F(TimelineWidgetTest, TheScrollHandleScrollsAndCtrlWheelZoomsTowardsTheMouse)
{
    Sequence* s = sequenceGet();
    s->frame_end = 3000;
    ui.runFrames(1, body);
    // The handle spans the visible tenth or so of the frames; a tenth of the track scrolls by 300 frames.
    const float trackLeft = canvas.x + 300, trackWidth = 1000 - 16 - 300, handleY = canvas.y + 384 - 14 + 6;
    ui.drag(ImVec2(trackLeft + 40, handleY), ImVec2(trackLeft + 40 + trackWidth / 10, handleY), 0, body);
    EXPECT_NEAR(s->view_frame_start, 300, 2);

    s->view_frame_start = 0;
    holdKey(GLFW_KEY_LEFT_CONTROL,
            [&]
            {
                ui.moveMouse(ImVec2(trackLeft + trackWidth / 2, barY(0)));
                ui.scrollWheel(1);
                ui.runFrames(1, body);
            });
    ui.runFrames(1, body); // the zoom reaches the caller on the next frame
    EXPECT_FLOAT_EQ(s->view_frame_range, zoom * 1.1f);
    EXPECT_GT(s->view_frame_start, 0) << "the frame under the mouse stays put";
}

TEST_F(TimelineWidgetTest, CvarTogglesFlipEvaluationCycleInterpolationAndFlipSphericalForRotations)
{
    EngineComponent* node = addKeyed(intro, "node", {10});
    keyframeSet(cvarNamed(node, "rotation"), 10, {0, 0, 0, 0});
    const KeyframeTrack& position = keyframeTrack(cvarNamed(node, "position"));
    const KeyframeTrack& rotation = keyframeTrack(cvarNamed(node, "rotation"));
    ui.runFrames(1, body);
    // Names end 120 pixels left of the legend's edge; the boxes follow 10, 25 and 40 pixels after.
    const float nameEnd = canvas.x + 300 - 120, line0 = contentOrigin().y + 20 + 21 + 7, line1 = line0 + 14;
    auto clickBox = [&](float offset, float y) { ui.click(ImVec2(nameEnd + offset, y), 0, body); };
    clickBox(15, line0);
    EXPECT_FALSE(position.active);
    clickBox(15, line0);
    EXPECT_TRUE(position.active);
    struct Interpolation
    {
        bool interpolated, linear;
    };
    for (const Interpolation expected : {Interpolation{false, true}, {false, false}, {true, false}})
    {
        clickBox(30, line0);
        EXPECT_EQ(position.interpolated, expected.interpolated);
        EXPECT_EQ(position.linear, expected.linear);
    }
    // A file may set both: the track is drawn linear, so the next step is None.
    keyframeTrack(cvarNamed(node, "position")).linear = true;
    clickBox(30, line0);
    EXPECT_FALSE(position.interpolated);
    EXPECT_FALSE(position.linear);
    clickBox(45, line0);
    EXPECT_FALSE(position.spherical) << "only rotations have the spherical marker";
    clickBox(45, line1);
    EXPECT_TRUE(rotation.spherical);
}

// The selected keys move together: a selection dragged by its own spacing moves as a whole, and a key whose frame
// is held by a key that does not move stays, so that no key is lost.
TEST_F(TimelineWidgetTest, SelectedKeysMoveTogetherAndNeverOntoAKeyThatStays)
{
    EngineComponent* node = addKeyed(intro, "node", {});
    Cvar* position = cvarNamed(node, "position");
    Sequence* s = sequenceGet();
    struct Case
    {
        const char* what;
        std::vector<int32_t> selected; // the first clicked, the others Ctrl-clicked
        int32_t from, to;
        std::vector<int32_t> keys, selectedAfter;
    };
    const Case cases[] = {
        {"onto a key that stays", {10}, 10, 20, {10, 20}, {10}},
        {"two keys by their spacing", {10, 20}, 20, 30, {20, 30}, {20, 30}},
        {"two keys past frame 0: they stop there, apart", {10, 20}, 20, -15, {0, 10}, {0, 10}},
    };
    for (const Case& c : cases)
    {
        keyframeTrack(position).keys.clear();
        keyframeSetMany(position, {{{10, 0, 0, 0}, 10}, {{20, 0, 0, 0}, 20}});
        s->keyframe_selection.clear();
        ui.runFrames(1, body);
        ui.click(keyMark(c.selected[0]), 0, body);
        for (size_t i = 1; i < c.selected.size(); ++i)
            holdKey(GLFW_KEY_LEFT_CONTROL, [&] { ui.click(keyMark(c.selected[i]), 0, body); });
        ASSERT_EQ(s->keyframe_selection.size(), c.selected.size()) << c.what;
        // Left behind by a project drag: its key is gone, so it moves nothing and is dropped.
        s->keyframe_selection.push_back({position, 77});

        holdKey(GLFW_KEY_LEFT_SHIFT, [&] { ui.drag(keyMark(c.from), keyMark(c.to), 0, body, 1); });
        EXPECT_EQ(keyFrames(position), c.keys) << c.what;
        std::vector<int32_t> selected;
        for (const KeyframeSelection& entry : s->keyframe_selection)
            selected.push_back(entry.frame);
        EXPECT_EQ(selected, c.selectedAfter) << c.what;
    }
}

// A key dragged past its neighbours, in one step or a frame at a time, takes its place among them with its
// selection, and the track gives at every frame what the same keys give when set in frame order, as the saved
// file, the player and the recorder have them.
TEST_F(TimelineWidgetTest, AKeyDraggedPastOthersTakesItsPlaceInFrameOrder)
{
    EngineComponent* node = addKeyed(intro, "node", {});
    EngineComponent* sorted = addKeyed(intro, "sorted", {});
    Cvar* position = cvarNamed(node, "position");
    Sequence* s = sequenceGet();
    Cvar* expected = cvarNamed(sorted, "position");
    keyframeSetMany(expected, {{{30, 0, 0, 0}, 5}, {{10, 0, 0, 0}, 10}, {{20, 0, 0, 0}, 20}});
    // Four pixels a frame: a step of one frame is more than the two pixels a key drag waits for.
    const float wide = 4.0f;
    s->view_frame_range = wide;
    timelineWidgetReset();
    for (const int steps : {1, 25})
    {
        keyframeTrack(position).keys.clear();
        keyframeSetMany(position, {{{10, 0, 0, 0}, 10}, {{20, 0, 0, 0}, 20}, {{30, 0, 0, 0}, 30}});
        ui.runFrames(1, body);
        ui.drag(keyMark(30, wide), keyMark(5, wide), 0, body, steps);
        EXPECT_EQ(keyFrames(position), (std::vector<int32_t>{5, 10, 20})) << steps;
        ASSERT_EQ(s->keyframe_selection.size(), 1u) << steps;
        EXPECT_EQ(s->keyframe_selection[0].frame, 5) << "the moved key stays selected";
        for (const float frame : {4.0f, 7.0f, 15.0f, 25.0f})
            EXPECT_EQ(evaluateKeyframes(position, frame).x, evaluateKeyframes(expected, frame).x) << frame;
    }
}

TEST_F(TimelineWidgetTest, DeleteRemovesTheSelectedKeysAndEmptiesTheSelection)
{
    EngineComponent* node = addKeyed(intro, "node", {10, 20, 30});
    Cvar* position = cvarNamed(node, "position");
    Sequence* s = sequenceGet();
    ui.runFrames(1, body);
    ui.click(keyMark(20), 0, body);
    holdKey(GLFW_KEY_LEFT_CONTROL, [&] { ui.click(keyMark(30), 0, body); });
    tapKey(GLFW_KEY_DELETE, body);
    EXPECT_EQ(keyFrames(position), std::vector<int32_t>{10});
    EXPECT_TRUE(s->keyframe_selection.empty());
}

TEST_F(TimelineWidgetTest, RightBracketSelectsEveryKeyFromTheCurrentFrameOn)
{
    EngineComponent* node = addKeyed(intro, "node", {10, 20, 30});
    timeline_frame = 20;
    tapKey(GLFW_KEY_RIGHT_BRACKET, body);
    const std::vector<KeyframeSelection>& selection = sequenceGet()->keyframe_selection;
    ASSERT_EQ(selection.size(), 2u);
    EXPECT_EQ(selection[0].cvar, cvarNamed(node, "position"));
    EXPECT_EQ(selection[0].frame, 20);
    EXPECT_EQ(selection[1].frame, 30);
}

namespace
{
struct SelectionRecord : ComponentSelectionListener
{
    void onComponentSelection(EngineComponent* component, bool selected) override
    {
        heard.emplace_back(component, selected);
    }
    std::vector<std::pair<EngineComponent*, bool>> heard;
};
} // namespace

TEST_F(TimelineWidgetTest, TheSelectionBoxSelectsComponentsAndTellsTheListeners)
{
    EngineComponent* node = addKeyed(intro, "node", {10});
    EngineComponent* other = addKeyed(intro, "other", {10});
    SelectionRecord record;
    SelectionListeners.push_back(&record);
    ui.runFrames(1, body);
    const ImVec2 box = canvas + ImVec2(20, contentOrigin().y - canvas.y + 20 + 21 + 6);
    struct Case
    {
        int modifier; // a GLFW key held during the click, or 0
        bool otherBefore;
        bool selected;
        bool otherAfter;
    };
    const Case cases[] = {
        {0, true, true, false},
        {GLFW_KEY_LEFT_CONTROL, false, false, false},
        {GLFW_KEY_LEFT_SHIFT, true, true, true},
    };
    for (const Case& c : cases)
    {
        node->selected = c.modifier == GLFW_KEY_LEFT_CONTROL;
        other->selected = c.otherBefore;
        record.heard.clear();
        if (c.modifier)
            holdKey(c.modifier, [&] { ui.click(box, 0, body); });
        else
            ui.click(box, 0, body);
        EXPECT_EQ(node->selected, c.selected) << c.modifier;
        EXPECT_EQ(other->selected, c.otherAfter) << c.modifier;
        std::vector<std::pair<EngineComponent*, bool>> expected;
        if (c.otherBefore != c.otherAfter)
            expected.emplace_back(other, c.otherAfter);
        expected.emplace_back(node, c.selected);
        EXPECT_EQ(record.heard, expected) << c.modifier;
    }
    SelectionListeners.clear();
}
