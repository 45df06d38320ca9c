// The editor's actions in a production of two copies of one project, which share their nodes' names and uuids: each
// reaches the project it acts on (the one the Renderer shows, or the one a pin or an open text was made in) and leaves
// the other's files as they were loaded. A session that only looks leaves both as they were.
#include "app/bundled_projects_setup.h"
#include "app/loaded_projects.h"
#include "app/shell/backups.h"
#include "app/shell/frame_rendering.h"
#include "app/shell/frame_rendering_testing.h"
#include "app/shell/main_loop.h"
#include "app/shell/project_loading.h"
#include "core/clock.h"
#include "core/file_baseline.h"
#include "core/file_write.h"
#include "editor/cvar_rows.h"
#include "editor/editor_shell.h"
#include "editor/editor_state.h"
#include "editor/event_log.h"
#include "editor/gizmo_requests.h"
#include "editor/gradient_manager.h"
#include "editor/node_canvas.h"
#include "editor/node_configuration_editor.h"
#include "editor/node_editor.h"
#include "editor/renderer_window.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "engine/api/grd_compute.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_transfer.h"
#include "fx/texture/post_screenshot.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"
#include "headless_ui.h"
#include "platform/file_dialog.h"
#include "platform/gizmo_kit.h"
#include "renderer/composite.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "scene/lwo_import.h"
#include "sequencer/keyframes.h"
#include "sequencer/timeline_widget.h"
#include "test_support.h"

#include <GLFW/glfw3.h>
#include <imgui_internal.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>

namespace
{
namespace fs = std::filesystem;
using json = nlohmann::json;

constexpr RenderSize kSize = {160, 90};

// The project as written by hand: a scene player whose detached rig looks at "Column" from 4 units in front of it, a
// camera, a light, the output, and a custom post node (linked to nothing) whose text names the project's one image.
// The column's "Debug" branch starts folded.
const char* const kGraph = R"({"components": [
 {"type": "Sceneplayer", "name": "Sceneplayer", "id": 1, "uuid": 101, "visual": {"position": {"x": 420, "y": 20}},
  "inputs": [{"name": "fx", "outputs": [21, 41]}, {"name": "cmr", "outputs": [11]}],
  "outputs": [{"id": 4}, {"id": 5}, {"id": 6}, {"id": 7}, {"id": 8}],
  "variables": {"branch_name": "Sceneplayer", "children": [{"branch_name": "controller", "variables": [
   {"name": "position", "type": 5, "value": {"x": 0.0, "y": 0.0, "z": -4.0}},
   {"name": "direction", "type": 5, "value": {"x": 0.0, "y": 0.0, "z": 1.0}},
   {"name": "up", "type": 5, "value": {"x": 0.0, "y": 1.0, "z": 0.0}},
   {"name": "detached", "type": 9, "value": {"v": 1.0}}]}]}},
 {"type": "Camera", "name": "Camera", "id": 9, "uuid": 102, "visual": {"position": {"x": 20, "y": 20}},
  "inputs": [{"name": "target obj"}, {"name": "child"}], "outputs": [{"id": 11}, {"id": 13}],
  "variables": {"branch_name": "Camera", "variables": [
   {"name": "Position", "type": 5, "value": {"x": 2.0, "y": 1.0, "z": -5.0}}]}},
 {"type": "Light", "name": "Sun", "id": 19, "uuid": 103, "visual": {"position": {"x": 20, "y": 200}},
  "inputs": [{"name": "target obj"}, {"name": "child"}], "outputs": [{"id": 21}, {"id": 23}],
  "variables": {"branch_name": "Sun", "variables": [{"name": "type", "type": 6, "value": {"v": 2.0}},
   {"name": "rotation", "type": 5, "value": {"x": 60.0, "y": -120.0, "z": 0.0}},
   {"name": "intensity", "type": 0, "value": {"v": 2.0}}]}},
 {"type": "Primitive", "name": "Column", "id": 39, "uuid": 104, "visual": {"position": {"x": 220, "y": 20}},
  "inputs": [{"name": "target obj"}, {"name": "inst"}, {"name": "vm"}, {"name": "fm"}, {"name": "child"}],
  "outputs": [{"id": 41}, {"id": 43}],
  "variables": {"branch_name": "Column", "children": [{"branch_name": "Debug", "open": false}],
   "variables": [{"name": "type", "type": 6, "value": {"v": 1.0}},
   {"name": "radius 1", "type": 0, "value": {"v": 0.6}},
   {"name": "dimensions", "type": 5, "value": {"x": 1.5, "y": 2.5, "z": 1.5}}]}},
 {"type": "SceneGroup", "name": "Scene", "id": 24, "uuid": 107, "visual": {"position": {"x": 20, "y": 320}},
  "inputs": [{"name": "child", "outputs": [43]}], "outputs": [{"id": 26}]},
 {"type": "Material", "name": "Paint", "id": 90, "uuid": 108, "visual": {"position": {"x": 620, "y": 20}},
  "outputs": [{"id": 91}]},
 {"type": "OutputBuffer", "name": "Output", "id": 67, "uuid": 105, "visual": {"position": {"x": 420, "y": 200}},
  "inputs": [{"name": "img", "outputs": [4]}, {"name": "post"}], "outputs": [{"id": 70}]},
 {"type": "PostCustom", "name": "Tint", "id": 80, "uuid": 106, "visual": {"position": {"x": 220, "y": 200}},
  "outputs": [{"id": 81}],
  "variables": {"branch_name": "Tint", "variables": [
   {"name": "Texture1", "type": 10, "value": {"resource_name": "pattern", "resource_type": 15}},
   {"name": "program", "type": 12, "value": {"text": "\n{\n    outColor = texture(sImage1, vTexcoord1);\n}\n"}}]}}
]})";

// Both copies' timelines: A plays frames 0 to 599, B 500 to 999, so that both play from 500 to 599.
const char* const kTimeline = R"({"global": {"frame_current": 0, "frame_end": 1000, "loop_start": 0, "loop_end": 0,
 "view_frame_range": 0.3}, "projects": [
 {"name": "A", "ranges": [{"frame_start": 0, "frame_end": 599}]},
 {"name": "B", "ranges": [{"frame_start": 500, "frame_end": 999}]}]})";

const char* const kResources =
    R"({"texture_resources": [{"name": "pattern", "path": "tessil_images/post_pattern.png"}]})";

// Frames of A alone, of both (where B, the later layer, is shown) and of B alone.
constexpr int32_t kFrameOfA = 100, kFrameOfBoth = 550, kFrameOfB = 700;

// A project's files as read back.
struct Files
{
    std::string graph, resources;
};

// The component of that name in a graph, or null.
const json* node(const json& graph, const std::string& name)
{
    for (const json& component : graph["components"])
        if (component["name"] == name)
            return &component;
    return nullptr;
}

// The value of a component's variable, at a path of branch names below the component's own branch; null without one.
json value(const json& graph, const std::string& component, std::initializer_list<const char*> branches,
           const std::string& name)
{
    const json* branch = node(graph, component);
    if (!branch)
        return nullptr;
    branch = &(*branch)["variables"];
    for (const char* child : branches)
        for (const json& each : (*branch)["children"])
            if (each["branch_name"] == child)
                branch = &each;
    for (const json& each : (*branch)["variables"])
        if (each["name"] == name)
            return each["value"];
    return nullptr;
}

// The editor's long-lived objects as uiSetup makes them, on a UI context without a window; fonts and the normal
// decoding program are not needed.
struct Editor
{
    Editor()
    {
        canvasContextCreate();
        eventLogInstall(&events);
        renderSetTransformGizmoSink(uiPushActiveTransformationForComponentForSubcomponent);
        nodeEditor = nodes.get();
        gradientManagerState = &gradients;
        shaderEditorState = &shader;
        snippetStore = &snippets;
        rendererWindowState = &renderer;
        graphLoadedHook = uiApplyLoadedGraphLayout;
        compositeSetEditorProjectSource(uiCurrentProject);
        renderSetScenePreviewSink(uiPushScenePreviewForComponent);
        editorClickState = EditorClickState();
        pinnedComponents.clear();
    }
    ~Editor()
    {
        pinnedComponents.clear();
        renderSetScenePreviewSink(nullptr);
        compositeSetEditorProjectSource(nullptr);
        graphLoadedHook = nullptr;
        rendererWindowState = nullptr;
        snippetStore = nullptr;
        shaderEditorState = nullptr;
        gradientManagerState = nullptr;
        nodeEditor = nullptr;
        nodes.reset();
        renderSetTransformGizmoSink(nullptr);
        eventLogInstall(nullptr);
        canvasContextDestroy();
    }
    HeadlessUi ui{ImVec2(1920, 1080)};
    EventLog events;
    std::unique_ptr<NodeEditor> nodes = std::make_unique<NodeEditor>();
    GradientManagerState gradients;
    ShaderEditorState shader;
    SnippetStore snippets;
    RendererWindowState renderer;
};

