/*
 * Exercises the node editor window without a display: the tests send mouse and key events, run
 * frames, and compare what the components hold with what the canvas shows. A link is the id of an
 * output pin stored in the connections of an input pin, while a node's place exists twice, as
 * editorX and editorY on the component and as a position on the canvas. Most checks are about
 * those two staying in step, and about the links of a multi input following the heights of their
 * nodes. Pin and node positions on the canvas come from drawing, so a test runs frames after a
 * change before it aims the mouse at anything. The fixture shares one project, one canvas context
 * and the global nodeEditor between the helpers and the tests.
 */
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_test_support.h"
#include "headless_ui.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <GLFW/glfw3.h>
#include <fmt/format.h>

#include <algorithm>
#include <map>
#include <set>

namespace
{
// The editor's window over a project of real scene components: two Null nodes feeding a camera's single
// input and a scene group's multi-connection "child" input.
struct NodeEditorTest : GraphTest
{
    // The canvas context must exist before the editor is made, and the components get their places
    // before the first frame draws them. Resetting the sequence and the keyframes keeps keys and
    // rows of an earlier test out of this one.
    void SetUp() override
    {
        GraphTest::SetUp();
        sequenceReset();
        keyframeReset();
        canvasContextCreate();
        nodeEditor = new NodeEditor();
        // A global that outlives the fixture, which is why TearDown sets it back to null.
        graphLoadedHook = uiApplyLoadedGraphLayout;
        upper = place(create("Null", "upper"), 20, 40);
        lower = place(create("Null", "lower"), 20, 220);
        camera = place(create("Camera", "camera"), 420, 40);
        group = place(create("SceneGroup", "group"), 420, 260);
        // ImGui's SetWindowPos and SetWindowSize by name do nothing for a window that does not
        // exist yet, so the window has to be drawn before the next call can move it.
        frames(2);
        // Larger than its tile in the editor's layout, so that every node of these tests is in view.
        ui.runFrames(1,
                     []
                     {
                         ImGui::SetWindowPos("Simple node editor", ImVec2(20, 420));
                         ImGui::SetWindowSize("Simple node editor", ImVec2(1100, 560));
                         uiDrawNodeEditorWindow();
                     });
    }
    // Undoes SetUp backwards: the hook goes first, then the editor, then the canvas context the
    // editor was made on. The global pointer is nulled so that nothing finds the deleted editor
    // through it.
    void TearDown() override
    {
        graphLoadedHook = nullptr;
        delete nodeEditor;
        nodeEditor = nullptr;
        canvasContextDestroy();
        sequenceReset();
        keyframeReset();
    }

    // Writes the component's own place and leaves the canvas alone, which is enough for a node
    // that has not been drawn yet. A test that moves a node already on the canvas calls
    // canvasSetNodePosition instead. Returning the argument lets it wrap create().
    static EngineComponent* place(EngineComponent* component, float x, float y)
    {
        component->editorX = x;
        component->editorY = y;
        return component;
    }
    // Handed to the ui calls that take a frame body, so that frames run in the middle of a drag or
    // click draw the same window as frames() does.
    std::function<void()> body()
    {
        return [] { uiDrawNodeEditorWindow(); };
    }
    void frames(int count) { ui.runFrames(count, body()); }

    // Scales from the canvas's corner on screen: at zoom 0.5 the canvas point (300, 200) lies
    // (150, 100) right of and below hostOrigin. Panning is not added, so the point passed in must
    // already include it.
    ImVec2 toScreen(ImVec2 canvas) const
    {
        const float zoom = canvasGetZoom();
        return ImVec2(canvasContext->hostOrigin.x + canvas.x * zoom, canvasContext->hostOrigin.y + canvas.y * zoom);
    }
    // Gives the pin's position as last drawn. The id must belong to a pin that is on the canvas,
    // because find answers with a negative index for one it does not know; a pin just created
    // needs a frame first.
    ImVec2 pinScreen(int32_t id) const
    {
        const CanvasEditor& e = *canvasEditorGetCurrent();
        return toScreen(e.pins.records[size_t(e.pins.find(id))].position);
    }
    // The middle of the node's width, 6 canvas units below its top edge: a spot on the title,
    // where a press takes hold of the node and not of a pin.
    ImVec2 titleScreen(const EngineComponent* component) const
    {
        const CanvasEditor& e = *canvasEditorGetCurrent();
        const ImRect& rect = e.nodes.records[size_t(e.nodes.find(component->runtimeId))].rect;
        return toScreen(ImVec2(rect.GetCenter().x, rect.Min.y + 6));
    }
    // Replaces the selection instead of adding to it; an empty list just clears it. The frame at
    // the end carries the canvas's selection over to the editor, whose Clone, Copy and Delete are
    // called straight after this.
    void select(std::initializer_list<EngineComponent*> components)
    {
        canvasClearSelection();
        for (EngineComponent* component : components)
            canvasSelectNode(component->runtimeId);
        frames(1);
    }
    // Gives the first component with that name, or nullptr if there is none.
    EngineComponent* named(const std::string& name) const
    {
        for (EngineComponent* component : project->components)
            if (component->name == name)
                return component;
        return nullptr;
    }
    // This helper and child() give ids of input pins, to drag to or from; entity() gives the id of
    // an output pin, which is the kind of id that connections holds.
    static int32_t target(EngineComponent* camera) { return camera->FindInput("target obj")->id; }
    static int32_t child(EngineComponent* group) { return group->FindInput("child")->id; }
    static int32_t entity(EngineComponent* node) { return node->entityOutput->id; }

