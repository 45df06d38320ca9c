#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_test_support.h"
#include "headless_ui.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <GLFW/glfw3.h>

#include <algorithm>

namespace
{
// The editor's window over a project of real scene components: two Null nodes feeding a camera's single
// input and a scene group's multi-connection "child" input.
struct NodeEditorTest : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        sequenceReset();
        keyframeReset();
        canvasContextCreate();
        nodeEditor = new NodeEditor();
        upper = place(create("Null", "upper"), 20, 40);
        lower = place(create("Null", "lower"), 20, 220);
        camera = place(create("Camera", "camera"), 420, 40);
        group = place(create("SceneGroup", "group"), 420, 260);
        frames(2);
    }
    void TearDown() override
    {
        delete nodeEditor;
        nodeEditor = nullptr;
        canvasContextDestroy();
        sequenceReset();
        keyframeReset();
    }

    static EngineComponent* place(EngineComponent* component, float x, float y)
    {
        component->editorX = x;
        component->editorY = y;
        return component;
    }
    std::function<void()> body()
    {
        return [] { uiDrawNodeEditorWindow(); };
    }
    void frames(int count) { ui.runFrames(count, body()); }

    ImVec2 toScreen(ImVec2 canvas) const
    {
        const float zoom = canvasGetZoom();
        return ImVec2(canvasContext->hostOrigin.x + canvas.x * zoom, canvasContext->hostOrigin.y + canvas.y * zoom);
    }
    ImVec2 pinScreen(int32_t id) const
    {
        const CanvasEditor& e = *canvasEditorGetCurrent();
        return toScreen(e.pins.records[size_t(e.pins.find(id))].position);
    }
    ImVec2 titleScreen(const EngineComponent* component) const
    {
        const CanvasEditor& e = *canvasEditorGetCurrent();
        const ImRect& rect = e.nodes.records[size_t(e.nodes.find(component->runtimeId))].rect;
        return toScreen(ImVec2(rect.GetCenter().x, rect.Min.y + 6));
    }
    void select(std::initializer_list<EngineComponent*> components)
    {
        canvasClearSelection();
        for (EngineComponent* component : components)
            canvasSelectNode(component->runtimeId);
        frames(1);
    }
    EngineComponent* named(const std::string& name) const
    {
        for (EngineComponent* component : project->components)
            if (component->name == name)
                return component;
        return nullptr;
    }
    static int32_t target(EngineComponent* camera) { return camera->FindInput("target obj")->id; }
    static int32_t child(EngineComponent* group) { return group->FindInput("child")->id; }
    static int32_t entity(EngineComponent* node) { return node->entityOutput->id; }

    HeadlessUi ui{ImVec2(1600, 1000)};
    EngineComponent *upper, *lower, *camera, *group;
};

TEST_F(NodeEditorTest, LinkRules)
{
    struct Step
    {
        const char* name;
        int32_t from, to; // pins; a detach starts on the link from `from` to `to` and drops it on empty canvas
        bool detach;
        std::vector<int32_t> cameraTarget, groupChildren;
    };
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
        EXPECT_TRUE(nodeEditor->dragTypes.empty());
    }
}