// Two copies of one project, A and B, loaded into the editor as the program loads them, at a small render size.
struct ProductionActions : GpuTest
{
    void SetUp() override
    {
        GpuTest::SetUp();
        fs::create_directories(assets);
        for (const char* folder : {"shaders", "internal", "tessil_images"})
            fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder, fs::copy_options::recursive);
        // The graph as the editor writes it: the copies begin as every later save would leave them unedited.
        writeTextFile(assets / "projects/A/graph.json", kGraph);
        loadProjects({"A"});
        for (int i = 0; i < 2; ++i)
            renderFrame();
        projectMakeCurrent(projectList.front());
        SaveGraph(dataFullPathStr(projectList.front()->GraphPath()));
        releaseProjects();
        loaded = {readTextFile(assets / "projects/A/graph.json"), kResources};
    }
    void TearDown() override
    {
        releaseProjects();
        editor.reset();
        timeResume();
        GpuTest::TearDown();
    }

    void loadProjects(const std::vector<std::string>& names)
    {
        prepareProjectLoadingIn(assets, kSize);
        for (const std::string& name : names)
            projectList.push_back(projectCreate(name));
        projectMakeCurrent(projectList.back());
        if (editor)
        {
            ui_load_cvar_status();
            addSaveCallback(ui_save_graph_status);
        }
        delete ProjectLoading(kSize.width, kSize.height);
    }

    // Both copies written anew (each graph as loaded unless given) and opened in a new editor, which shows A at frame
    // 100 with no bar selected.
    void open(const std::map<std::string, std::string>& graphs = {}, const char* timeline = kTimeline)
    {
        for (const char* name : {"A", "B"})
            write(name, graphs.contains(name) ? graphs.at(name) : loaded.graph, kResources, timeline);
        const json snippet = {{"components", {{{"type", "Null"}, {"name", "Spare"}, {"id", 1}, {"uuid", 900}}}}};
        writeTextFile(
            assets / "projects/global/snippets.json",
            json{{"snippets", {{{"category", 0}, {"description", "spare"}, {"json", snippet.dump()}}}}}.dump());
        reopen({"A", "B"});
        b = projectList[1];
    }
    // A project's folder written anew with the graph, resources and timeline.
    void write(const char* name, const std::string& graph, const std::string& resources = kResources,
               const char* timeline = kTimeline)
    {
        const fs::path folder = assets / "projects" / name;
        fs::remove_all(folder);
        writeTextFile(folder / "graph.json", graph);
        writeTextFile(folder / "resources.json", resources);
        writeTextFile(folder / "sequencer.json", timeline);
    }
    // The projects' folders as they are, opened in a new editor at frame 100.
    void reopen(const std::vector<std::string>& names)
    {
        editor = std::make_unique<Editor>();
        loadProjects(names);
        fileWriteRecordSessionStart([] { projectRunSaveCallbacks(projectList); });
        timePause();
        sequenceGet()->SetCurrentFrame(kFrameOfA);
        frames(3);
    }

    // Closed as the program closes: the exit saves, then each copy's files as they are on disk.
    std::map<std::string, Files> close()
    {
        appRunExitSaves(projectList);
        std::map<std::string, Files> saved;
        for (Project* project : projectList)
            saved[project->name] = {readTextFile(assets / project->GraphPath()),
                                    readTextFile(assets / project->ResourcesPath())};
        releaseProjects();
        editor.reset();
        return saved;
    }

    HeadlessUi& ui() { return editor->ui; }

    static void renderFrame()
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderFrame(engineTime(1.0f), false);
        SubmitRootCommandBuffer();
        txtFinishFrameReadBacks();
    }
    // One pass of the main loop: the layers at the timeline's time, then the editor's frame. Searching the screen for
    // a control draws the editor alone.
    static std::function<void()> frame(bool render = true)
    {
        return [render]
        {
            if (render)
                renderFrame();
            uiBuildFrame();
        };
    }
    void frames(int count) { ui().runFrames(count, frame()); }
    void click(ImVec2 at, int button = 0) { ui().click(at, button, frame()); }
    void tap(int key, std::initializer_list<int> held = {})
    {
        for (int modifier : held)
            ui().pressKey(modifier);
        ui().pressKey(key);
        frames(2);
        ui().releaseKey(key);
        for (int modifier : held)
            ui().releaseKey(modifier);
        frames(1);
    }
    void type(const char* text)
    {
        ui().typeText(text);
        frames(2);
    }

    // The window whose name is `name`, or the first whose name starts with it when it names a child ("Parent/Child").
    static ImGuiWindow* window(std::string_view name)
    {
        const bool child = name.find('/') != std::string_view::npos;
        for (ImGuiWindow* window : GImGui->Windows)
            if (child ? std::string_view(window->Name).starts_with(name) : window->Name == name)
                return window;
        return nullptr;
    }
    static ImGuiID idOf(ImGuiID seed, std::initializer_list<std::string_view> path)
    {
        for (std::string_view part : path)
            seed = ImHashStr(part.data(), part.size(), seed);
        return seed;
    }
    // The fatal failures of the test so far: a row whose steps failed is closed and not judged.
    static int fatalFailures()
    {
        const testing::TestResult& result = *testing::UnitTest::GetInstance()->current_test_info()->result();
        int count = 0;
        for (int i = 0; i < result.total_part_count(); ++i)
            count += result.GetTestPartResult(i).fatally_failed();
        return count;
    }

    // Where the control of that id is, hovered along lines of the area from the top left, or where it was last found.
    std::optional<ImVec2> find(ImGuiID id, const std::string& what, const ImRect& area, ImVec2 step)
    {
        static std::map<std::string, ImVec2> found;
        auto hovers = [&](ImVec2 at)
        {
            ui().moveMouse(at);
            ui().runFrames(1, frame(false));
            return ui().context()->HoveredId == id;
        };
        if (const auto last = found.find(what); last != found.end() && hovers(last->second))
            return last->second;
        for (float y = area.Min.y + step.y / 2; y < area.Max.y; y += step.y)
            for (float x = area.Min.x + step.x / 2; x < area.Max.x; x += step.x)
                if (hovers(ImVec2(x, y)))
                    return found[what] = ImVec2(x, y);
        return std::nullopt;
    }
    void clickAt(std::optional<ImVec2> at, const std::string& what)
    {
        ASSERT_TRUE(at) << what << " not found";
        click(*at);
    }
    // The first lines of a window's items: a tool bar, an inspector entry's head.
    static ImRect firstLines(const ImGuiWindow* window, int lines)
    {
        const ImVec2 start = window->DC.CursorStartPos;
        return ImRect(
            ImVec2(window->Pos.x, start.y),
            ImVec2(window->Pos.x + window->Size.x, start.y + float(lines) * ImGui::GetFrameHeightWithSpacing()));
    }
    // A point of an item on a line of the window, `x` from its left.
    static ImVec2 onLine(const ImGuiWindow* window, int line, float x)
    {
        const ImVec2 start = window->DC.CursorStartPos;
        return ImVec2(start.x + x,
                      start.y + float(line) * ImGui::GetFrameHeightWithSpacing() + ImGui::GetFrameHeight() / 2);
    }

    // The middle of the Renderer's picture, where the rig looks at the column.
    static ImVec2 picture()
    {
        const float* rect = rendererWindowState->imageRect;
        return ImVec2(rect[0] + rect[2] / 2, rect[1] + rect[3] / 2);
    }

    // A button of the node editor's tool bar, on the shown project's canvas.
    void toolbarButton(const char* label)
    {
        ImGuiWindow* editorWindow = window("Simple node editor");
        ASSERT_NE(editorWindow, nullptr);
        const ImGuiID id = idOf(editorWindow->ID, {uiCurrentProject()->path, label});
        clickAt(find(id, std::string("node editor ") + label, firstLines(editorWindow, 3),
                     ImVec2(12.0f, ImGui::GetFrameHeightWithSpacing())),
                label);
    }

    // A click on the title of the shown project's node on its canvas.
    void selectNode(const std::string& name)
    {
        Project* shown = uiCurrentProject();
        const EngineComponent* component = named(shown, name);
        ASSERT_NE(component, nullptr) << name;
        const CanvasEditor& canvas = *nodeEditor->canvasEditors.at(shown);
        const ImRect& rect = canvas.nodes.records[size_t(canvas.nodes.find(component->runtimeId))].rect;
        const float zoom = canvasGetZoom();
        click(ImVec2(canvasContext->hostOrigin.x + rect.GetCenter().x * zoom,
                     canvasContext->hostOrigin.y + (rect.Min.y + 6) * zoom));
        ASSERT_EQ(nodeEditor->selectedIds, std::unordered_set<int32_t>{component->runtimeId}) << name;
    }

    // The inspector's first entry: the pin beside its tags, its name field on the next line.
    static ImGuiWindow* inspector() { return window("Node Configuration Editor/NodeConfigurationEditor_"); }
    void pinFirstEntry()
    {
        ASSERT_NE(inspector(), nullptr);
        click(onLine(inspector(), 0, 6.0f));
        ASSERT_EQ(pinnedComponents.size(), 1u) << "the pin was not pressed";
    }
    void renameFirstEntry(const char* name)
    {
        ASSERT_NE(inspector(), nullptr);
        click(onLine(inspector(), 1, 40.0f));
        ASSERT_TRUE(ui().context()->ActiveId && ui().context()->InputTextState.ID == ui().context()->ActiveId)
            << "the first entry's name field was not clicked";
        tap(GLFW_KEY_A, {GLFW_KEY_LEFT_CONTROL});
        type(name);
        tap(GLFW_KEY_ENTER);
    }

    // A click on the project's bar in the Sequencer, at the middle of its range.
    void clickBar(Project* project)
    {
        Sequence* s = sequenceGet();
        const ImGuiWindow* rows = sequencerRows();
        ASSERT_NE(rows, nullptr);
        const FrameRange range = s->RowForProject(project).ranges.front();
        const float zoom = s->drawn_zoom.value_or(s->view_frame_range);
        const ImVec2 origin(rows->Pos.x + GImGui->Style.FramePadding.x, rows->Pos.y + GImGui->Style.FramePadding.y);
        click(ImVec2(origin.x + 300.0f + float((range.start + range.end) / 2 - s->view_frame_start) * zoom,
                     origin.y + 20.0f * float(s->RowIndex(&s->RowForProject(project))) + 10.0f));
        ASSERT_EQ(s->selected_row, &s->RowForProject(project)) << "the bar was not selected";
    }
    // The Sequencer's rows, beside their 300-pixel legend, or null.
    static ImGuiWindow* sequencerRows()
    {
        const ImGuiWindow* sequencer = window("Sequencer");
        const auto rows = std::find_if(GImGui->Windows.begin(), GImGui->Windows.end(),
                                       [&](const ImGuiWindow* w) { return sequencer && w->ParentWindow == sequencer; });
        return rows == GImGui->Windows.end() ? nullptr : *rows;
    }
    // Ctrl+wheel over the Sequencer's rows, `along` of the way across the timeline: up zooms in.
    void zoomTimeline(float notches, float along)
    {
        const ImGuiWindow* rows = sequencerRows();
        ASSERT_NE(rows, nullptr);
        const float before = sequenceGet()->view_frame_range;
        ui().moveMouse(ImVec2(rows->Pos.x + 300.0f + (rows->Size.x - 300.0f) * along, rows->Pos.y + 10.0f));
        ui().pressKey(GLFW_KEY_LEFT_CONTROL);
        frames(1);
        ui().scrollWheel(notches);
        frames(2);
        ui().releaseKey(GLFW_KEY_LEFT_CONTROL);
        frames(1);
        ASSERT_NE(sequenceGet()->view_frame_range, before) << "the wheel did not zoom";
    }
    // The handle of the scroll bar below the Sequencer's rows dragged sideways, taken a third of the way into it.
    void scrollTimeline(float dx)
    {
        const ImGuiWindow* rows = sequencerRows();
        ASSERT_NE(rows, nullptr);
        const Sequence* s = sequenceGet();
        const float width = rows->Size.x - 300.0f;
        const float zoom = s->drawn_zoom.value_or(s->view_frame_range);
        const float handle = width * std::min(width / zoom / float(s->frame_end), 1.0f);
        const ImVec2 at(rows->Pos.x + 300.0f + width * float(s->view_frame_start) / float(s->frame_end) + handle / 3,
                        rows->Pos.y + rows->Size.y + GImGui->Style.ItemSpacing.y + 6.0f);
        const int32_t before = s->view_frame_start;
        ui().drag(at, ImVec2(at.x + dx, at.y), 0, frame());
        ASSERT_NE(s->view_frame_start, before) << "the scroll bar did not move";
    }
    // A click on a check box of the Sequencer's tool bar, which leaves its flag ticked or not as asked.
    void tickSequencerBox(const char* label, const bool& flag, bool ticked)
    {
        ImGuiWindow* sequencer = window("Sequencer");
        ASSERT_NE(sequencer, nullptr);
        clickAt(find(idOf(sequencer->ID, {label}), label, firstLines(sequencer, 4),
                     ImVec2(16.0f, ImGui::GetFrameHeightWithSpacing())),
                label);
        ASSERT_EQ(flag, ticked) << label;
    }
    // A click on "Preview Selected Project", which leaves it ticked or not as asked.
    void tickPreview(bool ticked = true)
    {
        tickSequencerBox("Preview Selected Project", preview_selected_layer, ticked);
    }

    // The names of the project's backup folders, in order.
    std::vector<std::string> backupsOf(const char* name) const
    {
        std::vector<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(assets / "projects" / name))
            if (entry.path().filename().string().starts_with("backup_"))
                names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }

    // "-> Editor" beside the program of the shown project's custom post node, as the inspector's button calls it
    // while the shell has the shown project current.
    void openProgram()
    {
        ui().runFrames(1,
                       [this]
                       {
                           frame()();
                           Project* remembered = currentProject;
                           projectMakeCurrent(uiCurrentProject());
                           EngineComponent* tint = named(currentProject, "Tint");
                           CvarTreeNode* branch = tint->GetCvarBranch();
                           for (Cvar* cvar : branch->variables)
                               if (cvar->name == "program")
                                   uiOpenInShaderEditor(branch, cvar);
                           projectMakeCurrent(remembered);
                       });
    }

    // The Resource Manager's tab, then "Del" on the image, the list scrolled down a step at a time until it shows.
    void deleteImage()
    {
        clickTab("Resource Manager");
        const ImGuiWindow* list = window("ResourcesPanel/Resources_");
        ASSERT_NE(list, nullptr);
        const ImGuiID del = idOf(ImHashStr("Images", 0, list->ID), {"pattern", "Del"});
        for (int step = 0; step < 100; ++step)
        {
            for (float y = list->InnerRect.Min.y + 6.0f; y < list->InnerRect.Max.y; y += 12.0f)
            {
                ui().moveMouse(ImVec2(list->InnerRect.Min.x + 12.0f, y));
                ui().runFrames(1, frame(false));
                if (ui().context()->HoveredId == del)
                    return click(ImVec2(list->InnerRect.Min.x + 12.0f, y));
            }
            ui().scrollWheel(-1.0f);
        }
        FAIL() << "no Del beside the image";
    }
    // The Resource Manager's tab, its folded list of objects opened, then "Del" at the end of the model's row, the
    // list scrolled down a step at a time until it shows.
    void deleteModel(const char* name)
    {
        clickTab("Resource Manager");
        const ImGuiWindow* list = window("ResourcesPanel/Resources_");
        ASSERT_NE(list, nullptr);
        const ImRect& area = list->InnerRect;
        clickAt(find(idOf(list->ID, {"Objects"}), "the objects' header", area, ImVec2(area.GetWidth(), 12.0f)),
                "the objects' header");
        const ImGuiID del = idOf(ImHashStr("Objects", 0, list->ID), {name, "Del"});
        for (int step = 0; step < 100; ++step)
        {
            for (float y = area.Min.y + 6.0f; y < area.Max.y; y += 12.0f)
                for (float x = area.Min.x + 8.0f; x < area.Max.x; x += 16.0f)
                {
                    ui().moveMouse(ImVec2(x, y));
                    ui().runFrames(1, frame(false));
                    if (ui().context()->HoveredId == del)
                        return click(ImVec2(x, y));
                }
            ui().scrollWheel(-1.0f);
        }
        FAIL() << "no Del beside " << name;
    }
    void clickTab(const char* label)
    {
        for (int i = 0; i < ui().context()->TabBars.GetMapSize(); ++i)
            if (const ImGuiTabBar* bar = ui().context()->TabBars.TryGetMapData(i))
                for (const ImGuiTabItem& tab : bar->Tabs)
                    if (std::string_view(bar->GetTabName(&tab)) == label)
                        return click(
                            ImVec2(bar->BarRect.Min.x + tab.Offset + tab.Width / 2, bar->BarRect.GetCenter().y));
        FAIL() << "no tab " << label;
    }

    // The translate handle of the selected node's gizmo along the picture's middle line, dragged sideways.
    void dragGizmo()
    {
        const ImVec2 middle = picture();
        for (float dx = -30.0f; dx <= 30.0f; dx += 1.0f)
        {
            ui().moveMouse(ImVec2(middle.x + dx, middle.y));
            ui().runFrames(1, frame(false));
            if (gizmo::HoveredOperation() != gizmo::TranslateX)
                continue;
            ui().drag(ImVec2(middle.x + dx, middle.y), ImVec2(middle.x + dx + 12.0f, middle.y), 0, frame());
            return;
        }
        FAIL() << "no translate handle under the picture's middle line";
    }

    static bool projectHas(Project* project, const std::string& resource)
    {
        return project->registry->resources.contains(resource);
    }

    static EngineComponent* named(Project* project, const std::string& name)
    {
        for (EngineComponent* component : project->components)
            if (component->name == name)
                return component;
        return nullptr;
    }

    ScopedTempDir dir;
    fs::path assets = dir.path / "assets";
    Files loaded;
    std::unique_ptr<Editor> editor;
    Project* b = nullptr;
};