    // Large enough for the window as SetUp places it: its right edge is at 20 + 1100 = 1120 and
    // its bottom edge at 420 + 560 = 980.
    HeadlessUi ui{ImVec2(1600, 1000)};
    EngineComponent *upper, *lower, *camera, *group;
};

// Runs a list of drags on one graph and compares both inputs after each, so a step also shows that
// the input it does not aim at stays as it was.
TEST_F(NodeEditorTest, LinkRules)
{
    // The two lists are the complete connections expected after the step, in order, and not just
    // what the step changed.
    struct Step
    {
        const char* name;
        int32_t from, to; // pins; a detach starts on the link from `from` to `to` and drops it on empty canvas
        bool detach;
        std::vector<int32_t> cameraTarget, groupChildren;
    };
    // The steps build on each other and cannot be reordered. In the fourth, "upper" is linked
    // after "lower" but comes first, because it stands at height 40 and "lower" at 220. The fifth
    // changes nothing: a component cannot feed itself.
    const Step steps[] = {
        {"an output onto a single input", entity(lower), target(camera), false, {entity(lower)}, {}},
        {"a second link replaces the first", entity(upper), target(camera), false, {entity(upper)}, {}},
        {"onto a multi input", entity(lower), child(group), false, {entity(upper)}, {entity(lower)}},
        {"from the input, ordered by height",
         child(group),
         entity(upper),
         false,
         {entity(upper)},
         {entity(upper), entity(lower)}},
        {"within one component", entity(group), child(group), false, {entity(upper)}, {entity(upper), entity(lower)}},
        {"types are not compared",
         entity(group),
         target(camera),
         false,
         {entity(group)},
         {entity(upper), entity(lower)}},
        {"Ctrl-drag takes a link off", entity(lower), child(group), true, {entity(group)}, {entity(upper)}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        if (step.detach)
        {
            const ImVec2 out = pinScreen(step.from), in = pinScreen(step.to);
            // A point on the link 8 percent of the way from the input to the output, so that the
            // press lands on the link near its input end and not on the pin. With the input at
            // (420, 100) and the output at (120, 100) it is (396, 101).
            const ImVec2 nearInput(in.x - 0.08f * (in.x - out.x), in.y - 0.08f * (in.y - out.y) + 1);
            ui.pressKey(GLFW_KEY_LEFT_CONTROL);
            ui.drag(nearInput, toScreen(ImVec2(300, 520)), 0, body());
            ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        }
        else
            ui.drag(pinScreen(step.from), pinScreen(step.to), 0, body());
        frames(1);
        EXPECT_EQ(camera->FindInput("target obj")->connections, step.cameraTarget);
        EXPECT_EQ(group->FindInput("child")->connections, step.groupChildren);
        // The editor must not hold on to the state of a drag once the drag is over, whether it
        // made a link or was refused.
        EXPECT_TRUE(nodeEditor->dragTypes.empty());
    }
}

// Covers copies made from one component and from several: new identities, new names, no links, and
// a place clear of the nodes already there.
TEST_F(NodeEditorTest, CloneCopyAndPasteMakeFreshUnlinkedComponents)
{
    Cvar* position = CvarTreeFindCvar("position", upper->GetCvarBranch());
    ASSERT_NE(position, nullptr);
    // Values that a new component would hardly have by itself, so that finding the 2 again in the
    // clone shows that it was copied, and 777 can be told from a newly given uuid.
    position->value = {1, 2, 3, 0};
    position->uuid = 777;
    // This link joins two of the nodes copied together further down, so the paste has something to
    // leave out.
    camera->FindInput("target obj")->connections = {entity(upper)};
    // With panning in play, a place fixed in the view differs from the same place in the graph:
    // (400, 200) from the view's corner becomes 400 - 30 = 370 and 200 + 10 = 210.
    canvasSetPanning(ImVec2(30, -10));

    select({upper, lower});
    nodeEditor->Clone();
    EXPECT_EQ(project->components.size(), 4u) << "Clone takes exactly one selected component";

    select({upper});
    nodeEditor->Clone();
    EngineComponent* clone = named("upper Clone");
    ASSERT_NE(clone, nullptr);
    Cvar* copied = CvarTreeFindCvar("position", clone->GetCvarBranch());
    ASSERT_NE(copied, nullptr);
    EXPECT_EQ(copied->value.y, 2.0f);
    // The clone needs a cvar of its own: with a shared one, editing the clone would change the
    // original too.
    EXPECT_NE(copied, position);
    // Two checks, since a uuid left at zero would differ from 777 as well.
    EXPECT_NE(copied->uuid, 0u);
    EXPECT_NE(copied->uuid, position->uuid);
    EXPECT_NE(clone->uuid, upper->uuid);
    EXPECT_EQ(clone->GetCvarBranch()->branch_name, "upper Clone");
    // At (400, 200) from the view's corner, moved down below the group node it would cover there.
    frames(1);
    // The column stays at 370 while the height gives way: at 210 the clone would cover the group
    // node, which stands at (420, 260), so it ends up lower than that.
    EXPECT_EQ(clone->editorX, 370.0f);
    EXPECT_GT(clone->editorY, group->editorY);
    // Two boxes overlap when their ranges cross on both axes; the comparisons are strict, so nodes
    // that just touch pass. The size is checked first because a node that has not been drawn has
    // no height and would seem to cover nothing.
    auto coversNone = [](const EngineComponent* node, const std::vector<EngineComponent*>& others)
    {
        const ImVec2 at = canvasGetNodePosition(node->runtimeId), size = canvasGetNodeSize(node->runtimeId);
        ASSERT_GT(size.y, 0.0f);
        for (const EngineComponent* other : others)
        {
            const ImVec2 o = canvasGetNodePosition(other->runtimeId), os = canvasGetNodeSize(other->runtimeId);
            EXPECT_FALSE(at.x < o.x + os.x && o.x < at.x + size.x && at.y < o.y + os.y && o.y < at.y + size.y)
                << node->name << " covers " << other->name;
        }
    };
    coversNone(clone, {upper, lower, camera, group});

    // "upper" is the anchor of the group although it is named second here: the checks below
    // measure the other copies from its copy.
    select({camera, upper, group});
    nodeEditor->Copy();
    // Pasted twice: each copy gets a name no other node has, and each group lands clear of the nodes already there.
    struct Expected
    {
        const char* name;
        EngineComponent* source;
    };
    // The names depend on what happened before: "upper Clone" was taken by the Clone above, so the
    // first paste of "upper" starts at 2, while the camera and the group still start without a
    // number.
    const Expected pastes[2][3] = {
        {{"upper Clone 2", upper}, {"camera Clone", camera}, {"group Clone", group}},
        {{"upper Clone 3", upper}, {"camera Clone 2", camera}, {"group Clone 2", group}},
    };
    for (const auto& pasted : pastes)
    {
        // Taken before the paste, to prove that the named nodes are new and to give the nodes they
        // must not cover.
        const std::vector<EngineComponent*> before = project->components;
        nodeEditor->Paste();
        frames(1);
        const EngineComponent* first = named(pasted[0].name);
        ASSERT_NE(first, nullptr);
        for (const Expected& e : pasted)
        {
            SCOPED_TRACE(e.name);
            EngineComponent* copy = named(e.name);
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(std::count(before.begin(), before.end(), copy), 0) << "not a new node";
            EXPECT_EQ(copy->typeId, e.source->typeId);
            EXPECT_NE(copy->uuid, e.source->uuid);
            EXPECT_EQ(copy->GetCvarBranch()->branch_name, e.name);
            // The group keeps its layout, its first member at (400, 200) from the view's corner or below.
            EXPECT_FLOAT_EQ(copy->editorX, 370.0f + e.source->editorX - upper->editorX);
            // Heights are compared within the pasted group, since the whole group may have been
            // moved down to find room. The copy of "group" belongs 260 - 40 = 220 below the copy
            // of "upper".
            EXPECT_FLOAT_EQ(copy->editorY - first->editorY, e.source->editorY - upper->editorY);
            EXPECT_GE(first->editorY, 210.0f);
            // Even the link from "upper" to the camera is gone in the copies, although both of its
            // ends were copied.
            for (const InputPin* pin : copy->allInputs)
                EXPECT_TRUE(pin->connections.empty()) << pin->name;
            coversNone(copy, before);
        }
    }
    // Four nodes from SetUp, one clone and two pastes of three: 4 + 1 + 6 = 11.
    EXPECT_EQ(project->components.size(), 11u);
    std::set<std::string> names;
    for (const EngineComponent* component : project->components)
        EXPECT_TRUE(names.insert(component->name).second) << component->name << " twice";
}

// A deleted component is referred to from several places, and each one must let go of it: inputs
// fed by its outputs, keyframe tracks of its cvars, its sequencer row and the editor's selection.
TEST_F(NodeEditorTest, DeleteDropsTheComponentsLinksKeysAndRow)
{
    camera->FindInput("target obj")->connections = {entity(upper)};
    // The camera's output is put beside two others, so that the check after the delete shows one
    // link removed and the order of the remaining two kept.
    group->FindInput("child")->connections = {entity(upper), entity(lower), camera->allOutputs[0]->id};
    Cvar* fov = CvarTreeFindCvar("fov", camera->GetCvarBranch());
    ASSERT_NE(fov, nullptr);
    keyframeSet(fov, 10, {40, 0, 0, 0});
    // Asking for the row is what creates it, as the assertion below confirms.
    sequenceGet()->RowForComponent(camera);
    ASSERT_TRUE(sequenceGet()->component_rows.contains(camera));

    // Hovered and with its popup open when it goes.
    ui.moveMouse(titleScreen(camera));
    frames(1);
    // The right button opens the node's popup, which still refers to the camera when Delete runs.
    ui.click(titleScreen(camera), 1, body());
    select({camera});
    nodeEditor->Delete(false);
    // Frames drawn after the delete show that neither the hover nor the open popup makes the
    // window reach for the component that is gone.
    frames(2);
    EXPECT_EQ(project->components, (std::vector<EngineComponent*>{upper, lower, group}));
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(upper), entity(lower)}));
    EXPECT_FALSE(sequenceGet()->component_rows.contains(camera));
    EXPECT_EQ(keyframeFindTrack(fov), nullptr);
    EXPECT_TRUE(nodeEditor->selectedIds.empty());

    // With inputs: the group and everything feeding it, nothing else.
    EngineComponent* stray = create("Null", "stray");
    // "stray" feeds nothing, so it is the one node that must survive.
    select({group});
    nodeEditor->Delete(true);
    frames(1);
    EXPECT_EQ(project->components, std::vector<EngineComponent*>{stray});
}

