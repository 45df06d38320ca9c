// What closing the editor writes, driven through the editor's own widgets without a window.
#include "app/shell/backups.h"
#include "app/shell/main_loop.h"
#include "editor/cvar_rows.h"
#include "editor/event_log.h"
#include "editor/node_canvas.h"
#include "editor/node_configuration_editor.h"
#include "editor/node_editor.h"
#include "editor/shader_editor.h"
#include "editor/snippet_manager.h"
#include "graph/graph_test_support.h"
#include "headless_ui.h"

#include <imgui_internal.h>
#include <nlohmann/json.hpp>

namespace
{
// A project and the global one, with the node editor and the snippet store the editor makes at start-up.
struct ExitSaves : GraphTest
{
    // The globals point at members of the fixture, so TearDown has to clear them again. The two
    // frames at the end draw both windows once before a test reads a layout or clicks.
    void SetUp() override
    {
        GraphTest::SetUp();
        globalProject = &global;
        projectList = {project.get()};
        canvasContextCreate();
        nodeEditor = new NodeEditor();
        snippetStore = new SnippetStore();
        frames(2);
    }
    void TearDown() override
    {
        delete snippetStore;
        snippetStore = nullptr;
        delete nodeEditor;
        nodeEditor = nullptr;
        canvasContextDestroy();
        projectList.clear();
        globalProject = nullptr;
    }
    static void body()
    {
        uiDrawNodeEditorWindow();
        uiDrawSnippetManager();
    }
    // Clicks and plain frames draw the same body, so the windows under test are present in each
    // frame that carries an input event.
    void frames(int count) { ui.runFrames(count, body); }
    void click(ImVec2 at) { ui.click(at, 0, body); }
    // A point inside row `index` of the items laid out from the window's first item.
    ImVec2 row(const ImGuiWindow* window, int index, float height, float x = 10.0f) const
    {
        // Rows are a height plus the vertical item spacing apart, and the point is the middle of
        // one. With a height of 20 and a spacing of 4, row 2 gives start.y + 48 + 10. This holds
        // only while the rows above have that same height.
        const ImVec2 start = window->DC.CursorStartPos;
        return {start.x + x, start.y + float(index) * (height + ui.context()->Style.ItemSpacing.y) + height / 2};
    }

    // "Save As Snippet" on the selection, then "Misc" and a description, as a user answers the two popups.
    void saveAsSnippet(const std::vector<EngineComponent*>& selection, const char* description)
    {
        uiBeginSaveAsSnippet(selection);
        frames(1);
        // Guards the back() below, which must not run on an empty stack. A failed ASSERT leaves
        // only this helper, not the calling test, so callers check the store themselves.
        ASSERT_FALSE(ui.context()->OpenPopupStack.empty());
        click(row(ui.context()->OpenPopupStack.back().Window, 1, ImGui::GetTextLineHeight())); // "Misc"
        frames(1);
        const ImGuiWindow* modal = ImGui::FindWindowByName("Snippet Description");
        ASSERT_TRUE(modal && modal->Active);
        // The click puts the keyboard focus into the description field; the typed text needs it.
        click(row(modal, 0, ImGui::GetFrameHeight()));
        ui.typeText(description);
        frames(2);
        const ImGuiStyle& style = ui.context()->Style;
        // "Save" stands to the right of "Cancel" on the same row: the text's width, the padding on
        // both sides and one item spacing lead to its left edge, and the 10 pixels added below
        // land inside it.
        const float cancel = ImGui::CalcTextSize("Cancel").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
        click(row(modal, 1, ImGui::GetFrameHeight(), cancel + 10.0f)); // "Save"
        frames(1);
    }

    SnippetStore read() const
    {
        // A fresh store filled from disk shows what was really written, whatever the live
        // snippetStore holds in memory.
        SnippetStore store;
        uiLoadSnippets(store);
        return store;
    }

    HeadlessUi ui{ImVec2(1920, 1080)};
    Project global{"global"};
    std::filesystem::path file = dir.path / "assets/projects/global/snippets.json";
};
} // namespace