// Where an action is meant to land: the project shown when it is taken, or the one its first step was taken in.
enum class Reach
{
    Shown,
    First,
};

using Step = std::function<void(ProductionActions&)>;
// What the reached project's saved graph and resources hold, against the graph as loaded.
using Expectation = std::function<void(const json& graph, const json& loaded, const std::string& resources)>;

void hasNodes(const json& graph, std::initializer_list<const char*> present, std::initializer_list<const char*> absent)
{
    for (const char* name : present)
        EXPECT_NE(node(graph, name), nullptr) << name << " is missing";
    for (const char* name : absent)
        EXPECT_EQ(node(graph, name), nullptr) << name << " is still there";
}

json controller(const json& graph, const char* name) { return value(graph, "Sceneplayer", {"controller"}, name); }

// Sets every colour variable of that name in a branch and the branches below it.
void setColour(json& branch, const char* name, const json& colour)
{
    if (branch.contains("variables"))
        for (json& variable : branch["variables"])
            if (variable["name"] == name)
                variable["value"] = colour;
    if (branch.contains("children"))
        for (json& child : branch["children"])
            setColour(child, name, colour);
}

// A graph whose scene is lit in another colour: its sun and the scene player's ambient light.
std::string litIn(const std::string& graph, float r, float g, float b)
{
    const json colour = {{"r", r}, {"g", g}, {"b", b}, {"a", 0.0f}};
    json parsed = json::parse(graph);
    for (json& component : parsed["components"])
    {
        if (component["name"] == "Sun")
            setColour(component["variables"], "color", colour);
        if (component["name"] == "Sceneplayer")
            setColour(component["variables"], "ambient", colour);
    }
    return parsed.dump(2);
}