// Links of a multi input follow the heights of their nodes, also when a node moves after it has
// been linked.
TEST_F(NodeEditorTest, DraggingAFeederAboveAnotherReordersTheInput)
{
    group->FindInput("child")->connections = {entity(upper), entity(lower)};
    // The drag ends above the canvas: the canvas keeps the mouse until the button is released.
    const ImVec2 from = titleScreen(lower);
    // Moves "lower" from height 220 to 220 - 230 = -10, above "upper" at 40.
    ui.drag(from, ImVec2(from.x, from.y - 230), 0, body());
    frames(1);
    EXPECT_LT(lower->editorY, upper->editorY);
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(lower), entity(upper)}));
}

TEST_F(NodeEditorTest, ANewLinkIsOrderedWhereItsNodeIsAndAClickKeepsTheOrder)
{
    // "lower" feeds nothing while it is dragged above "upper", so its new place is only on the canvas yet.
    const ImVec2 from = titleScreen(lower);
    ui.drag(from, ImVec2(from.x, from.y - 230), 0, body());
    // "upper" is linked first on purpose: if links were kept in the order they were made, the
    // result would be the reverse of the one expected.
    ui.drag(pinScreen(entity(upper)), pinScreen(child(group)), 0, body());
    ui.drag(pinScreen(entity(lower)), pinScreen(child(group)), 0, body());
    frames(1);
    const std::vector<int32_t> dropped = {entity(lower), entity(upper)};
    EXPECT_EQ(group->FindInput("child")->connections, dropped);
    // A press and release without movement goes through the same mouse handling as a drag, but
    // must not count as a move.
    ui.click(titleScreen(lower), 0, body());
    frames(1);
    EXPECT_EQ(group->FindInput("child")->connections, dropped) << "a click reorders nothing";
}

// The cap keeps the first messages and drops the later ones: of 15 sent, numbers 0 to 10 stay,
// which makes 11. The group's own message is not crowded out by the camera's, and drawing a frame
// empties the lot.
TEST_F(NodeEditorTest, StatusMessagesAreCappedPerComponentAndFrame)
{
    for (int i = 0; i < 15; ++i)
        reportComponentStatus(camera, 2, "message " + std::to_string(i));
    reportComponentStatus(group, 1, "one");
    EXPECT_EQ(nodeEditor->statusMessages[camera->runtimeId].size(), 11u);
    EXPECT_EQ(nodeEditor->statusMessages[camera->runtimeId].back().text, "message 10");
    EXPECT_EQ(nodeEditor->statusMessages[group->runtimeId].size(), 1u);
    frames(1);
    EXPECT_TRUE(nodeEditor->statusMessages.empty());
}

// Clicks the real button and reads the files back from disk, once for a normal save and once over
// a graph file that could not be read.
TEST_F(NodeEditorTest, SaveGraphLayoutWritesThroughTheGuardedSaves)
{
    const std::filesystem::path folder = dir.path / "assets" / project->path;
    std::filesystem::create_directories(folder);
    // Moves the node on the canvas alone, so the save has to copy the place into the component
    // before it writes the component out.
    canvasSetNodePosition(upper->runtimeId, ImVec2(77, 88));
    // "SaveGraphLayout" is the toolbar's first button: window corner, padding, title bar.
    const ImVec2 button(20 + 8 + 30, 420 + 19 + 8 + 9);
    ui.click(button, 0, body());
    EXPECT_EQ(upper->editorX, 77.0f);
    const std::string graph = readTextFile(folder / "graph.json");
    // The number is matched as text, so this also fixes how a whole number is written, with its
    // ".0".
    EXPECT_NE(graph.find("\"x\": 77.0"), std::string::npos) << graph;
    EXPECT_TRUE(std::filesystem::exists(folder / "sequencer.json"));

    // A graph that could not be read when it was loaded stays as it is.
    writeTextFile(folder / "graph.json", "{ not json");
    std::vector<EngineComponent*> loaded;
    // The failed load has to come before the second click, because it is what the save is expected
    // to respect.
    EXPECT_FALSE(LoadGraphFile(project->GraphPath(), loaded));
    ui.click(button, 0, body());
    EXPECT_EQ(readTextFile(folder / "graph.json"), "{ not json");
}
} // namespace

