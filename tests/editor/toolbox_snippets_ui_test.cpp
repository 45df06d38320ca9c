/*
 * Runs the toolbox, the node editor and the Snippet Manager in headless ImGui frames and checks
 * the components, names, links and selection that clicks and insertions leave in the project. The
 * fixture draws all three windows through one body function, and its helpers turn a row number
 * into a screen position to click. The windows reach their state through the globals nodeEditor
 * and snippetStore, which the fixture sets and clears. Positions are read from windows already
 * drawn, so a frame has to run after each change before the next click or check.
 */
#include "editor/graph_node_toolbox.h"
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "editor/snippet_manager.h"
#include "graph/graph_test_support.h"
#include "headless_ui.h"

#include <imgui_internal.h>

#include <algorithm>
#include <fmt/format.h>
#include <set>

namespace
{
// The node editor over the current project, with the toolbox and the Snippet Manager beside it.
struct ToolboxAndSnippets : GraphTest
{
    void SetUp() override
    {
        GraphTest::SetUp();
        // The canvas context is created before the node editor, and TearDown releases the two in
        // the opposite order.
        canvasContextCreate();
        nodeEditor = new NodeEditor();
        snippetStore = &store;
        store.loaded = true; // no file
        // ImGui finds a window by name only after it has been drawn once, so these frames come
        // before the resize below.
        frames(2);
        // A node editor whose view is large enough for new nodes to go to its (400, 200) unmoved.
        ui.runFrames(2,
                     []
                     {
                         ImGui::SetWindowSize("Simple node editor", ImVec2(1000, 600));
                         body();
                     });
    }
    void TearDown() override
    {
        // The store is a member of the fixture, so the global must not keep pointing at it after
        // the test.
        snippetStore = nullptr;
        delete nodeEditor;
        nodeEditor = nullptr;
        canvasContextDestroy();
    }
    // Static, so that the lambda in SetUp can call it without capturing the fixture.
    static void body()
    {
        uiDrawNodeEditorWindow();
        uiDrawGraphNodeToolbox();
        uiDrawSnippetManager();
    }
    void frames(int count) { ui.runFrames(count, body); }
    // Where the first item of a window's child region starts, on the screen.
    ImVec2 childStart(const char* window) const
    {
        const ImGuiWindow* parent = ImGui::FindWindowByName(window);
        // Takes the first child region whose parent is the window, so the result is clear only for
        // windows with a single one.
        for (const ImGuiWindow* w : ui.context()->Windows)
            if (w->ParentWindow == parent && (w->Flags & ImGuiWindowFlags_ChildWindow))
                return w->DC.CursorStartPos;
        // ASSERT macros cannot be used in a function that returns a value, so the failure is
        // recorded and the origin returned.
        ADD_FAILURE() << "no child region in " << window;
        return {};
    }
    void click(ImVec2 at) { ui.click(at, 0, body); }
    // Gives a point 6 pixels below the top of a row, assuming that each row above it is one frame
    // high. With a frame height of 19 and a spacing of 4, index 2 lies 2 * 23 + 6 = 52 pixels
    // below the start.
    ImVec2 row(const char* window, int index, float x = 10.0f) const
    {
        const ImGuiStyle& style = ui.context()->Style;
        const ImVec2 start = childStart(window);
        return {start.x + x, start.y + float(index) * (ImGui::GetFrameHeight() + style.ItemSpacing.y) + 6.0f};
    }

    HeadlessUi ui{ImVec2(1920, 1080)};
    SnippetStore store;
};
} // namespace

TEST_F(ToolboxAndSnippets, ToolboxListsCreatableTypesKindByKindAndPlacesNewComponentsAtTheViewCorner)
{
    // The entries are indices into ComponentRegistry and also the numeric values of ComponentType,
    // which is why they can be compared with both below.
    const std::vector<int32_t> types = uiToolboxTypes();
    ASSERT_FALSE(types.empty());
    for (size_t i = 0; i < types.size(); ++i)
    {
        const ComponentTypeInfo& row = ComponentRegistry[size_t(types[i])];
        EXPECT_NE(row.factory, nullptr) << row.displayName;
        EXPECT_NE(row.type, ComponentType::Invalid);
        EXPECT_NE(row.type, ComponentType::Any);
        if (i == 0)
            continue;
        const ComponentTypeInfo& previous = ComponentRegistry[size_t(types[i - 1])];
        // The strict comparison within a kind also rules out a type being listed twice.
        EXPECT_TRUE(previous.kind < row.kind || (previous.kind == row.kind && types[i - 1] < types[i]))
            << previous.displayName << " before " << row.displayName;
    }
    // Each listed row has a factory and none is repeated, so equal counts mean that both sets are
    // the same.
    int32_t creatable = 0;
    for (const ComponentTypeInfo& row : ComponentRegistry)
        creatable += row.factory != nullptr;
    EXPECT_EQ(int32_t(types.size()), creatable) << "every creatable row has its button";
    // The scene group (row 81, a geometry kind) comes before the scene player (row 0, a system kind).
    const auto at = [&](ComponentType type) { return std::find(types.begin(), types.end(), int32_t(type)); };
    ASSERT_NE(at(ComponentType::SceneGroup), types.end());
    EXPECT_LT(at(ComponentType::SceneGroup), at(ComponentType::Sceneplayer));

    // The position in the list is also the row of the button, as the toolbox draws one button per
    // type in this order.
    const int sceneGroupRow = int(at(ComponentType::SceneGroup) - types.begin());
    // With no panning, the place given to a new node is the plain (400, 200) checked below.
    canvasSetPanning(ImVec2(0, 0));
    click(row("Graph Node Toolbox", sceneGroupRow));
    click(row("Graph Node Toolbox", sceneGroupRow));
    ASSERT_EQ(project->components.size(), 2u);
    EXPECT_EQ(project->components[0]->name, "Scene Group");
    EXPECT_EQ(project->components[1]->name, "Scene Group 2") << "a name no other node has, as a paste gives";
    for (EngineComponent* component : project->components)
    {
        EXPECT_EQ(component->typeId, int32_t(ComponentType::SceneGroup));
        EXPECT_EQ(component->editorX, 400.0f);
        EXPECT_EQ(component->editorY, 200.0f);
        EXPECT_TRUE(component->FindInput("child")->connections.empty());
        EXPECT_FALSE(nodeEditor->selectedIds.count(component->runtimeId)) << "a new component is not selected";
    }
    EXPECT_NE(project->components[0]->uuid, project->components[1]->uuid);
}