// A component with a text, as a shader node holds one.
struct Scripted : EngineComponent
{
    explicit Scripted(const std::string& name) : EngineComponent(ComponentType::SceneGroup, name), branch(name, nullptr)
    {
        // The branch is a plain member, so it is given its owner by hand; this leads from the
        // branch handed to the Shader Editor back to this component.
        branch.owner = this;
        CvarTreeRegisterText(&code, "code", "void main() {}", CvarRegisterMode::Node, &branch);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
    Cvar code;
};

// The Shader Editor writes back some frames after the last key; the exit saves and a backup do not wait for that.
TEST_F(ExitSaves, TextTypedInTheShaderEditorIsInTheExitSavesAndTheBackups)
{
    Scripted node("scripted");
    add({&node});
    ShaderEditorState state;
    shaderEditorState = &state;
    uiOpenInShaderEditor(&node.branch, &node.code);
    ASSERT_EQ(state.variable, &node.code);
    std::vector<std::string> saved; // the text as each save callback finds it
    // The text is taken while the saves run, so a write-back that came only after the callbacks
    // would show up as the old text.
    addSaveCallback([&] { saved.push_back(node.code.string_value); });
    const struct
    {
        const char* what;
        std::function<void()> save;
    } saves[] = {
        {"exit", [] { appRunExitSaves(projectList); }},
        {"backup",
         []
         {
             // With no interval the backup is due at once; otherwise the pass would make none this
             // soon after the start.
             backupsSetInterval(0.0);
             UpdateBackups(projectList);
         }},
    };
    for (const auto& s : saves)
    {
        SCOPED_TRACE(s.what);
        // The editor keeps its text between the two rows, so the second insertion adds to the
        // first. That is why the expected text is read from the editor below and not put together
        // here.
        state.editor.InsertText(s.what);
        // Stands for the frame in which the text changed, which starts the wait; passing false
        // stands for a frame without typing.
        shaderEditorCountdown(state, true);
        const std::string typed = state.editor.GetText();
        // If the text were already in the node, the saves would pass without having handed
        // anything over.
        ASSERT_NE(node.code.string_value, typed) << "not yet written back";
        saved.clear();
        s.save();
        // Compares the whole list, so it also fails if the callback ran twice or not at all.
        EXPECT_EQ(saved, std::vector<std::string>{typed});
    }
    // The state is a local of this test, so the global pointer must let go of it before the test
    // returns.
    shaderEditorState = nullptr;
    projectReset();
}

namespace
{
// Two custom post nodes, each with its own text, in the shown project; another project with a third; the Shader
// Editor and the Event log the editor makes at start-up.
struct ShaderEditorHandOver : ExitSaves
{
    void SetUp() override
    {
        ExitSaves::SetUp();
        // saved() writes the project's graph below this folder.
        std::filesystem::create_directories(dir.path / "assets" / project->path);
        eventLogInstall(&events);
        shaderEditorState = &state;
        scanlines = create("PostCustom", "Scanlines");
        scanlines2 = create("PostCustom", "Scanlines2");
        program(scanlines).string_value = "// one\n";
        program(scanlines2).string_value = "// two\n";
        projectList.push_back(&other);
        other.registry = project->registry;
        // create() adds to the current project, so the other one is made current just for its
        // node, and the shown project is current again when a test starts.
        projectMakeCurrent(&other);
        elsewhere = create("PostCustom", "Elsewhere");
        program(elsewhere).string_value = "// elsewhere\n";
        projectMakeCurrent(project.get());
    }
    void TearDown() override
    {
        // The node made in the other project is deleted here, with that project current. The
        // Shader Editor state and the event log are members too, so their global pointers are
        // cleared before the fixture goes.
        projectMakeCurrent(&other);
        for (EngineComponent* component : other.components)
            delete component;
        other.components.clear();
        projectMakeCurrent(project.get());
        shaderEditorState = nullptr;
        eventLogInstall(nullptr);
        ExitSaves::TearDown();
    }