// Zooming changes the panning as well, so that the graph seems to grow or shrink around the mouse.
TEST_F(NodeEditorTest, WheelZoomKeepsThePointUnderTheMouse)
{
    struct Step
    {
        float wheel;
        bool shift;
        float zoom;
    };
    // The steps follow on from each other, starting at zoom 1, and a notch is worth 0.1: five down
    // give 0.5, ten more stop at the lower limit of 0.1, two up give 0.3. With Shift held the
    // wheel goes back to 1, and 200 notches stop at the upper limit of 10.
    const Step steps[] = {
        {-5, false, 0.5f}, {-10, false, 0.1f}, {2, false, 0.3f}, {1, true, 1.0f}, {200, false, 10.0f}};
    const ImVec2 mouse = toScreen(ImVec2(300, 200));
    ui.moveMouse(mouse);
    frames(1);
    for (const Step& step : steps)
    {
        const float zoom = canvasGetZoom();
        const ImVec2 pan = canvasGetPanning();
        // The reverse of toScreen with the panning taken off, which gives the graph point under
        // the mouse. In the first step that is (300, 200); at zoom 0.5 the mouse is 600 and 400
        // canvas units from the corner, so the panning must become (300, 200) to keep the point
        // there.
        const ImVec2 under((mouse.x - canvasContext->hostOrigin.x) / zoom - pan.x,
                           (mouse.y - canvasContext->hostOrigin.y) / zoom - pan.y);
        if (step.shift)
            ui.pressKey(GLFW_KEY_LEFT_SHIFT);
        ui.scrollWheel(step.wheel);
        frames(1);
        ui.releaseKey(GLFW_KEY_LEFT_SHIFT);
        EXPECT_NEAR(canvasGetZoom(), step.zoom, 1e-5f) << step.wheel;
        const ImVec2 now = canvasGetPanning();
        EXPECT_NEAR((mouse.x - canvasContext->hostOrigin.x) / canvasGetZoom() - now.x, under.x, 1e-3f);
        EXPECT_NEAR((mouse.y - canvasContext->hostOrigin.y) / canvasGetZoom() - now.y, under.y, 1e-3f);
    }
}

// A node editor made after another, on the very project the first one showed, still places its nodes where
// the components say.
TEST_F(NodeEditorTest, AnEditorMadeLaterLaysOutTheProjectTheFormerOneShowed)
{
    // The same order as in TearDown and SetUp, but the project and its components live on. The new
    // context knows none of their positions, so the editor has to take them from the components
    // again. TearDown deletes this second editor in place of the first.
    delete nodeEditor;
    canvasContextDestroy();
    canvasContextCreate();
    nodeEditor = new NodeEditor();
    frames(2);
    const CanvasEditor& e = *canvasEditorGetCurrent();
    for (const EngineComponent* node : {upper, lower, group})
    {
        const ImRect& rect = e.nodes.records[size_t(e.nodes.find(node->runtimeId))].rect;
        EXPECT_EQ(rect.Min.x, node->editorX) << node->name;
        EXPECT_EQ(rect.Min.y, node->editorY) << node->name;
    }
}

// The selected flag lives on the component while the canvas keeps a selection of its own; after an
// announcement the canvas has to follow the flag and not write its old state back over it.
TEST_F(NodeEditorTest, SelectionsAnnouncedByOtherWindowsReachTheCanvas)
{
    struct Step
    {
        EngineComponent* component;
        bool selected;
        std::vector<EngineComponent*> expected;
    };
    // Announcing a second component adds to the selection, and taking one away leaves the other
    // selected.
    const Step steps[] = {
        {camera, true, {camera}},
        {group, true, {camera, group}},
        {camera, false, {group}},
        {group, false, {}},
    };
    for (const Step& step : steps)
    {
        // The flag is set before the announcement, which passes nothing but the component and so
        // cannot say by itself which way the change went.
        step.component->selected = step.selected;
        announceComponentSelection(step.component);
        frames(1);
        // Gathered from the whole project, so that a component selected or deselected by mistake
        // shows up too.
        std::vector<EngineComponent*> selected;
        for (EngineComponent* component : project->components)
            if (component->selected)
                selected.push_back(component);
        EXPECT_EQ(selected, step.expected);
        EXPECT_EQ(nodeEditor->selectedIds.size(), step.expected.size());
    }
}

TEST_F(NodeEditorTest, CollapsingHidesChildrenAndIncomingLinks)
{
    // Makes "upper" a child of the group, while "lower" merely feeds it. Collapsing hides the node
    // of the first, but for the second just the link goes.
    upper->parentId = group->runtimeId;
    group->FindInput("child")->connections = {entity(lower), entity(upper)};
    frames(2);
    const CanvasEditor& canvas = *canvasEditorGetCurrent();
    // Counts the slots in use, because the size of records says nothing about how many links are
    // currently shown.
    auto linksInUse = [&]
    {
        size_t count = 0;
        for (size_t i = 0; i < canvas.links.records.size(); ++i)
            count += canvas.links.inUse[i];
        return count;
    };
    ASSERT_EQ(linksInUse(), 2u);

    struct Step
    {
        const char* name;
        bool ctrlF; // else a double click
        bool collapsed;
    };
    // Both ways of toggling act on the same flag, so each step starts from the state the one
    // before it left.
    const Step steps[] = {{"Ctrl+F", true, true}, {"double click", false, false}, {"Ctrl+F again", true, true}};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        // Looked up again in each step, since the node may be drawn at another size after it was
        // collapsed or opened.
        const ImVec2 title = titleScreen(group);
        ui.moveMouse(title);
        // A frame with the mouse on the title makes the group the hovered node before the shortcut
        // arrives.
        frames(1);
        if (step.ctrlF)
        {
            ui.pressKey(GLFW_KEY_LEFT_CONTROL);
            ui.pressKey(GLFW_KEY_F);
            frames(1);
            ui.releaseKey(GLFW_KEY_F);
            ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
        }
        else
        {
            ui.click(title, 0, body(), 1);
            ui.click(title, 0, body(), 1);
        }
        frames(2);
        EXPECT_EQ(group->collapsed, step.collapsed);
        // The child's node and the links into the group, its child's among them, come and go with it.
        EXPECT_EQ(canvas.nodes.find(upper->runtimeId) >= 0, !step.collapsed);
        EXPECT_EQ(linksInUse(), step.collapsed ? 0u : 2u);
        // The input pin itself stays on the canvas when the group is collapsed, and its shape
        // tells the user that links are hidden there.
        const int32_t pin = canvas.pins.find(child(group));
        ASSERT_GE(pin, 0);
        EXPECT_EQ(canvas.pins.records[size_t(pin)].shape, step.collapsed ? CanvasPinTriangle : CanvasPinCircle);
    }
}