TEST_F(NodeEditorTest, CloneCopyAndPasteMakeFreshUnlinkedComponents)
{
    Cvar* position = CvarTreeFindCvar("position", upper->GetCvarBranch());
    ASSERT_NE(position, nullptr);
    position->value = {1, 2, 3, 0};
    position->uuid = 777;
    camera->FindInput("target obj")->connections = {entity(upper)};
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
    EXPECT_NE(copied, position);
    EXPECT_NE(copied->uuid, 0u);
    EXPECT_NE(copied->uuid, position->uuid);
    EXPECT_NE(clone->uuid, upper->uuid);
    EXPECT_EQ(clone->GetCvarBranch()->branch_name, "upper Clone");
    EXPECT_EQ(ImVec2(clone->editorX, clone->editorY).x, 370.0f);
    EXPECT_EQ(clone->editorY, 210.0f);

    select({camera, upper, group});
    nodeEditor->Copy();
    nodeEditor->Paste();
    frames(1);
    struct Expected
    {
        const char* name;
        EngineComponent* source;
    };
    const Expected pasted[] = {{"upper Clone", upper}, {"camera Clone", camera}, {"group Clone", group}};
    for (const Expected& e : pasted)
    {
        SCOPED_TRACE(e.name);
        // The last component of that name is the pasted one; the clone above came first.
        EngineComponent* copy = nullptr;
        for (EngineComponent* component : project->components)
            if (component->name == e.name)
                copy = component;
        ASSERT_NE(copy, nullptr);
        EXPECT_EQ(copy->typeId, e.source->typeId);
        EXPECT_NE(copy->uuid, e.source->uuid);
        // The group keeps its layout, its first member at (400, 200) from the view's corner.
        EXPECT_FLOAT_EQ(copy->editorX, 370.0f + e.source->editorX - upper->editorX);
        EXPECT_FLOAT_EQ(copy->editorY, 210.0f + e.source->editorY - upper->editorY);
        for (const InputPin* pin : copy->allInputs)
            EXPECT_TRUE(pin->connections.empty()) << pin->name;
    }
    EXPECT_EQ(project->components.size(), 8u);
}

TEST_F(NodeEditorTest, DeleteDropsTheComponentsLinksKeysAndRow)
{
    camera->FindInput("target obj")->connections = {entity(upper)};
    group->FindInput("child")->connections = {entity(upper), entity(lower), camera->allOutputs[0]->id};
    Cvar* fov = CvarTreeFindCvar("fov", camera->GetCvarBranch());
    ASSERT_NE(fov, nullptr);
    keyframeSet(fov, 10, {40, 0, 0, 0});
    sequenceGet()->RowForComponent(camera);
    ASSERT_TRUE(sequenceGet()->component_rows.contains(camera));

    // Hovered and with its popup open when it goes.
    ui.moveMouse(titleScreen(camera));
    frames(1);
    ui.click(titleScreen(camera), 1, body());
    select({camera});
    nodeEditor->Delete(false);
    frames(2);
    EXPECT_EQ(project->components, (std::vector<EngineComponent*>{upper, lower, group}));
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(upper), entity(lower)}));
    EXPECT_FALSE(sequenceGet()->component_rows.contains(camera));
    EXPECT_EQ(keyframeFindTrack(fov), nullptr);
    EXPECT_TRUE(nodeEditor->selectedIds.empty());

    // With inputs: the group and everything feeding it, nothing else.
    EngineComponent* stray = create("Null", "stray");
    select({group});
    nodeEditor->Delete(true);
    frames(1);
    EXPECT_EQ(project->components, std::vector<EngineComponent*>{stray});
}

TEST_F(NodeEditorTest, DraggingAFeederAboveAnotherReordersTheInput)
{
    group->FindInput("child")->connections = {entity(upper), entity(lower)};
    // The drag ends above the canvas: the canvas keeps the mouse until the button is released.
    const ImVec2 from = titleScreen(lower);
    ui.drag(from, ImVec2(from.x, from.y - 230), 0, body());
    frames(1);
    EXPECT_LT(lower->editorY, upper->editorY);
    EXPECT_EQ(group->FindInput("child")->connections, (std::vector<int32_t>{entity(lower), entity(upper)}));
}

TEST_F(NodeEditorTest, StatusMessagesAreCappedPerComponentAndFrame)
{
    for (int i = 0; i < 15; ++i)
        reportComponentStatus(camera, 2, "message " + std::to_string(i));
    reportComponentStatus(group, 1, "one");
    EXPECT_EQ(nodeEditor->statusMessages[camera->uuid].size(), 11u);
    EXPECT_EQ(nodeEditor->statusMessages[camera->uuid].back().text, "message 10");
    EXPECT_EQ(nodeEditor->statusMessages[group->uuid].size(), 1u);
    frames(1);
    EXPECT_TRUE(nodeEditor->statusMessages.empty());
}
} // namespace