    // Looks only at the variables directly on the component's root branch. It throws when there is
    // none, so callers can use the reference without a check.
    static Cvar& program(EngineComponent* component)
    {
        for (Cvar* cvar : component->GetCvarBranch()->variables)
            if (cvar->name == "program")
                return *cvar;
        throw std::runtime_error("no program");
    }
    void open(EngineComponent* component) { uiOpenInShaderEditor(component->GetCvarBranch(), &program(component)); }
    // Returns the first match, so a second node of the same name would be hidden behind it; null
    // means that no node has the name.
    EngineComponent* named(const std::string& name) const
    {
        for (EngineComponent* component : project->components)
            if (component->name == name)
                return component;
        return nullptr;
    }
    void select(EngineComponent* component)
    {
        // No frame is drawn between the selection and the command that uses it, so the editor's
        // list and the canvas's own selection are both set by hand.
        nodeEditor->selectedIds = {component->runtimeId};
        canvasClearSelection();
        canvasSelectNode(component->runtimeId);
    }
    // The program texts of the saved graph.json, by node name.
    std::map<std::string, std::string> saved()
    {
        // Each call really saves the graph and reads the file back, so a check on the node itself
        // has to come before it to show what the action alone did.
        SaveGraph(dataFullPathStr(project->GraphPath()));
        std::map<std::string, std::string> texts;
        const nlohmann::json graph =
            nlohmann::json::parse(readTextFile(dir.path / "assets" / project->GraphPath()))["components"];
        for (const nlohmann::json& component : graph)
            for (const nlohmann::json& variable : component["variables"]["variables"])
                if (variable["name"] == "program")
                    texts[component["name"]] = variable["value"]["text"];
        return texts;
    }

