/*
 * Checks how projects, their frame ranges and keyed components combine on the timeline, with the
 * sequence, project and keyframe functions called directly and no widget drawn. Tests build
 * projects through the fixture, set ranges on the row of a project and keys on a component's
 * cvars, then read back active projects, rows, key frames or cvar values. Sequence, project list
 * and tracks are shared state, which the fixture resets before a test. Rows are filled by
 * RebuildRows, so tests that index a row call it first, after the keys are set.
 */
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"
#include "timeline_fixture.h"

#include "fx/scene/transform_nodes.h"

#include <imgui.h>

namespace
{
// Reduces projects to their names in order, so that a failed comparison prints readable text
// instead of pointers.
std::vector<std::string> names(const std::vector<Project*>& projects)
{
    std::vector<std::string> out;
    for (const Project* p : projects)
        out.push_back(p->name);
    return out;
}
} // namespace

TEST_F(TimelineTest, ActiveProjectsHonourInclusiveEndsOverlapsAndFallBackToTheFirst)
{
    Project* intro = addProject("intro");
    Project* tunnel = addProject("tunnel");
    Project* outro = addProject("outro");
    Sequence* s = sequenceGet();
    s->RowForProject(intro).ranges = {{0, 99}};
    // The later range comes first on purpose: frame 55 is found only if the lookup goes on past
    // {100, 200}.
    s->RowForProject(tunnel).ranges = {{100, 200}, {50, 60}};
    s->RowForProject(outro).ranges = {{150, 300}};

    struct Case
    {
        int frame;
        std::vector<std::string> expected;
    };
    // Frames 99 and 100 sit on either side of the change from intro to tunnel, and 200 is tunnel's
    // last frame, which still counts.
    const Case cases[] = {
        {0, {"intro"}},
        {99, {"intro"}},
        {100, {"tunnel"}},
        {55, {"intro", "tunnel"}},
        {150, {"tunnel", "outro"}},
        {200, {"tunnel", "outro"}},
        {301, {"intro"}}, // nothing covers it: the first project
        {-1, {"intro"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(names(activeProjectsAt(c.frame)), c.expected) << "frame " << c.frame;

    // Frame 150 has tunnel and outro active, in that order, so outro is the last layer although
    // intro was made current first.
    s->frame_current = 150;
    EXPECT_EQ(uiCurrentProject(), outro) << "the editor works on the last active layer";
}

// The layer positions a production uses: the most projects active at one frame, whatever order and overlap their
// ranges come in.
TEST_F(TimelineTest, TheMostProjectsActiveAtOnceCountEachProjectOnce)
{
    // In the widest case, frames 590 to 600 hold projects 0, 1 and 2, and 650 to 700 hold 0, 2 and
    // 3. Project 1 ends at 600, before project 3 starts, so the answer is 3 and not 4. The
    // reversed {50, 10} adds nothing to the count.
    const struct
    {
        const char* name;
        std::vector<std::vector<FrameRange>> ranges; // a project each
        size_t most;
    } cases[] = {
        {"no project", {}, 0},
        {"a project without ranges", {{}}, 1},
        {"one after the other", {{{0, 99}}, {{100, 200}}, {{201, 300}}}, 1},
        {"inclusive ends meet", {{{0, 100}}, {{100, 200}}}, 2},
        {"a project's own overlapping ranges", {{{0, 100}, {50, 150}, {151, 160}}, {{300, 400}}}, 1},
        {"three at the widest frame", {{{0, 1000}}, {{500, 600}, {10, 20}}, {{590, 700}}, {{650, 800}}}, 3},
        {"a range ending before it starts", {{{50, 10}}, {{0, 100}}}, 1},
    };
    for (const auto& c : cases)
    {
        // The fixture's own list still owns the projects of earlier cases and frees them when the
        // test ends.
        projectReset();
        sequenceReset();
        for (size_t i = 0; i < c.ranges.size(); ++i)
            sequenceGet()->RowForProject(addProject(std::to_string(i))).ranges = c.ranges[i];
        EXPECT_EQ(mostProjectsActiveAtOnce(), c.most) << c.name;
    }
}

TEST_F(TimelineTest, RowsListProjectsWithTheShownProjectsAnimatedComponents)
{
    Project* intro = addProject("intro");
    Project* tunnel = addProject("tunnel");
    EngineComponent* still = nullcomponent::Create("still");
    EngineComponent* moving = nullcomponent::Create("moving");
    // Only moving gets keys below, so still must be absent from the rows.
    intro->components = {still, moving};
    EngineComponent* elsewhere = nullcomponent::Create("elsewhere");
    tunnel->components = {elsewhere};
    for (const char* name : {"position", "rotation", "scale"})
        keyframeSet(cvarNamed(moving, name), 10, {1, 2, 3, 0});
    // This component is keyed too, but its project is not the one shown, so tunnel's row has no
    // component row after it.
    keyframeSet(cvarNamed(elsewhere, "position"), 10, {1, 2, 3, 0});

    Sequence* s = sequenceGet();
    // Makes a project other than the shown one current, as otherwise the check that it is restored
    // could not fail.
    projectMakeCurrent(tunnel);
    s->RebuildRows(intro);
    EXPECT_EQ(currentProject, tunnel) << "the current project is restored";
    ASSERT_EQ(s->RowCount(), 3);
    EXPECT_EQ(s->rows[0]->project, intro);
    EXPECT_EQ(s->rows[1]->component, moving);
    EXPECT_EQ(s->rows[1]->project, intro);
    EXPECT_EQ(s->rows[2]->project, tunnel);
    EXPECT_STREQ(s->RowLabel(1), "[01] moving");
    EXPECT_STREQ(s->RowLabel(2), "[02] tunnel");
    EXPECT_STREQ(s->RowTypeName(s->rows[1]->type), "Null");

    // The row starts expanded, with its three keyed cvars; one toggle collapses its extra height
    // to 0.
    EXPECT_EQ(s->RowHeight(1), 45);
    s->ToggleExpanded(1);
    EXPECT_EQ(s->RowHeight(1), 0);
    EXPECT_EQ(s->RowHeight(0), 0);

    // A component's bars follow its project's ranges.
    s->RowForProject(intro).ranges = {{20, 80}, {120, 140}};
    int start = 0, end = 0;
    // Asks for row 1, range 1, which is the second range, {120, 140}. The rows are not rebuilt
    // after the ranges change, so the component row has to follow them by itself.
    s->GetRange(1, 1, &start, &end, nullptr, nullptr);
    EXPECT_EQ(start, 120);
    EXPECT_EQ(end, 140);
}

TEST_F(TimelineTest, AComponentRowMadeBeforeItHadKeysShowsItsProjectsRangesAndItsType)
{
    Project* intro = addProject("intro");
    EngineComponent* node = nullcomponent::Create("node");
    intro->components = {node};
    Sequence* s = sequenceGet();
    // As the file writer leaves it for a component without keys.
    SequenceRow empty;
    empty.ranges.clear();
    // Put in before RebuildRows, so that the rebuild meets an existing entry for the component
    // instead of making a new one.
    s->component_rows.emplace(node, empty);
    s->RowForProject(intro).ranges = {{20, 80}, {120, 140}};
    keyframeSet(cvarNamed(node, "position"), 10, {1, 2, 3, 0});
    s->RebuildRows(intro);
    ASSERT_EQ(s->RowCount(), 2);
    EXPECT_EQ(s->RangeCount(1), 2);
    EXPECT_STREQ(s->RowTypeName(s->rows[1]->type), "Null");
}

TEST_F(TimelineTest, ShiftDraggingAProjectRangeMovesItsKeysButNeverBelowZero)
{
    Project* intro = addProject("intro");
    EngineComponent* node = nullcomponent::Create("node");
    intro->components = {node};
    Cvar* position = cvarNamed(node, "position");
    keyframeSet(position, 5, {0, 0, 0, 0});
    keyframeSet(position, 500, {1, 0, 0, 0});
    Sequence* s = sequenceGet();
    s->RebuildRows(intro);

    // DragMoved depends on the Shift state, which lives in the ImGui context, so a context must
    // exist before the first drag.
    ImGui::CreateContext();
    s->DragMoved(0, 0, 10);
    EXPECT_EQ(keyframeTrack(position).keys[0].frame, 5) << "without Shift only the range moves";
    ImGui::GetIO().KeyShift = true;
    // Shift is down from here on, so only the kind of row keeps the keys still.
    s->DragMoved(1, 0, 10);
    EXPECT_EQ(keyframeTrack(position).keys[0].frame, 5) << "a component row's drag moves no keys";
    s->DragMoved(0, 0, 10);
    EXPECT_EQ(keyframeTrack(position).keys[0].frame, 15);
    EXPECT_EQ(keyframeTrack(position).keys[1].frame, 510);
    // The keys keep their spacing: the shift stops where the first key meets frame 0.
    s->DragMoved(0, 0, -1000);
    // The keys stood at 15 and 510, so of the 1000 frames asked for only 15 are taken, and 510
    // becomes 495.
    EXPECT_EQ(keyframeTrack(position).keys[0].frame, 0);
    EXPECT_EQ(keyframeTrack(position).keys[1].frame, 495);

    // Another project's bar carries its own keys, not the shown project's.
    Project* outro = addProject("outro");
    EngineComponent* other = nullcomponent::Create("other");
    outro->components = {other};
    keyframeSet(cvarNamed(other, "position"), 700, {0, 0, 0, 0});
    // Brings in a row for the new project: intro is row 0, node row 1 and outro row 2.
    s->RebuildRows(intro);
    ASSERT_EQ(s->rows[2]->project, outro);
    s->DragMoved(2, 0, 100);
    EXPECT_EQ(keyframeTrack(cvarNamed(other, "position")).keys[0].frame, 800);
    EXPECT_EQ(keyframeTrack(position).keys[1].frame, 495);
    ImGui::DestroyContext();
}

TEST_F(TimelineTest, ApplyKeyframesWritesActiveTracksOfEveryProjectWhenExporting)
{
    Project* intro = addProject("intro");
    Project* tunnel = addProject("tunnel");
    EngineComponent* here = nullcomponent::Create("here");
    EngineComponent* there = nullcomponent::Create("there");
    intro->components = {here};
    tunnel->components = {there};
    Cvar* position = cvarNamed(here, "position");
    Cvar* scale = cvarNamed(here, "scale");
    Cvar* remote = cvarNamed(there, "position");
    // Two keys make x equal to the frame number, so an expected value below is simply the frame at
    // which the track was evaluated.
    for (Cvar* cvar : {position, scale, remote})
    {
        keyframeSet(cvar, 0, {0, 0, 0, 0});
        keyframeSet(cvar, 100, {100, 0, 0, 0});
    }
    keyframeTrack(scale).active = false;
    // With interpolation off, the linear flag must not matter: frame 12.9 is cut to 12 and gives
    // 12.
    keyframeTrack(remote).interpolated = false;
    keyframeTrack(remote).linear = true;

    export_variables = false;
    applyKeyframes(50.0);
    EXPECT_EQ(position->value.x, 0.0f) << "nothing is written unless variables are exported";

    export_variables = true;
    // A value the track would not give at this frame, where it would write about 12.9, so an
    // overwrite would show.
    scale->value = {7, 7, 7, 0};
    applyKeyframes(12.9);
    EXPECT_NEAR(position->value.x, 12.9f, 1e-4f);
    EXPECT_EQ(remote->value.x, 12.0f) << "a track without interpolation is evaluated at the whole frame";
    EXPECT_EQ(scale->value.x, 7.0f) << "an inactive track leaves its cvar alone";
    // The cvar in tunnel was written as well, yet intro must still be current afterwards.
    EXPECT_EQ(currentProject, intro);
}

TEST_F(TimelineTest, ForgettingAComponentDropsItsRowSelectionAndTracks)
{
    Project* intro = addProject("intro");
    EngineComponent* node = nullcomponent::Create("node");
    intro->components = {node};
    Cvar* position = cvarNamed(node, "position");
    keyframeSet(position, 10, {1, 0, 0, 0});
    Sequence* s = sequenceGet();
    s->RebuildRows(intro);
    // The selection refers to the cvar and selected_row to the component's row, so both have to be
    // cleared along with the component.
    s->keyframe_selection.push_back({position, 10});
    s->selected_row = s->rows[1];

    sequencerForgetComponent(node);
    // The cvar can still be read because forgetting does not free the component; the fixture
    // deletes it through its project.
    EXPECT_FALSE(hasKeyframes(position));
    EXPECT_TRUE(s->keyframe_selection.empty());
    EXPECT_FALSE(s->component_rows.contains(node));
    // Only the project row is left, without the test calling RebuildRows again.
    EXPECT_EQ(s->RowCount(), 1);
    EXPECT_EQ(s->selected_row, nullptr);
}