// The picture the project publishes, the one the Renderer shows for it: RGBA rows, empty without one.
std::vector<uint8_t> pictureOf(Project* project)
{
    const CurrentProjectScope published(project);
    const TextureHandle* image = publishedImage();
    if (!image || image->width <= 0 || image->height <= 0)
        return {};
    std::vector<uint8_t> pixels(size_t(image->width) * size_t(image->height) * 4);
    if (!txtReadPixels(image, pixels.data()))
        return {};
    return pixels;
}

// The red and green of a picture, summed over its pixels.
std::pair<uint64_t, uint64_t> redAndGreen(const std::vector<uint8_t>& pixels)
{
    std::pair<uint64_t, uint64_t> sums{0, 0};
    for (size_t i = 0; i + 3 < pixels.size(); i += 4)
    {
        sums.first += pixels[i];
        sums.second += pixels[i + 1];
    }
    return sums;
}
} // namespace

// Each action, taken in each of three states of the Sequencer, reaches its project: the one the Renderer shows, or
// the one its first step was taken in (a pin, a copy, an open text); the other copy's files stay as loaded.
TEST_F(ProductionActions, EachActionReachesItsProjectAndLeavesTheOtherAsLoaded)
{
    const struct
    {
        const char* name;
        Step apply;
    } contexts[] = {
        {"B's bar selected while A is shown", [](ProductionActions& t) { t.clickBar(t.b); }},
        {"B shown", [](ProductionActions&) { sequenceGet()->SetCurrentFrame(kFrameOfB); }},
        {"B's bar selected and shown with Preview ticked where both play",
         [](ProductionActions& t)
         {
             sequenceGet()->SetCurrentFrame(kFrameOfBoth);
             t.clickBar(t.b);
             t.tickPreview();
         }},
        {"B's bar selected and shown with Preview ticked where only A plays",
         [](ProductionActions& t)
         {
             t.clickBar(t.b);
             t.tickPreview();
         }},
    };
    const struct
    {
        const char* name;
        Reach reach;
        Step first; // taken while A is shown, before the Sequencer's state is set
        Step act;
        Expectation expect;
    } rows[] = {
        {"arrow keys held over the Renderer", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.ui().moveMouse(picture());
             t.ui().pressKey(GLFW_KEY_UP);
             t.frames(4);
             t.ui().releaseKey(GLFW_KEY_UP);
         },
         [](const json& graph, const json& loaded, const std::string&)
         { EXPECT_NE(controller(graph, "position"), controller(loaded, "position")); }},
        {"a left drag on the Renderer's picture", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             const ImVec2 middle = picture();
             t.ui().drag(ImVec2(middle.x - 15, middle.y - 8), ImVec2(middle.x + 15, middle.y + 8), 0, frame());
         },
         [](const json& graph, const json& loaded, const std::string&)
         { EXPECT_NE(controller(graph, "direction"), controller(loaded, "direction")); }},
        {"Ctrl+D over the Renderer", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.ui().moveMouse(picture());
             t.tap(GLFW_KEY_D, {GLFW_KEY_LEFT_CONTROL});
         },
         [](const json& graph, const json&, const std::string&) {
             EXPECT_EQ(controller(graph, "detached"), json({{"v", 0.0}}));
         }},
        {"Ctrl+click on the column, then its name typed in the inspector", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.ui().moveMouse(picture());
             t.frames(3); // the picking pass answers a frame later
             t.ui().pressKey(GLFW_KEY_LEFT_CONTROL);
             t.click(picture());
             t.ui().releaseKey(GLFW_KEY_LEFT_CONTROL);
             t.frames(1);
             t.renameFirstEntry("Picked");
         },
         [](const json& graph, const json&, const std::string&) { hasNodes(graph, {"Picked"}, {"Column"}); }},
        {"a gizmo drag on the column selected in the node editor", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.frames(2); // the column asks for its gizmo while it draws
             t.dragGizmo();
         },
         [](const json& graph, const json& loaded, const std::string&)
         { EXPECT_NE(value(graph, "Column", {}, "position"), value(loaded, "Column", {}, "position")); }},
        {"a name typed in the inspector for the node selected in the node editor", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.frames(1);
             t.renameFirstEntry("Edited");
         },
         [](const json& graph, const json&, const std::string&) { hasNodes(graph, {"Edited"}, {"Column"}); }},
        {"a pin made in A, then a name typed in the pinned entry", Reach::First,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.frames(1);
             t.pinFirstEntry();
         },
         [](ProductionActions& t) { t.renameFirstEntry("Pinned"); },
         [](const json& graph, const json&, const std::string&) { hasNodes(graph, {"Pinned"}, {"Column"}); }},
        {"the node editor's Delete", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.toolbarButton("Delete");
         },
         [](const json& graph, const json&, const std::string&) { hasNodes(graph, {}, {"Column"}); }},
        {"the node editor's Clone", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.toolbarButton("Clone");
         },
         [](const json& graph, const json&, const std::string&) {
             hasNodes(graph, {"Column", "Column Clone"}, {});
         }},
        {"Copy in A, then Paste", Reach::Shown,
         [](ProductionActions& t)
         {
             t.selectNode("Column");
             t.toolbarButton("Copy");
         },
         [](ProductionActions& t) { t.toolbarButton("Paste"); },
         [](const json& graph, const json&, const std::string&) {
             hasNodes(graph, {"Column", "Column Clone"}, {});
         }},
        {"a snippet inserted from the Snippet Manager", Reach::Shown, nullptr,
         [](ProductionActions& t)
         {
             const ImGuiWindow* manager = window("Snippet Manager/Snippets_");
             ASSERT_NE(manager, nullptr);
             t.click(onLine(manager, 2, 10.0f)); // under "Save" and the "Material" header
         },
         [](const json& graph, const json&, const std::string&) { hasNodes(graph, {"Spare"}, {}); }},
        {"A's text opened in the Shader Editor, then typed into", Reach::First,
         [](ProductionActions& t) { t.openProgram(); },
         [](ProductionActions& t)
         {
             const ImGuiWindow* text = window("Shader Editor/##TextRenderer_");
             ASSERT_NE(text, nullptr);
             t.click(ImVec2(text->Pos.x + 60.0f, text->Pos.y + 6.0f));
             t.type("//typed");
         },
         [](const json& graph, const json&, const std::string&)
         { EXPECT_NE(value(graph, "Tint", {}, "program").dump().find("//typed"), std::string::npos); }},
        {"the Resource Manager's Del on the image", Reach::Shown, nullptr,
         [](ProductionActions& t) { t.deleteImage(); },
         [](const json&, const json&, const std::string& resources)
         { EXPECT_EQ(resources.find("pattern"), std::string::npos) << resources; }},
    };
    const json loadedGraph = json::parse(loaded.graph);
    for (const auto& context : contexts)
        for (const auto& row : rows)
        {
            SCOPED_TRACE(std::string(row.name) + ", " + context.name);
            const int failuresBefore = fatalFailures();
            open();
            if (row.first)
                row.first(*this);
            context.apply(*this);
            frames(3);
            const std::string reached = row.reach == Reach::First ? "A" : uiCurrentProject()->name;
            row.act(*this);
            frames(2);
            const std::map<std::string, Files> saved = close();
            if (fatalFailures() > failuresBefore)
                continue;
            const std::string other = reached == "A" ? "B" : "A";
            const Files& untouched = saved.at(other);
            EXPECT_TRUE(untouched.graph == loaded.graph)
                << other << "'s graph.json changed: " << json::diff(loadedGraph, json::parse(untouched.graph)).dump();
            EXPECT_TRUE(untouched.resources == loaded.resources) << other << "'s resources.json changed";
            SCOPED_TRACE("in " + reached);
            row.expect(json::parse(saved.at(reached).graph), loadedGraph, saved.at(reached).resources);
        }
}