// Other nodes name a material node's output by its name: two added from the toolbox publish two names, and each name
// leads to its own node.
TEST_F(ToolboxAndSnippets, TwoToolboxAddsOfOneTypeGetTwoNamesEachNamingOneNode)
{
    const std::vector<int32_t> types = uiToolboxTypes();
    const auto material = std::find(types.begin(), types.end(), int32_t(ComponentType::Material));
    ASSERT_NE(material, types.end());
    canvasSetPanning(ImVec2(0, 0));
    for (int i = 0; i < 2; ++i)
        click(row("Graph Node Toolbox", int(material - types.begin())));
    ASSERT_EQ(project->components.size(), 2u);
    EXPECT_EQ(project->components[0]->name, "Material");
    EXPECT_EQ(project->components[1]->name, "Material 2");
    const char* const published[] = {"Material Nodes/Material", "Material Nodes/Material 2"};
    for (size_t i = 0; i < 2; ++i)
    {
        SCOPED_TRACE(published[i]);
        // The registry has to hold this very object under the published name, so the pointers are
        // compared and not just the names.
        const Resource* output = project->components[i]->allOutputs.front()->value;
        ASSERT_NE(output, nullptr);
        EXPECT_EQ(output->name, published[i]);
        const auto found = project->registry->resources.find(published[i]);
        ASSERT_NE(found, project->registry->resources.end());
        EXPECT_EQ(found->second, output) << "the name leads to the node that publishes it";
    }
}

TEST_F(ToolboxAndSnippets, ANewNodeLandsInsideASmallOrZoomedInView)
{
    // Each view is too small for a node at (400, 200). The low window has 260 pixels for 200 + 60
    // even before its title bar, the narrow one has 420 for 400 + 100, and at zoom 2.5 a 1000 x
    // 400 window shows at most 400 x 160 units.
    const struct
    {
        const char* name;
        ImVec2 window;
        float zoom;
    } cases[] = {
        {"a low window", {900, 260}, 1.0f}, {"a narrow window", {420, 500}, 1.0f}, {"zoomed in", {1000, 400}, 2.5f}};
    for (const auto& view : cases)
    {
        SCOPED_TRACE(view.name);
        ui.runFrames(1, [&] { ImGui::SetWindowSize("Simple node editor", view.window); });
        canvasSetPanning(ImVec2(0, 0));
        canvasSetZoom(view.zoom);
        // Lets the canvas take on the new size and zoom before the click places a node by them.
        frames(2);
        click(row("Graph Node Toolbox", 0));
        // The new node has to be drawn before the canvas has a rectangle for it.
        frames(2);
        ASSERT_FALSE(project->components.empty());
        const CanvasEditor& editor = *canvasEditorGetCurrent();
        // Nodes of earlier cases stay in the project, so the last component is the one just added.
        const ImRect node = editor.nodes.records[size_t(editor.nodes.find(project->components.back()->runtimeId))].rect;
        const ImRect shown = canvasContext->canvasRect;
        // The title bar and the first pins, at least.
        EXPECT_TRUE(shown.Contains(
            ImRect(node.Min, ImVec2(node.Min.x + std::min(node.GetWidth(), 100.0f), node.Min.y + 60.0f))))
            << "node at " << node.Min.x << "," << node.Min.y << ", view " << shown.Max.x << " x " << shown.Max.y;
    }
}