// At 0.5 fps a user's clicks all arrive between two frames, or a frame starts between them: each press and
// release still lands once, and two clicks make a double click by the time between them, not the frames.
TEST_F(NodeEditorTest, ClicksAtHalfAFramePerSecondSelectAndDoubleClickByTime)
{
    // The second and fourth cases differ just in the time between the clicks, the second and third
    // just in whether a frame comes between them. Together they show that time decides and frames
    // do not.
    const struct
    {
        const char* name;
        int clicks;
        double apart;     // seconds from one click's release to the next click's press
        bool frameInside; // a frame starts between the clicks
        bool collapsed;
    } cases[] = {
        {"one click", 1, 0.0, false, false},
        {"a double click", 2, 0.15, false, true},
        {"a double click across a frame", 2, 0.15, true, true},
        {"two clicks a second apart", 2, 1.0, false, false},
    };
    ui.setFrameSeconds(2.0);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each case starts open and unselected, so an effect of the case before cannot pass for
        // one of this case.
        group->collapsed = false;
        select({});
        ASSERT_FALSE(group->selected);
        ui.moveMouse(titleScreen(group));
        ui.wait(1.9); // late in the frame, so that the next one can start between two clicks
        for (int click = 0; click < c.clicks; ++click)
        {
            if (click > 0)
            {
                // The wait is split so that the frame falls inside it: 1.9 + 0.05 + 0.075 = 2.025
                // seconds, just past the two seconds of a frame. The two halves still add up to
                // the full time apart.
                ui.wait(c.apart / 2);
                if (c.frameInside)
                    frames(1);
                ui.wait(c.apart / 2);
            }
            ui.pressButton(0);
            ui.wait(0.05);
            ui.releaseButton(0);
        }
        // Gives the presses and releases queued between frames enough frames to be worked through
        // before the result is read.
        frames(6);
        EXPECT_TRUE(group->selected);
        EXPECT_EQ(canvasGetSelectedNodes(), std::vector<int32_t>{group->runtimeId});
        EXPECT_EQ(group->collapsed, c.collapsed);
    }
}

// Pin ids from one counter pass 65535 in a long session; a link must still be told apart from the link whose
// pins have the same low 16 bits.
TEST_F(NodeEditorTest, LinksStayDistinctPastSixteenBitPinIds)
{
    nextObjectId = group->runtimeId + 65536; // a second scene group whose pin ids repeat the first's low bits
    EngineComponent* far = place(create("SceneGroup", "far"), 420, 420);
    frames(2);
    // Confirms the setup: both groups number their pins in the same way, so ids 65536 apart agree
    // in their low 16 bits, as 12 and 65548 do. Without this the test would pass without testing
    // anything.
    ASSERT_EQ(uint32_t(child(far)) & 0xffff, uint32_t(child(group)) & 0xffff);
    // Both links start at the same output, so the high bits of the input's id are all that tells
    // one from the other.
    group->FindInput("child")->connections = {entity(lower)};
    far->FindInput("child")->connections = {entity(lower)};
    frames(2);

    // Ctrl-drag the link into "group" off; the one into "far" stays.
    const ImVec2 out = pinScreen(entity(lower)), in = pinScreen(child(group));
    const ImVec2 nearInput(in.x - 0.08f * (in.x - out.x), in.y - 0.08f * (in.y - out.y));
    ui.pressKey(GLFW_KEY_LEFT_CONTROL);
    ui.drag(nearInput, toScreen(ImVec2(700, 120)), 0, body());
    ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
    frames(1);
    EXPECT_TRUE(group->FindInput("child")->connections.empty());
    EXPECT_EQ(far->FindInput("child")->connections, std::vector<int32_t>{entity(lower)});
}

// Positions are checked before a frame is drawn, so it is the load itself that must place the new
// node, without disturbing nodes the user has moved.
TEST_F(NodeEditorTest, AGraphLoadedIntoTheShownProjectIsPlacedOnItsCanvas)
{
    const std::string text = R"({"components": [{"id": 1, "type": "Null", "name": "loaded", "uuid": 5,
        "visual": {"position": {"x": 640.0, "y": 48.0}, "selected": true}}]})";
    canvasSetNodePosition(upper->runtimeId, ImVec2(333, 444)); // moved, not saved yet
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(DeserializeComponents(text, loaded, GraphSource::Paste));
    ASSERT_EQ(loaded.size(), 1u);
    EXPECT_EQ(canvasGetNodePosition(upper->runtimeId).y, 444.0f) << "an unsaved move is kept";
    EXPECT_EQ(canvasGetNodePosition(loaded[0]->runtimeId).x, 640.0f);
    EXPECT_EQ(canvasGetNodePosition(loaded[0]->runtimeId).y, 48.0f);
    // The selected flag stored in the file reaches the editor's selection with the next frame.
    frames(1);
    EXPECT_TRUE(nodeEditor->selectedIds.count(loaded[0]->runtimeId));

    // A project the editor has not shown keeps the shown project's canvas untouched.
    CanvasEditor* shown = canvasEditorGetCurrent();
    const size_t records = shown->nodes.records.size();
    // The project that is current receives the components, so this load goes into "other" while
    // the canvas still belongs to the first project.
    Project other("other");
    projectMakeCurrent(&other);
    ASSERT_TRUE(DeserializeComponents(text, loaded, GraphSource::Paste));
    EXPECT_EQ(canvasEditorGetCurrent(), shown);
    EXPECT_EQ(shown->nodes.records.size(), records);
    for (EngineComponent* component : other.components)
        delete component;
    other.components.clear();
    // "other" is a local and is about to go, so the fixture's project has to be current again
    // before that and before TearDown.
    projectMakeCurrent(project.get());
}