// Selecting nodes, pinning one, unfolding a branch of the inspector, opening a text and showing the other copy change
// nothing that is saved; a node pinned in A puts no gizmo on B's picture.
TEST_F(ProductionActions, ASessionThatOnlyLooksLeavesBothGraphsAsLoaded)
{
    open();
    selectNode("Column");
    frames(1);
    pinFirstEntry();
    selectNode("Sceneplayer");
    frames(1);
    // The first entry, the pinned column: its pin and tags, its name, its branch's header, then its folded "Debug".
    ASSERT_NE(inspector(), nullptr);
    const float height = inspector()->ContentSize.y;
    click(onLine(inspector(), 3, 30.0f));
    EXPECT_GT(inspector()->ContentSize.y, height) << "no branch unfolded";
    selectNode("Tint");
    frames(1);
    openProgram();
    frames(2);
    sequenceGet()->SetCurrentFrame(kFrameOfB);
    frames(3);
    for (const GizmoRequest& request : gizmoRequestList)
        EXPECT_FALSE(request.project == b && request.highlighted) << "A's pin shows a gizmo on B's picture";
    selectNode("Sceneplayer");
    frames(2);
    const std::map<std::string, Files> saved = close();
    for (const char* project : {"A", "B"})
        EXPECT_TRUE(saved.at(project).graph == loaded.graph)
            << project << "'s graph.json changed: "
            << json::diff(json::parse(loaded.graph), json::parse(saved.at(project).graph)).dump();
}

// A dialog outlives the frame it was opened in: a material exported from the shown copy while the other plays too (and
// is current when the dialog closes) is the shown copy's, not its namesake's.
TEST_F(ProductionActions, AMaterialExportedWhileBothCopiesPlayIsTheShownCopys)
{
    open();
    sequenceGet()->SetCurrentFrame(kFrameOfBoth);
    frames(3);
    ASSERT_EQ(uiCurrentProject(), b);
    selectNode("Paint");
    frames(1);
    renameFirstEntry("Paint B");
    // "Export to JSON", as its button calls it while the shell has the shown project current.
    ui().runFrames(1,
                   []
                   {
                       frame()();
                       Project* remembered = currentProject;
                       projectMakeCurrent(uiCurrentProject());
                       CvarTreeNode* branch = named(currentProject, "Paint B")->GetCvarBranch();
                       for (Cvar* cvar : branch->variables)
                           if (cvar->name == "Export to JSON")
                           {
                               cvar->value.x = 1.0f;
                               notifyVariableChanged(branch, cvar);
                           }
                       projectMakeCurrent(remembered);
                   });
    ASSERT_NE(fileDialogPendingRequest(), nullptr);
    frames(2);
    tap(GLFW_KEY_ENTER); // the proposed name
    close();
    const std::string exported = readTextFile(assets / "Paint B.mat.json");
    ASSERT_FALSE(exported.empty());
    EXPECT_EQ(json::parse(exported)["branch_name"], "Paint B");
}

// Preview Selected Project shows the selected project's own picture where its part does not play: B, lit in green,
// while only A, lit in red, plays. The arrow keys fly B's camera from where it stands and move that picture; A keeps
// drawing its own, and its files stay as they were. Unticked, the editor shows A again.
TEST_F(ProductionActions, APreviewedProjectIsDrawnForTheEditorWhereItsPartDoesNotPlay)
{
    const std::string red = litIn(loaded.graph, 1.0f, 0.0f, 0.0f), green = litIn(loaded.graph, 0.0f, 1.0f, 0.0f);
    const char* const apart = R"({"global": {"frame_current": 0, "frame_end": 1000, "loop_start": 0, "loop_end": 0,
 "view_frame_range": 0.3}, "projects": [
 {"name": "A", "ranges": [{"frame_start": 0, "frame_end": 499}]},
 {"name": "B", "ranges": [{"frame_start": 500, "frame_end": 999}]}]})";
    open({{"A", red}, {"B", green}}, apart);
    clickBar(b);
    tickPreview();
    frames(3);
    ASSERT_EQ(uiCurrentProject(), b);
    ASSERT_GT(rendererWindowState->imageRect[2], 0.0f) << "the Renderer shows no picture";
    const std::vector<uint8_t> before = pictureOf(b);
    ASSERT_FALSE(before.empty()) << "B publishes no picture";
    const auto [r, g] = redAndGreen(before);
    EXPECT_GT(g, 2 * r) << "B's picture is not green";
    const auto [ar, ag] = redAndGreen(pictureOf(projectList.front()));
    EXPECT_GT(ar, 2 * ag) << "A's own picture is not red";

    ui().moveMouse(picture());
    ui().pressKey(GLFW_KEY_UP);
    frames(4);
    ui().releaseKey(GLFW_KEY_UP);
    frames(2);
    const std::vector<uint8_t> after = pictureOf(b);
    ASSERT_EQ(after.size(), before.size());
    size_t moved = 0;
    for (size_t i = 0; i < after.size(); i += 4)
        moved += std::abs(int(after[i + 1]) - int(before[i + 1])) > 8 ? 1 : 0;
    EXPECT_GT(moved, after.size() / 4 / 50) << "the flight did not move B's picture";
    // Unticked, the editor shows the frame's project again.
    tickPreview(false);
    frames(2);
    EXPECT_EQ(uiCurrentProject(), projectList.front());

    const std::map<std::string, Files> saved = close();
    EXPECT_TRUE(saved.at("A").graph == red)
        << "A's graph.json changed: " << json::diff(json::parse(red), json::parse(saved.at("A").graph)).dump();
    EXPECT_TRUE(saved.at("A").resources == loaded.resources) << "A's resources.json changed";
    // B's rig flew forward from where it stood, 4 units before the column, looking along z.
    const json position = controller(json::parse(saved.at("B").graph), "position");
    EXPECT_NEAR(position["x"].get<float>(), 0.0f, 0.01f) << position;
    EXPECT_NEAR(position["y"].get<float>(), 0.0f, 0.01f) << position;
    EXPECT_GT(position["z"].get<float>(), -4.0f) << position;
}