    EventLog events;
    ShaderEditorState state;
    Project other{"other"};
    EngineComponent *scanlines = nullptr, *scanlines2 = nullptr, *elsewhere = nullptr;
};
} // namespace

// Text typed in the Shader Editor and still waiting reaches its node before anything reads the node or replaces the
// text: the node, its copy and the saved graph hold it; where the node is gone, one line says the text went with it.
TEST_F(ShaderEditorHandOver, TextWaitingInTheShaderEditorReachesItsNodeFirst)
{
    const std::string typed = "// one\n//RACE1";
    const std::string gone = "Scanlines is gone: the text waiting in the Shader Editor went with it";
    const struct
    {
        const char* what;
        std::function<void(ShaderEditorHandOver&)> act;
        const char* copy;  // the node that copies Scanlines, if any
        bool nodeGone;     // Scanlines is deleted
        const char* shown; // what the Shader Editor shows after
    } cases[] = {
        {"another node's text opened", [](ShaderEditorHandOver& t) { t.open(t.scanlines2); }, nullptr, false,
         "// two\n"},
        {"the same variable opened again, then the wait",
         [](ShaderEditorHandOver& t)
         {
             // Opening the variable that is already open must not put the node's older text over
             // the typed one. The 50 quiet frames then let the wait run out.
             t.open(t.scanlines);
             for (int frame = 0; frame < 50; ++frame)
                 shaderEditorCountdown(t.state, false);
         },
         nullptr, false, "// one\n//RACE1"},
        {"another project shown and a text of it opened",
         [](ShaderEditorHandOver& t)
         {
             projectMakeCurrent(&t.other);
             t.open(t.elsewhere);
             projectMakeCurrent(t.project.get());
         },
         nullptr, false, "// elsewhere\n"},
        {"the node renamed", [](ShaderEditorHandOver& t) { uiRenameComponent(t.scanlines, "Scanlines A"); }, nullptr,
         false, "// one\n//RACE1"},
        {"the node cloned",
         [](ShaderEditorHandOver& t)
         {
             t.select(t.scanlines);
             nodeEditor->Clone();
         },
         "Scanlines Clone", false, "// one\n//RACE1"},
        {"the node copied and pasted",
         [](ShaderEditorHandOver& t)
         {
             t.select(t.scanlines);
             nodeEditor->Copy();
             // Typed between the copy and the paste: the pasted node must hold the text as it was
             // at the copy, while the editor goes on showing the later addition.
             t.state.editor.InsertText("//LATER");
             nodeEditor->Paste();
         },
         "Scanlines Clone", false, "// one\n//RACE1//LATER"},
        {"the node saved as a snippet", [](ShaderEditorHandOver& t) { uiBeginSaveAsSnippet({t.scanlines}); }, nullptr,
         false, "// one\n//RACE1"},
        {"the node deleted",
         [](ShaderEditorHandOver& t)
         {
             t.select(t.scanlines);
             nodeEditor->Delete(false);
         },
         nullptr, true, "<engine component and variable no assigned>"},
        {"a backup",
         [](ShaderEditorHandOver&)
         {
             backupsSetInterval(0.0);
             UpdateBackups(projectList);
         },
         nullptr, false, "// one\n//RACE1"},
        {"the close",
         [](ShaderEditorHandOver& t)
         {
             // The exit saves are given the whole project list, the other project included; the
             // checks and the next rows need the shown project current again.
             appRunExitSaves(projectList);
             projectMakeCurrent(t.project.get());
         },
         nullptr, false, "// one\n//RACE1"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        open(scanlines);
        state.editor.SetCursorPosition({1, 0});
        state.editor.InsertText("//RACE1");
        shaderEditorCountdown(state, true);
        ASSERT_EQ(state.editor.GetText(), typed);
        ASSERT_EQ(program(scanlines).string_value, "// one\n") << "not yet written back";
        // The log goes on growing from row to row, so only the difference made by this row counts.
        const size_t linesBefore = logCount(gone);

        c.act(*this);
        if (c.nodeGone)
        {
            // The old pointer is dangling from here on, so the node is looked up by name until a
            // new one replaces it for the rows that follow.
            EXPECT_EQ(named("Scanlines"), nullptr);
            EXPECT_EQ(saved().count("Scanlines"), 0u);
            EXPECT_EQ(logCount(gone), linesBefore + 1) << log();
            EXPECT_NE(std::string(events.Text(), size_t(events.Size())).find(gone), std::string::npos);
            scanlines = create("PostCustom", "Scanlines");
        }
        else
        {
            EXPECT_EQ(program(scanlines).string_value, typed);
            EXPECT_EQ(saved()[scanlines->name], typed);
            EXPECT_EQ(logCount(gone), linesBefore);
        }
        if (c.copy)
        {
            ASSERT_NE(named(c.copy), nullptr);
            EXPECT_EQ(program(named(c.copy)).string_value, typed);
            EXPECT_EQ(saved()[c.copy], typed);
            // Two rows expect a "Scanlines Clone". Renaming this one keeps the name free, and
            // keeps named() from finding the old copy in the later row.
            named(c.copy)->name = "copy done";
            nodeEditor->selectedIds.clear();
        }
        if (std::string(c.what) == "the node saved as a snippet")
        {
            EXPECT_NE(snippetStore->pendingJson.find("//RACE1"), std::string::npos);
        }
        EXPECT_TRUE(state.editor.GetText().starts_with(c.shown)) << state.editor.GetText();
        // The waiting text must not land in the node that is opened in place of its own.
        EXPECT_EQ(program(scanlines2).string_value, "// two\n");

        // The next row starts from the node as it was.
        open(scanlines2);
        // The reset comes after the other node is opened: text still waiting is handed over by
        // that opening and would otherwise overwrite the reset. It also makes the next row load
        // the node's text anew, since reopening the same variable keeps what was typed.
        scanlines->name = "Scanlines";
        program(scanlines).string_value = "// one\n";
    }
}

TEST_F(ExitSaves, ASnippetMadeWithoutSaveIsWrittenWhenTheEditorCloses)
{
    EngineComponent* pivot = create("Null", "pivot");
    EngineComponent* root = create("SceneGroup", "root");
    link(pivot, root);
    saveAsSnippet({pivot, root}, "pair");
    // The lists are indexed by category: 1 is "Misc", chosen in the popup, and 0 is "Material",
    // which has to stay empty.
    ASSERT_EQ(snippetStore->lists[1].size(), 1u) << "the snippet is made";
    ASSERT_FALSE(std::filesystem::exists(file)) << "nothing is written before the close";

    appRunExitSaves(projectList);
    const SnippetStore kept = read();
    ASSERT_EQ(kept.lists[1].size(), 1u);
    EXPECT_EQ(kept.lists[1][0].description, "pair");
    // Serialized from the same nodes in the same order as the selection, so the stored text has to
    // match exactly.
    EXPECT_EQ(kept.lists[1][0].json, SerializeComponents({pivot, root}));
    EXPECT_TRUE(kept.lists[0].empty());
    EXPECT_EQ(logCount("Saving the changed snippets to <projects/global/snippets.json>"), 1u) << log();

    // Written once: a store unchanged since then is not written again.
    std::filesystem::remove(file);
    // With the file removed, any write would bring it back, so its absence proves that the second
    // close wrote nothing.
    appRunExitSaves(projectList);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// What the editor does not list (other categories, an element it cannot read) is named at the load and comes
// back from the save as it was read.
TEST_F(ExitSaves, ADeletedSnippetStaysDeletedAfterTheClose)
{
    // The elements that have to survive the deletion, in the order in which the file below holds
    // them between the listed ones.
    const char* const unlisted = R"([{"category": 2, "description": "none", "json": "{}"},
                                     {"category": 5, "description": "later", "json": "{}", "extra": [1, 2.5]},
                                     {"category": 0, "description": "no text"}])";
    writeTextFile(file, std::string(R"({"snippets": [{"category": 0, "description": "aaa", "json": "{}"},)") +
                            R"({"category": 2, "description": "none", "json": "{}"},)" +
                            R"({"category": 0, "description": "bbb", "json": "{}"},)" +
                            R"({"category": 5, "description": "later", "json": "{}", "extra": [1, 2.5]},)" +
                            R"({"category": 0, "description": "no text"}]})");
    // SetUp's frames ran before this file existed; clearing the flag makes the next drawn frame
    // load it. Of its five elements two are listed, two have other categories and one lacks its
    // "json".
    snippetStore->loaded = false;
    frames(1);
    EXPECT_EQ(logCount("<projects/global/snippets.json> holds 2 snippets of categories 2, 5 the editor does not "
                       "list and 1 element it cannot read as a snippet"),
              1u)
        << log();
    const std::string before = readTextFile(file);
    appRunExitSaves(projectList);
    EXPECT_EQ(logCount("Saving the changed snippets"), 0u) << "an unchanged store is not written: " << log();
    EXPECT_EQ(readTextFile(file), before);

    // Rows of the manager: "Save", the "Material" header, then one per snippet with its bin after the label.
    const ImGuiWindow* manager = nullptr;
    // ImGui names a child window after its parent, a slash and an id, so the prefix with the slash
    // finds the scrolled region that holds the rows and not the outer window.
    for (const ImGuiWindow* window : ui.context()->Windows)
        if (std::string_view(window->Name).starts_with("Snippet Manager/"))
            manager = window;
    ASSERT_NE(manager, nullptr);
    const ImGuiStyle& style = ui.context()->Style;
    const float label = ImGui::CalcTextSize("aaa").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    // Row 2 is "aaa", after "Save" and the header. The bin begins where the label's button and one
    // item spacing end, and 6 pixels further is inside it.
    click(row(manager, 2, ImGui::GetFrameHeight(), label + 6.0f));
    ASSERT_EQ(snippetStore->lists[0].size(), 1u) << "the first snippet is deleted";

    appRunExitSaves(projectList);
    const SnippetStore kept = read();
    ASSERT_EQ(kept.lists[0].size(), 1u);
    EXPECT_EQ(kept.lists[0][0].description, "bbb");
    const nlohmann::json saved = nlohmann::json::parse(readTextFile(file))["snippets"];
    // Five elements less the deleted one: "bbb" comes first, then the three that are not listed.
    ASSERT_EQ(saved.size(), 4u) << saved.dump();
    // Compared as parsed JSON, so spacing and key order do not matter, but the order of the
    // elements and extra fields such as "extra" do.
    EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(saved.begin() + 1, saved.end())),
              nlohmann::json::parse(unlisted));
}