TEST_F(NodeEditorTest, ToolbarAndKeysArrangeTheGraph)
{
    // A pair lets one check compare both coordinates, and its numbers are printed when the check
    // fails.
    const auto xy = [](ImVec2 v) { return std::make_pair(v.x, v.y); };
    // The order runs against the heights at first, "lower" being at 220 and "upper" at 40.
    // Organizing must move the nodes to fit the links and not sort the links to fit the nodes.
    group->FindInput("child")->connections = {entity(lower), entity(upper)};
    select({group});
    nodeEditor->AddInputsToSelection();
    frames(1);
    EXPECT_EQ(nodeEditor->selectedIds,
              (std::unordered_set<int32_t>{group->runtimeId, upper->runtimeId, lower->runtimeId}));

    // Feeders line up left of the node, from its height down, each below the one before with room between them, in
    // connection order.
    select({group});
    nodeEditor->OrganizeChildren();
    frames(1);
    const ImVec2 at = canvasGetNodePosition(group->runtimeId);
    const ImVec2 first = canvasGetNodePosition(lower->runtimeId), second = canvasGetNodePosition(upper->runtimeId);
    EXPECT_EQ(first.y, at.y);
    EXPECT_EQ(first.x, second.x);
    // At least 150 to the left of the group: with the group at 420 the column starts at 270 or
    // further left.
    EXPECT_LE(first.x, at.x - 150);
    // The spacing comes from the drawn height of the node above plus a gap of 20: if "lower" were
    // 60 high, "upper" would be at 260 + 60 + 20 = 340.
    EXPECT_EQ(second.y, at.y + canvasGetNodeSize(lower->runtimeId).y + 20);
    EXPECT_EQ(upper->editorY, second.y);
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(lower), entity(upper)}));

    // Ctrl+R: no panning, the nodes down a diagonal from the top node down; the chain keeps its order.
    canvasSetPanning(ImVec2(40, 40));
    ui.pressKey(GLFW_KEY_LEFT_CONTROL);
    // The key is held for a whole frame, so that the window sees it go down with Ctrl already
    // pressed.
    ui.pressKey(GLFW_KEY_R);
    frames(1);
    ui.releaseKey(GLFW_KEY_R);
    ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
    frames(1);
    EXPECT_EQ(xy(canvasGetPanning()), xy(ImVec2(0, 0)));
    const std::vector<EngineComponent*> topDown = {camera, lower, group, upper}; // lower and group at one height
    // Each node is 10 further right and down than the one above it: camera (10, 10), lower (20,
    // 20), group (30, 30), upper (40, 40). "lower" stays above "upper", which is why the links
    // keep their order.
    float step = 10;
    for (EngineComponent* component : topDown)
    {
        EXPECT_EQ(xy(canvasGetNodePosition(component->runtimeId)), xy(ImVec2(step, step))) << component->name;
        EXPECT_EQ(component->editorY, step) << component->name;
        step += 10;
    }
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(lower), entity(upper)}));
}

// Every input's links by the names of their nodes, for each component of a list.
std::map<std::string, std::vector<std::string>> linkOrders(const std::vector<EngineComponent*>& components)
{
    // The key is the component's name and the pin's name, as in "group/child". Names can be
    // compared between two projects where ids need not agree, but they have to be unique within
    // the list. An input without links gets no entry.
    std::map<std::string, std::vector<std::string>> orders;
    for (const EngineComponent* component : components)
        for (const InputPin* pin : component->allInputs)
            for (int32_t output : pin->connections)
                if (const EngineComponent* owner = findComponentByPinId(output))
                    orders[component->name + "/" + pin->name].push_back(owner->name);
    return orders;
}

// Whatever moves nodes must also settle the order of the links at once; otherwise the order seen
// in the session would change after a save and a load, which sorts by height.
TEST_F(NodeEditorTest, EveryActionThatMovesNodesLeavesTheOrdersASaveAndItsLoadKeep)
{
    group->FindInput("child")->connections = {entity(upper), entity(lower)};
    const auto chain = [this]
    {
        std::vector<std::string> names;
        for (int32_t output : group->FindInput("child")->connections)
            names.push_back(findComponentByPinId(output)->name);
        return names;
    };
    // Saved as the editor saves and loaded into another project as a start loads it.
    const auto savedAndLoaded = [this]
    {
        // Copies the canvas positions into the components first, because the serializer is given
        // the components alone.
        nodeEditor->PersistLayoutForGraph(project.get());
        const std::string text = SerializeComponents(project->components);
        Project reloaded("reloaded");
        projectMakeCurrent(&reloaded);
        std::vector<EngineComponent*> loaded;
        EXPECT_TRUE(DeserializeComponents(text, loaded, GraphSource::ProjectFile));
        // Collected while the reloaded project is still current and before its components are
        // deleted, since it resolves pin ids to live components.
        const auto orders = linkOrders(reloaded.components);
        for (EngineComponent* component : reloaded.components)
            delete component;
        reloaded.components.clear();
        projectMakeCurrent(project.get());
        return orders;
    };
    const auto linkToGroup = [this](EngineComponent* node)
    {
        // A cloned or pasted node has no pin on the canvas until it has been drawn, and pinScreen
        // needs one.
        frames(1);
        ui.drag(pinScreen(entity(node)), pinScreen(child(group)), 0, body());
    };
    // A graph.json read into the shown project, whose group's links run against their nodes' heights.
    writeTextFile(dir.path / "assets/changed.json", R"({"components": [
 {"type": "Null", "name": "read high", "id": 1, "uuid": 801, "outputs": [{"id": 2}],
  "visual": {"position": {"x": 700, "y": 60}}},
 {"type": "Null", "name": "read low", "id": 3, "uuid": 802, "outputs": [{"id": 4}],
  "visual": {"position": {"x": 700, "y": 200}}},
 {"type": "SceneGroup", "name": "read group", "id": 5, "uuid": 803, "inputs": [{"name": "child", "outputs": [4, 2]}],
  "outputs": [{"id": 6}], "visual": {"position": {"x": 900, "y": 60}}}]})");

    struct Step
    {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> chain; // the group's links after it
    };
    // Run in sequence on one graph, so the chain grows from step to step. A new link goes where
    // its node's height puts it, which is last for both copies because they stand below the
    // others.
    const Step steps[] = {
        {"a drag of the top node below the other",
         [&]
         {
             // Takes "upper" from height 40 to 340, below "lower" at 220, so the links change
             // places.
             const ImVec2 from = titleScreen(upper);
             ui.drag(from, ImVec2(from.x, from.y + 300), 0, body());
         },
         {"lower", "upper"}},
        {"Ctrl+R",
         [&]
         {
             ui.pressKey(GLFW_KEY_LEFT_CONTROL);
             ui.pressKey(GLFW_KEY_R);
             frames(1);
             ui.releaseKey(GLFW_KEY_R);
             ui.releaseKey(GLFW_KEY_LEFT_CONTROL);
         },
         {"lower", "upper"}},
        {"Organize Child",
         [&]
         {
             select({group});
             nodeEditor->OrganizeChildren();
         },
         {"lower", "upper"}},
        {"a cloned node linked into the chain",
         [&]
         {
             select({upper});
             nodeEditor->Clone();
             linkToGroup(named("upper Clone"));
         },
         {"lower", "upper", "upper Clone"}},
        {"a pasted node linked into the chain",
         [&]
         {
             select({lower});
             nodeEditor->Copy();
             nodeEditor->Paste();
             linkToGroup(named("lower Clone"));
         },
         {"lower", "upper", "upper Clone", "lower Clone"}},
        {"a graph.json read while the editor runs",
         [&]
         {
             std::vector<EngineComponent*> loaded;
             ASSERT_TRUE(LoadGraphFile("changed.json", loaded));
         },
         {"lower", "upper", "upper Clone", "lower Clone"}},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.what);
        step.act();
        frames(2);
        EXPECT_EQ(chain(), step.chain);
        // Taken for the whole project and not just for the group, so an action that upsets the
        // links of some other input is caught as well.
        const auto session = linkOrders(project->components);
        EXPECT_EQ(savedAndLoaded(), session);
    }
    // The file lists output 4, "read low" at height 200, before output 2, "read high" at height
    // 60; the load turns them round.
    EXPECT_EQ(linkOrders(project->components)["read group/child"], (std::vector<std::string>{"read high", "read low"}))
        << "a file's order its heights contradict loads as the heights say";
}