// A file dropped while the Resource Manager's tab is hidden joins the project shown when it was dropped, not the one
// shown when the tab is next drawn: an image at once, a model once its import ends.
TEST_F(ProductionActions, AFileDroppedWhileTheResourceManagerIsHiddenJoinsTheProjectShownThen)
{
    fs::create_directories(assets / "models");
    fs::copy_file(fs::path(QV_ASSET_DIR) / "models/box.lwo", assets / "models/box.lwo",
                  fs::copy_options::overwrite_existing);
    lwoImporterSettings().program = QUORVANE_BINARY;
    open();
    Project* a = projectList.front();
    for (int i = 0; i < ui().context()->TabBars.GetMapSize(); ++i)
        if (ImGuiTabBar* bar = ui().context()->TabBars.TryGetMapData(i))
        {
            const ImGuiTabItem* front = ImGui::TabBarFindTabByID(bar, bar->SelectedTabId);
            ASSERT_TRUE(front && std::string_view(bar->GetTabName(front)) != "Resource Manager");
        }
    uiDroppedFiles = {(assets / "tessil_images/dummy.png").string(), (assets / "models/box.lwo").string()};
    frames(1);

    sequenceGet()->SetCurrentFrame(kFrameOfB);
    frames(3);
    ASSERT_EQ(uiCurrentProject(), b);
    clickTab("Resource Manager");
    // The model joins in a frame after its import ends: a few seconds at most.
    for (int frame = 0; frame < 300 && !projectHas(a, "box.lwo"); ++frame)
        frames(1);
    EXPECT_TRUE(projectHas(a, "box.lwo"));
    frames(2);

    const std::map<std::string, Files> saved = close();
    EXPECT_NE(saved.at("A").resources.find("tessil_images/dummy.png"), std::string::npos) << saved.at("A").resources;
    EXPECT_NE(saved.at("A").resources.find("models/box.lwo"), std::string::npos) << saved.at("A").resources;
    EXPECT_TRUE(saved.at("B").resources == loaded.resources) << "B's resources.json: " << saved.at("B").resources;
}

namespace
{
// The graph with the column's height bobbed by a wave and its dimensions grown by a linear value: the column's
// "position" and "dimensions" are input pins, which the saves write after the type's own inputs and before "child".
std::string linkedGraph(const std::string& graph)
{
    json linked = json::parse(graph);
    json& components = linked["components"];
    const json outputs = {{"OutputX", 0.0}, {"OutputY", 1.0}, {"OutputZ", 0.0}};
    json wave = {{"type", "ValueWave"}, {"name", "Bob"}, {"id", 200}, {"uuid", 120}, {"outputs", {{{"id", 201}}}}};
    for (const auto& [name, on] : outputs.items())
        wave["variables"]["variables"].push_back({{"name", name}, {"type", 9}, {"value", {{"v", on}}}});
    wave["variables"]["branch_name"] = "Bob";
    components.push_back(wave);
    components.push_back(
        {{"type", "ValueLinear"}, {"name", "Growth"}, {"id", 210}, {"uuid", 121}, {"outputs", {{{"id", 211}}}}});
    for (json& component : components)
    {
        if (component["name"] != "Column")
            continue;
        for (json& variable : component["variables"]["variables"])
        {
            if (variable["name"] == "position")
                variable.update({{"uuid", 5001}, {"value", {{"x", 0.0}, {"y", 2.0}, {"z", 0.0}}}});
            if (variable["name"] == "dimensions")
                variable["uuid"] = 5002;
        }
        json& inputs = component["inputs"];
        inputs.insert(inputs.end() - 1,
                      json{{"name", "position"}, {"cvar_uuid", 5001}, {"outputs", json::array({201})}});
        inputs.insert(inputs.end() - 1,
                      json{{"name", "dimensions"}, {"cvar_uuid", 5002}, {"outputs", json::array({211})}});
    }
    return linked.dump(2);
}

Cvar* columnVariable(const char* name)
{
    return CvarTreeFindCvar(name, ProductionActions::named(projectList.front(), "Column")->GetCvarBranch());
}

std::vector<float> valueOf(const char* name)
{
    const vec4& v = columnVariable(name)->value;
    return {v.x, v.y, v.z};
}

// The link of the value node `from` into the column's input `to` taken off, or made again, as the node editor does.
void setLink(const char* from, const char* to, bool linked)
{
    EngineComponent* column = ProductionActions::named(projectList.front(), "Column");
    InputPin* input = column->FindInput(to);
    const int32_t output = ProductionActions::named(projectList.front(), from)->allOutputs.front()->id;
    if (linked)
    {
        input->connections.push_back(output);
        column->Invalidate(input->id);
    }
    else
    {
        std::erase(input->connections, output);
        column->Refresh(input->id);
    }
}
} // namespace

// While the graph plays, the links give the column's position and dimensions their values; the saves keep the
// variables' own: what the file held, or what the user set while no link drove it. A link taken off gives the variable
// its own back.
TEST_F(ProductionActions, AValueALinkDrivesIsSavedAsTheVariablesOwn)
{
    write("A", linkedGraph(loaded.graph));
    reopen({"A"});
    const std::string stored = close()["A"].graph; // as the saves write it
    EXPECT_EQ(value(json::parse(stored), "Column", {}, "position"), json({{"x", 0.0}, {"y", 2.0}, {"z", 0.0}}));
    EXPECT_EQ(value(json::parse(stored), "Column", {}, "dimensions"), json({{"x", 1.5}, {"y", 2.5}, {"z", 1.5}}));
    const auto play = [this](bool growing)
    {
        for (const int32_t frame : {120, 230, 370})
        {
            sequenceGet()->SetCurrentFrame(frame);
            frames(2);
            ASSERT_NE(valueOf("position")[1], 2.0f) << "the wave drives the height";
            ASSERT_EQ(valueOf("dimensions")[0] != 1.5f, growing) << "the linear value drives the dimensions";
        }
    };

    // Played and closed.
    reopen({"A"});
    play(true);
    EXPECT_EQ(close()["A"].graph, stored);

    // Played, then unlinked: the stored values are back, in memory and in the file.
    reopen({"A"});
    play(true);
    setLink("Bob", "position", false);
    setLink("Growth", "dimensions", false);
    frames(2);
    EXPECT_EQ(valueOf("position"), (std::vector<float>{0, 2, 0}));
    EXPECT_EQ(valueOf("dimensions"), (std::vector<float>{1.5f, 2.5f, 1.5f}));
    // A height set while no link drives it is the variable's own once the wave drives it again.
    columnVariable("position")->value.y = 3.0f;
    notifyVariableChanged(named(projectList.front(), "Column")->GetCvarBranch(), columnVariable("position"));
    setLink("Bob", "position", true);
    play(false);
    const json saved = json::parse(close()["A"].graph);
    EXPECT_EQ(value(saved, "Column", {}, "position"), json({{"x", 0.0}, {"y", 3.0}, {"z", 0.0}}));
    EXPECT_EQ(value(saved, "Column", {}, "dimensions"), json({{"x", 1.5}, {"y", 2.5}, {"z", 1.5}}));
}