TEST_F(ToolboxAndSnippets, EachSnippetClickMakesALinkedCopyWithFreshUuidsSelected)
{
    EngineComponent* pivot = create("Null", "pivot");
    EngineComponent* root = create("SceneGroup", "root");
    link(pivot, root);
    // The pair's top-left corner is (70, 90), with x from the pivot and y from the root. Moving it
    // to (400, 200) shifts both by (330, 110), which puts the pivot at (400, 260) and the root at
    // (630, 200).
    pivot->editorX = 70;
    pivot->editorY = 150;
    root->editorX = 300;
    root->editorY = 90;
    const Snippet snippet{"pair", SerializeComponents({pivot, root})};
    canvasSetPanning(ImVec2(0, 0));

    // Starts with the originals' uuids, so a copy that reuses one of them, or one of an earlier
    // copy, fails to insert.
    std::set<uint64_t> uuids = {pivot->uuid, root->uuid};
    for (int copy = 1; copy <= 2; ++copy)
    {
        ui.runFrames(1, [&] { uiDrawNodeEditorWindow(); });
        uiInsertSnippet(snippet);
        frames(1);
        // Copies are appended behind the two originals: the first takes indices 2 and 3, the
        // second 4 and 5.
        ASSERT_EQ(project->components.size(), size_t(2 + 2 * copy));
        EngineComponent* newPivot = project->components[size_t(2 * copy)];
        EngineComponent* newRoot = project->components[size_t(2 * copy + 1)];
        EXPECT_TRUE(uuids.insert(newPivot->uuid).second && uuids.insert(newRoot->uuid).second) << "copy " << copy;
        EXPECT_EQ(newRoot->FindInput("child")->connections, std::vector<int32_t>{newPivot->entityOutput->id})
            << "the copy is linked to its own pivot";
        // Names no other node has; the copy's link to its own pivot is by pin, not by name.
        EXPECT_EQ(newPivot->name, fmt::format("pivot {0}", copy + 1));
        EXPECT_EQ(newRoot->name, fmt::format("root {0}", copy + 1));
        // The layout kept, its top-left corner at (400, 200); the second copy goes below the first, which it would
        // cover there.
        EXPECT_EQ(std::vector<float>({newPivot->editorX, newPivot->editorY - newRoot->editorY, newRoot->editorX}),
                  std::vector<float>({400, 60, 630}));
        // For the second copy, components[3] is the root of the first one; the new root has to lie
        // more than 60 units below it.
        if (copy == 1)
            EXPECT_EQ(newRoot->editorY, 200.0f);
        else
            EXPECT_GT(newRoot->editorY, project->components[3]->editorY + 60.0f);
        // Only the inserted nodes: the earlier selection (the previous copy) is let go.
        const std::set<int32_t> selected(nodeEditor->selectedIds.begin(), nodeEditor->selectedIds.end());
        EXPECT_EQ(selected, (std::set<int32_t>{newPivot->runtimeId, newRoot->runtimeId})) << "copy " << copy;
        // The canvas keeps its own selection, which has to agree with the node editor's. Sets are
        // compared because the order does not matter.
        const std::vector<int32_t> onCanvas = canvasGetSelectedNodes();
        EXPECT_EQ(std::set<int32_t>(onCanvas.begin(), onCanvas.end()), selected);
    }
    // The originals keep their own link; neither copy was attached to them.
    EXPECT_EQ(root->FindInput("child")->connections, std::vector<int32_t>{pivot->entityOutput->id});

    // A snippet that gives no node is named by its description, and nothing is placed.
    const struct
    {
        Snippet snippet;
        const char* line;
    } failing[] = {
        {{"Broken glass", "{not json"}, "Snippet <Broken glass> not inserted: its graph text cannot be read"},
        {{"Stranger", R"({"components": [{"type": "NoSuchType", "id": 1, "name": "x"}]})"},
         "Snippet <Stranger> not inserted: it holds no node this editor can make"},
    };
    // The first text fails to parse, while the second parses but names a type that cannot be
    // created. Each has to log its own line exactly once.
    for (const auto& f : failing)
    {
        const size_t count = project->components.size();
        uiInsertSnippet(f.snippet);
        EXPECT_EQ(project->components.size(), count);
        EXPECT_EQ(logCount(f.line), 1u) << log();
    }
}

TEST_F(ToolboxAndSnippets, DeletingTheFirstOfThreeSnippetsKeepsTheOthersInOrder)
{
    for (const char* description : {"aaa", "bbb", "ccc"})
        store.lists[0].push_back({description, "{}"});
    // Draws the new rows, so that the click below meets buttons that exist.
    frames(1);
    // Rows: "Save", the "Material" header, then one row per snippet; the delete button follows the label.
    const float label = ImGui::CalcTextSize("aaa").x + 2 * ui.context()->Style.FramePadding.x;
    // A button is as wide as its text plus the frame padding on both sides. Adding the item
    // spacing and 6 pixels lands inside the delete button that follows, and index 2 is the row of
    // "aaa".
    click(row("Snippet Manager", 2, label + ui.context()->Style.ItemSpacing.x + 6.0f));
    std::vector<std::string> left;
    for (const Snippet& snippet : store.lists[0])
        left.push_back(snippet.description);
    EXPECT_EQ(left, (std::vector<std::string>{"bbb", "ccc"}));
    // A click that landed on the label instead would have inserted the snippet.
    EXPECT_TRUE(project->components.empty()) << "no snippet was inserted";
}