TEST_F(NodeEditorTest, OrganizeChildStacksInputsOfEveryHeightWithoutOverlapAndKeepsEveryOrder)
{
    // Six feeders of six drawn heights (each with more inputs than the one before), linked in the order of their own
    // heights.
    std::vector<EngineComponent*> feeders;
    for (int i = 0; i < 6; ++i)
    {
        EngineComponent* feeder =
            place(create("Null", fmt::format("feeder {0}", i).c_str()), 20 + 30 * float(i), 40 + 60 * float(i));
        // Feeder 0 gets no extra inputs, feeder 1 gets two and so on up to ten for feeder 5, and
        // each extra pin makes the node taller.
        for (int k = 0; k < 2 * i; ++k)
            feeder->addInputPin(fmt::format("extra {0}", k), {PinTypeValue}, false);
        feeders.push_back(feeder);
    }
    EngineComponent* player = place(create("SceneGroup", "six"), 700, 40);
    for (EngineComponent* feeder : feeders)
        link(feeder, player);
    // Brings the places of the new components onto the canvas and settles the link order before it
    // is recorded below.
    uiApplyGraphLayout();
    frames(2);
    const std::vector<int32_t> order = player->FindInput("child")->connections;
    std::set<float> heights;
    for (EngineComponent* feeder : feeders)
        heights.insert(canvasGetNodeSize(feeder->runtimeId).y);
    // With feeders of equal height, a fixed distance between rows would pass the overlap check
    // too.
    ASSERT_EQ(heights.size(), 6u) << "the feeders are drawn at six heights";

    select({player});
    nodeEditor->OrganizeChildren();
    frames(2);
    EXPECT_EQ(player->FindInput("child")->connections, order);
    const CanvasEditor& e = *canvasEditorGetCurrent();
    std::vector<EngineComponent*> drawn = feeders;
    drawn.push_back(player);
    // Compares each of the seven nodes with the ones after it, so a pair is looked at once and no
    // node is compared with itself.
    for (size_t i = 0; i < drawn.size(); ++i)
        for (size_t j = i + 1; j < drawn.size(); ++j)
        {
            const ImRect a = e.nodes.records[size_t(e.nodes.find(drawn[i]->runtimeId))].rect;
            const ImRect b = e.nodes.records[size_t(e.nodes.find(drawn[j]->runtimeId))].rect;
            EXPECT_FALSE(a.Overlaps(b)) << drawn[i]->name << " and " << drawn[j]->name;
        }

    // A column that would take a node past one it is linked after elsewhere is not made: arranging changes no order.
    const ImVec2 before = canvasGetNodePosition(feeders[0]->runtimeId);
    const float far = canvasGetNodePosition(feeders[5]->runtimeId).y + 400;
    upper->editorY = far;
    canvasSetNodePosition(upper->runtimeId, ImVec2(20, far));
    // Feeder 5 now feeds two inputs, and here it must stay below "upper", which stands at far
    // while the feeder is at far + 10. Stacking it back into the column of "six" would lift it
    // above "upper" and swap these two links.
    group->FindInput("child")->connections = {entity(upper), feeders[5]->entityOutput->id};
    canvasSetNodePosition(feeders[5]->runtimeId, ImVec2(20, far + 10));
    frames(1);
    select({player});
    nodeEditor->OrganizeChildren();
    frames(1);
    EXPECT_EQ(canvasGetNodePosition(feeders[0]->runtimeId).y, before.y);
    EXPECT_EQ(group->FindInput("child")->connections,
              (std::vector<int32_t>{entity(upper), feeders[5]->entityOutput->id}));
    EXPECT_EQ(player->FindInput("child")->connections, order);
    // One message in all: the call that was refused logged it, and the first call, which made the
    // column, logged nothing.
    EXPECT_EQ(logCount("Organize Child left the inputs of <six> where they are"), 1u);
}

TEST_F(NodeEditorTest, NodePopupPrunesDanglingBindingsAndRequestsABreak)
{
    Cvar* position = CvarTreeFindCvar("position", upper->GetCvarBranch());
    Cvar* rotation = CvarTreeFindCvar("rotation", upper->GetCvarBranch());
    ASSERT_TRUE(position && rotation);
    position->graph_exposed = rotation->graph_exposed = 1;
    upper->ExposeVariable(position);
    upper->ExposeVariable(rotation);
    ASSERT_EQ(upper->exposedInputs.size(), 2u);
    // The placeholder is not part of the component's cvar tree, yet it bears the name of a cvar
    // that is. Pruning must therefore go by the cvar itself, since a search by name would find
    // "rotation" and keep the pin.
    upper->exposedInputs[1]->boundCvar = CvarTreeNewPlaceholder(); // a binding left from a cvar that is gone
    upper->exposedInputs[1]->boundCvar->name = "rotation";
    frames(1);

    // The popup opens at the mouse; its items are one text line apart.
    const ImVec2 title = titleScreen(upper);
    // Measured from the click: 8 for the popup's padding and 6 to the middle of the first line
    // make 14, and one line of 17 further down the second item is at 31.
    const ImVec2 prune(title.x + 30, title.y + 8 + 6), breakpoint(title.x + 30, title.y + 8 + 6 + 17);
    ui.click(title, 1, body());
    ui.click(prune, 0, body());
    ASSERT_EQ(upper->exposedInputs.size(), 1u);
    EXPECT_EQ(upper->exposedInputs[0]->boundCvar, position);
    // The pins are owned by exposedInputs and listed again as plain pointers in allInputs, so
    // pruning has to leave the surviving pin in both.
    EXPECT_EQ(std::count(upper->allInputs.begin(), upper->allInputs.end(), upper->exposedInputs[0].get()), 1);

    ui.click(title, 1, body());
    ui.moveMouse(breakpoint);
    frames(1);
    // Press and release are sent by hand with one frame each, because the request lasts for a
    // single frame and the checks below depend on the exact number of frames run.
    ui.pressButton(0);
    frames(1);
    ui.releaseButton(0);
    frames(1);
    EXPECT_TRUE(upper->breakRequest) << "set for the next frame";
    frames(1);
    EXPECT_FALSE(upper->breakRequest) << "and cleared by the one after";
}