// An editor that only plays makes no backup, links driving values or not: before its first backup a project is
// compared with what the session began with, after it with its latest backup. So a real edit's backup is not pushed
// out by idle passes.
TEST_F(ProductionActions, AnIdleEditorMakesNoBackupWhileLinksDriveValues)
{
    write("A", linkedGraph(loaded.graph));
    reopen({"A"});
    close(); // every file the saves write, as they write it
    reopen({"A"});
    backupsReset();
    backupsSetInterval(0.0);
    const fs::path folder = assets / "projects/A";
    const auto backups = [this] { return backupsOf("A"); };
    const auto idle = [this]
    {
        for (const int32_t frame : {120, 230, 370})
        {
            sequenceGet()->SetCurrentFrame(frame);
            frames(2);
            UpdateBackups(projectList);
        }
    };
    idle();
    EXPECT_EQ(backups(), std::vector<std::string>{});

    // An edit is backed up; its backup is named as one made minutes ago, so that this minute's name stays free.
    columnVariable("radius 1")->value.x = 0.9f;
    notifyVariableChanged(named(projectList.front(), "Column")->GetCvarBranch(), columnVariable("radius 1"));
    UpdateBackups(projectList);
    ASSERT_EQ(backups().size(), 1u);
    fs::rename(folder / backups().front(), folder / "backup_202401010000");
    idle();
    EXPECT_EQ(backups(), std::vector<std::string>{"backup_202401010000"});
    close();
    backupsReset();
}

// How the editor shows the work is no change of it: the Sequencer zoomed and scrolled, "Preview Selected Project" and
// "Auto Keyframes" ticked and unticked, the editor's windows and the Renderer's debug view changed make no backup over
// many passes, before an edit or after its backup. The edit makes one, of its project only, holding the view as it
// was then; the exit saves write the view as it is.
TEST_F(ProductionActions, ChangesOfTheViewAloneMakeNoBackup)
{
    open();
    close(); // every file the saves write, as they write it
    reopen({"A", "B"});
    backupsReset();
    backupsSetInterval(0.0);
    const bool logger = uiShowLogger;
    const int32_t debugView = compositeDebugView;
    const std::vector<std::pair<const char*, Step>> views = {
        {"zoomed in", [](ProductionActions& t) { t.zoomTimeline(3.0f, 0.7f); }},
        {"scrolled", [](ProductionActions& t) { t.scrollTimeline(-80.0f); }},
        {"Preview Selected Project ticked", [](ProductionActions& t) { t.tickPreview(true); }},
        {"Auto Keyframes toggled", [](ProductionActions& t)
         { t.tickSequencerBox("Auto Keyframes", auto_keyframe_enabled, !auto_keyframe_enabled); }},
        {"zoomed out", [](ProductionActions& t) { t.zoomTimeline(-1.0f, 0.2f); }},
        {"the Logger shown or hidden", [](ProductionActions&) { uiShowLogger = !uiShowLogger; }},
        {"another debug view", [](ProductionActions&) { compositeDebugView = compositeDebugView == 0 ? 3 : 0; }},
        {"Preview Selected Project unticked", [](ProductionActions& t) { t.tickPreview(false); }},
    };
    const auto look = [&](const std::vector<std::string>& backupsOfA)
    {
        for (const auto& [what, step] : views)
        {
            const int failed = fatalFailures();
            step(*this);
            ASSERT_EQ(fatalFailures(), failed) << what;
            frames(2);
            UpdateBackups(projectList);
            EXPECT_EQ(backupsOf("A"), backupsOfA) << what;
            EXPECT_EQ(backupsOf("B"), std::vector<std::string>{}) << what;
        }
    };
    look({});

    // An edit of A is backed up with the view as it is; the backup is named as one made minutes ago, so that this
    // minute's name stays free.
    columnVariable("radius 1")->value.x = 0.9f;
    notifyVariableChanged(named(projectList.front(), "Column")->GetCvarBranch(), columnVariable("radius 1"));
    UpdateBackups(projectList);
    ASSERT_EQ(backupsOf("A").size(), 1u);
    EXPECT_EQ(backupsOf("B"), std::vector<std::string>{});
    const fs::path backup = assets / "projects/A/backup_202401010000";
    fs::rename(assets / "projects/A" / backupsOf("A").front(), backup);
    const json kept = json::parse(readTextFile(backup / "sequencer.json"))["global"];
    EXPECT_EQ(kept["view_frame_start"], sequenceGet()->view_frame_start);
    EXPECT_EQ(kept["auto_keyframe_enabled"], auto_keyframe_enabled);
    look({"backup_202401010000"});

    zoomTimeline(2.0f, 0.5f);
    const int32_t start = sequenceGet()->view_frame_start;
    const float range = sequenceGet()->view_frame_range;
    const bool autoKeys = auto_keyframe_enabled;
    close();
    const json written = json::parse(readTextFile(assets / "projects/A/sequencer.json"))["global"];
    EXPECT_EQ(written["view_frame_start"], start);
    EXPECT_FLOAT_EQ(written["view_frame_range"].get<float>(), range);
    EXPECT_EQ(written["auto_keyframe_enabled"], autoKeys);
    uiShowLogger = logger;
    compositeDebugView = debugView;
    backupsReset();
}

namespace
{
// The graph with a mesh renderer "Box" parented to the column, drawing the model "box.lwo" in a colour of the user's
// (the model's own is a blue).
std::string boxGraph(const std::string& graph)
{
    json boxed = json::parse(graph);
    const json diffuse = {{"r", 0.8}, {"g", 0.3}, {"b", 0.1}, {"a", 1.0}};
    const json slot = {{"branch_name", "Material 0"},
                       {"variables", {{{"name", "diffuse"}, {"type", 4}, {"value", diffuse}}}}};
    boxed["components"].push_back(
        {{"type", "Meshrenderer"},
         {"name", "Box"},
         {"id", 300},
         {"uuid", 130},
         {"parent_id", 39},
         {"outputs", {{{"id", 301}}}},
         {"variables",
          {{"branch_name", "Box"},
           {"variables",
            {{{"name", "object"}, {"type", 10}, {"value", {{"resource_name", "box.lwo"}, {"resource_type", 5}}}}}},
           {"children", {{{"branch_name", "materials"}, {"children", {slot}}}}}}}});
    for (json& component : boxed["components"])
        if (component["name"] == "Column")
            for (json& input : component["inputs"])
                if (input["name"] == "child")
                    input["outputs"] = {301};
    return boxed.dump(2);
}

const char* const kBoxResources =
    R"({"texture_resources": [{"name": "pattern", "path": "tessil_images/post_pattern.png"}],
 "object_resources": [{"name": "box.lwo", "path": "models/box.lwo"}]})";

bool hasModel() { return projectList.front()->registry->resources.count("box.lwo") != 0; }

// The diffuse colour the frame's records give the box's surfaces; none when it draws none.
std::optional<std::vector<float>> drawnDiffuse()
{
    const uint64_t box = ProductionActions::named(projectList.front(), "Box")->uuid;
    for (uint32_t i = 1; i < frameMaterials.count; ++i)
        if (const SurfaceMaterialRecord& record = frameMaterials.entries[i].record; record.owner == box)
            if (const MaterialRecordValue* diffuse = record.find("diffuse"))
                return std::vector<float>{diffuse->value.x, diffuse->value.y, diffuse->value.z};
    return std::nullopt;
}
} // namespace

// "Del" on a model takes the model out of the project and nothing else: the node drawing it keeps its material slot,
// in memory and in the saved graph, as a load without the model keeps it; the model dropped in again is drawn in the
// slot's colour, not the model's own, also after the next start.
TEST_F(ProductionActions, ADeletedModelsNodeKeepsItsMaterialSlot)
{
    fs::copy(fs::path(QV_ASSET_DIR) / "models", assets / "models", fs::copy_options::recursive);
    write("A", boxGraph(loaded.graph), kBoxResources);
    reopen({"A"});
    const std::vector<float> colour = {0.8f, 0.3f, 0.1f};
    ASSERT_EQ(drawnDiffuse(), colour);
    const std::string stored = close()["A"].graph;
    const json storedBox = (*node(json::parse(stored), "Box"))["variables"];
    const auto expectBoxAsStored = [&](const std::string& graph)
    {
        const json box = (*node(json::parse(graph), "Box"))["variables"];
        EXPECT_TRUE(box == storedBox) << json::diff(storedBox, box).dump();
    };

    // Deleted, then closed.
    reopen({"A"});
    deleteModel("box.lwo");
    frames(2);
    ASSERT_FALSE(hasModel()) << "not deleted";
    const Files deleted = close()["A"];
    EXPECT_EQ(deleted.resources.find("box.lwo"), std::string::npos);
    expectBoxAsStored(deleted.graph);

    // Deleted, dropped in again, closed, and opened again.
    write("A", stored, kBoxResources);
    reopen({"A"});
    deleteModel("box.lwo");
    frames(2);
    uiDroppedFiles.push_back((assets / "models/box.lwo").string());
    for (int frame = 0; frame < 2000 && !hasModel(); ++frame)
        frames(1);
    ASSERT_TRUE(hasModel()) << "the drop was not taken";
    frames(3);
    EXPECT_EQ(drawnDiffuse(), colour);
    expectBoxAsStored(close()["A"].graph);
    reopen({"A"});
    EXPECT_EQ(drawnDiffuse(), colour);
    close();
}

namespace
{
// Every input's links by the names of their nodes, for each component of a project.
std::map<std::string, std::vector<std::string>> linkOrders(Project* project)
{
    const CurrentProjectScope scope(project);
    std::map<std::string, std::vector<std::string>> orders;
    for (const EngineComponent* component : project->components)
        for (const InputPin* pin : component->allInputs)
            for (int32_t output : pin->connections)
                if (const EngineComponent* owner = findComponentByPinId(output))
                    orders[component->name + "/" + pin->name].push_back(owner->name);
    return orders;
}
} // namespace

// Arranging the canvas changes nothing the project draws: the bundled post-effect project, the output's inputs put in a
// column and every node stacked with Ctrl+R, keeps every input's order in the session, in its save and after the next
// start, whose frame is the untouched project's frame.
TEST_F(ProductionActions, ArrangingTheCanvasChangesNoInputsOrderNorTheNextStartsPicture)
{
    const fs::path folder = assets / "projects/postfx", untouched = dir.path / "untouched", saved = dir.path / "saved";
    fs::copy(fs::path(QV_ASSET_DIR) / "projects/postfx", untouched, fs::copy_options::recursive);
    const auto lay = [&folder](const fs::path& from)
    {
        fs::remove_all(folder);
        fs::copy(from, folder, fs::copy_options::recursive);
    };
    // Each start at one time and frame count, as the recorder starts. What a process keeps of a start (made once, then
    // reused) follows the start before it, so a compared start follows one that only looked.
    const auto started = [this]
    {
        releaseLayerStates();
        reopen({"postfx"});
        timeSet(1.0);
        timePause();
        renderFrameNumber = 0;
        frames(3);
        return std::make_pair(linkOrders(projectList.front()), pictureOf(projectList.front()));
    };
    const auto settledStart = [&](const fs::path& from)
    {
        lay(from);
        started();
        close();
        lay(from);
        return started();
    };

    const auto [orders, picture] = settledStart(untouched);
    ASSERT_FALSE(picture.empty());
    ASSERT_EQ(orders.at("Output/post").size(), 12u);
    canvasMoveToNode(named(projectList.front(), "Output")->runtimeId);
    frames(1);
    selectNode("Output");
    toolbarButton("Organize Child");
    EXPECT_EQ(linkOrders(projectList.front()), orders) << "Organize Child";
    tap(GLFW_KEY_R, {GLFW_KEY_LEFT_CONTROL});
    EXPECT_EQ(linkOrders(projectList.front()), orders) << "Ctrl+R";
    const EngineComponent* vignette = named(projectList.front(), "Vignette");
    const EngineComponent* scanlines = named(projectList.front(), "Scanlines");
    EXPECT_LT(vignette->editorY, scanlines->editorY) << "the nodes are stacked from the top node down";
    const float vignetteY = vignette->editorY;
    close();
    fs::copy(folder, saved, fs::copy_options::recursive);
    const json written = json::parse(readTextFile(saved / "graph.json"));
    EXPECT_EQ((*node(written, "Vignette"))["visual"]["position"]["y"], vignetteY) << "the arranged canvas is saved";

    const auto [untouchedOrders, untouchedPicture] = settledStart(untouched);
    close();
    const auto [reloadedOrders, reloadedPicture] = settledStart(saved);
    close();
    EXPECT_EQ(untouchedOrders, orders);
    EXPECT_EQ(reloadedOrders, orders);
    ASSERT_EQ(reloadedPicture.size(), untouchedPicture.size());
    size_t differing = 0;
    for (size_t i = 0; i < untouchedPicture.size(); ++i)
        differing += reloadedPicture[i] != untouchedPicture[i];
    EXPECT_EQ(differing, 0u) << "the next start draws another picture";
}

TEST_F(ProductionActions, TheScreenshotButtonWritesTheFramesAccumulationAndTheEditorGoesOn)
{
    fs::copy(fs::path(QV_ASSET_DIR) / "projects/postfx", assets / "projects/postfx", fs::copy_options::recursive);
    reopen({"postfx"});
    Project* project = projectList.front();
    auto* node = dynamic_cast<postscreenshotfx*>(named(project, "Screenshot"));
    ASSERT_NE(node, nullptr);
    canvasMoveToNode(node->runtimeId);
    frames(1);
    selectNode("Screenshot");
    const std::vector<uint8_t> before = pictureOf(project);
    ASSERT_FALSE(before.empty());
    {
        // Without the read-back after the frame's submission, the frame waits for good for a copy never submitted.
        const HangLimit limit(std::chrono::seconds(300), "a frame whose Screenshot button was pressed");
        // A press holds the button on for the frame after it, as the inspector leaves it.
        node->screenshot.value.x = 1.0f;
        renderFrame();
        node->screenshot.value.x = 0.0f;
    }
    const std::vector<uint8_t> accumulated = [&]
    {
        std::vector<uint8_t> pixels(size_t(node->supersampled->width) * size_t(node->supersampled->height) * 4);
        EXPECT_TRUE(txtReadPixels(node->supersampled, pixels.data()));
        return pixels;
    }();
    const std::string png = readTextFile(dir.path / "temp.png");
    std::vector<std::string> messages;
    CpuImage* written = imgDecodeImage(reinterpret_cast<const uint8_t*>(png.data()), png.size(), messages);
    ASSERT_NE(written, nullptr) << "no temp.png in the current folder";
    EXPECT_EQ(written->width, 4 * kSize.width);
    EXPECT_EQ(written->height, 4 * kSize.height);
    // The file holds the accumulation as the frame left it: the same colours, its rows top first.
    size_t differing = 0, lit = 0;
    const size_t width = size_t(written->width), height = size_t(written->height);
    for (size_t y = 0; y < height && written->width == 4 * kSize.width && written->height == 4 * kSize.height; ++y)
        for (size_t x = 0; x < width; ++x)
        {
            const uint8_t* file = written->pixels + 4 * (y * width + x);
            const uint8_t* texel = accumulated.data() + 4 * ((height - 1 - y) * width + x);
            differing += memcmp(file, texel, 3) != 0;
            lit += file[0] + file[1] + file[2] > 30;
        }
    imgFree(written);
    EXPECT_EQ(differing, 0u);
    EXPECT_GT(lit, width * height / 4) << "the picture is mostly black";

    // The editor goes on: the frames after are drawn as before the press. Frames of a paused timeline still differ
    // in their details (the jitter of the anti-aliasing), not in their colours.
    const uint64_t drawn = renderFrameNumber;
    frames(2);
    EXPECT_EQ(renderFrameNumber, drawn + 2);
    const std::vector<uint8_t> after = pictureOf(project);
    ASSERT_EQ(after.size(), before.size());
    for (size_t channel = 0; channel < 3; ++channel)
    {
        double sumBefore = 0, sumAfter = 0;
        for (size_t i = channel; i < before.size(); i += 4)
        {
            sumBefore += before[i];
            sumAfter += after[i];
        }
        EXPECT_NEAR(sumAfter, sumBefore, 0.05 * sumBefore) << "channel " << channel;
    }
}