// A long name is cut in the title: the node stops growing, so its outputs do not slide under the mini-map.
TEST_F(NodeEditorTest, ALongNameKeepsTheNodeNarrowAndItsOutputsClearOfTheMiniMap)
{
    const ImRect miniMap = canvasContext->miniMapRect;
    // The mini-map must have been drawn, or the checks against it would mean nothing.
    ASSERT_GT(miniMap.GetWidth(), 0.0f);
    const CanvasEditor& e = *canvasEditorGetCurrent();
    // Looked up on each call and returned by value, so that it gives the node's size after the
    // latest frame.
    const auto nodeRect = [&] { return e.nodes.records[size_t(e.nodes.find(camera->runtimeId))].rect; };
    // Long enough that the name alone would reach the middle of the mini-map; then far longer.
    const float letter = ImGui::CalcTextSize("m").x;
    // Letters needed to get from the node's left edge to the middle of the mini-map, rounded up by
    // the 1: for a distance of 800 and letters 7 wide that is 114 + 1 = 115.
    const size_t reaching = size_t((miniMap.GetCenter().x - nodeRect().Min.x) / letter) + 1;
    std::vector<float> widths;
    for (size_t length : {reaching, size_t(4000)})
    {
        SCOPED_TRACE(length);
        camera->name = std::string(length, 'm');
        frames(2);
        const ImRect node = nodeRect();
        widths.push_back(node.GetWidth());
        EXPECT_LT(node.Max.x, miniMap.Min.x) << "the node reaches under the mini-map";
        for (const OutputPin* pin : camera->allOutputs)
            EXPECT_FALSE(miniMap.Contains(e.pins.records[size_t(e.pins.find(pin->id))].position)) << pin->name;
    }
    // Equal widths for two very different lengths show a fixed limit; a node that still grew
    // slowly would pass the checks above for the shorter name.
    EXPECT_EQ(widths[0], widths[1]) << "the node grows with its name";
}

// In the node editor's tile at 1280 x 720 the tool bar with a selection and a clipboard wraps onto more lines
// instead of running past the window's edge, and the canvas keeps room below it.
TEST_F(NodeEditorTest, TheToolbarWrapsInANarrowWindow)
{
    select({group});
    nodeEditor->Copy();
    // Sets the size before drawing in every frame, so the window is laid out at the narrow width
    // from the first one on.
    const auto narrow = []
    {
        ImGui::SetWindowSize("Simple node editor", ImVec2(537, 186));
        uiDrawNodeEditorWindow();
    };
    ui.runFrames(3, narrow);
    const ImGuiWindow* window = ImGui::FindWindowByName("Simple node editor");
    ASSERT_NE(window, nullptr);
    // CursorMaxPos is the furthest point reached by anything laid out in the window, so one button
    // past the right edge is enough to fail.
    EXPECT_LE(window->DC.CursorMaxPos.x, window->WorkRect.Max.x) << "a tool bar button is cut off";
    EXPECT_GT(canvasContext->canvasRect.GetHeight(), 60.0f);
    // The 19 is the title bar; the canvas must begin more than two button rows below it, which a
    // tool bar on a single line would not cause.
    EXPECT_GT(canvasContext->hostOrigin.y, window->Pos.y + 19 + 2 * ImGui::GetFrameHeight())
        << "the tool bar stays on one line";
}

// Clicking a node shows the selection's tool bar buttons, which would take another line in a narrow window: the
// canvas stays where it is on screen, every node keeps its place, and a second click on the spot keeps the node
// selected.
TEST_F(NodeEditorTest, AClickOnANodeMovesNeitherTheCanvasNorANodeWhetherOrNotTheToolbarWraps)
{
    // The places given in SetUp, kept apart because the components' own fields are overwritten by
    // PersistLayoutForGraph below.
    const std::pair<EngineComponent*, ImVec2> placed[] = {
        {upper, {20, 40}}, {lower, {20, 220}}, {camera, {420, 40}}, {group, {420, 260}}};
    for (const float width : {700.0f, 1500.0f})
    {
        SCOPED_TRACE(width);
        // Starts each width without the selection's buttons, so that the first click is what would
        // make them appear.
        canvasClearSelection();
        const auto sized = [width]
        {
            ImGui::SetWindowSize("Simple node editor", ImVec2(width, 560));
            uiDrawNodeEditorWindow();
        };
        ui.runFrames(3, sized);
        const float originBefore = canvasContext->hostOrigin.y;
        // Worked out once and used for both clicks: the second must hit the same spot on screen,
        // and would miss the title if the canvas had moved down by a line.
        const ImVec2 spot = titleScreen(upper);
        ui.click(spot, 0, sized);
        ui.runFrames(2, sized);
        ASSERT_EQ(nodeEditor->selectedIds.count(upper->runtimeId), 1u);
        EXPECT_EQ(canvasContext->hostOrigin.y, originBefore) << "the canvas moved on screen";
        ui.click(spot, 0, sized);
        ui.runFrames(2, sized);
        EXPECT_EQ(nodeEditor->selectedIds.count(upper->runtimeId), 1u) << "the second click missed the node";
        // Copies the canvas positions into the components, so that a node moved on the canvas by
        // the clicks shows up in the comparison.
        nodeEditor->PersistLayoutForGraph(project.get());
        for (const auto& [component, at] : placed)
        {
            EXPECT_EQ(component->editorX, at.x) << component->name;
            EXPECT_EQ(component->editorY, at.y) << component->name;
            // Puts the node back for the next width, so that a shift found at one width does not
            // carry over into the other.
            canvasSetNodePosition(component->runtimeId, at);
        }
    }
}
