// What closing the editor writes, driven through the editor's own widgets without a window.
#include "app/shell/backups.h"
#include "app/shell/main_loop.h"
#include "editor/cvar_rows.h"
#include "editor/node_canvas.h"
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
    void frames(int count) { ui.runFrames(count, body); }
    void click(ImVec2 at) { ui.click(at, 0, body); }
    // A point inside row `index` of the items laid out from the window's first item.
    ImVec2 row(const ImGuiWindow* window, int index, float height, float x = 10.0f) const
    {
        const ImVec2 start = window->DC.CursorStartPos;
        return {start.x + x, start.y + float(index) * (height + ui.context()->Style.ItemSpacing.y) + height / 2};
    }

    // "Save As Snippet" on the selection, then "Misc" and a description, as a user answers the two popups.
    void saveAsSnippet(const std::vector<EngineComponent*>& selection, const char* description)
    {
        uiBeginSaveAsSnippet(selection);
        frames(1);
        ASSERT_FALSE(ui.context()->OpenPopupStack.empty());
        click(row(ui.context()->OpenPopupStack.back().Window, 1, ImGui::GetTextLineHeight())); // "Misc"
        frames(1);
        const ImGuiWindow* modal = ImGui::FindWindowByName("Snippet Description");
        ASSERT_TRUE(modal && modal->Active);
        click(row(modal, 0, ImGui::GetFrameHeight()));
        ui.typeText(description);
        frames(2);
        const ImGuiStyle& style = ui.context()->Style;
        const float cancel = ImGui::CalcTextSize("Cancel").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
        click(row(modal, 1, ImGui::GetFrameHeight(), cancel + 10.0f)); // "Save"
        frames(1);
    }

    SnippetStore read() const
    {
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
    ASSERT_EQ(state.variableUuid, node.code.uuid);
    std::vector<std::string> saved; // the text as each save callback finds it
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
             backupsSetInterval(0.0);
             UpdateBackups(projectList);
         }},
    };
    for (const auto& s : saves)
    {
        SCOPED_TRACE(s.what);
        state.editor.InsertText(s.what);
        shaderEditorCountdown(state, true);
        const std::string typed = state.editor.GetText();
        ASSERT_NE(node.code.string_value, typed) << "not yet written back";
        saved.clear();
        s.save();
        EXPECT_EQ(saved, std::vector<std::string>{typed});
    }
    shaderEditorState = nullptr;
    projectReset();
}

TEST_F(ExitSaves, ASnippetMadeWithoutSaveIsWrittenWhenTheEditorCloses)
{
    EngineComponent* pivot = create("Null", "pivot");
    EngineComponent* root = create("SceneGroup", "root");
    link(pivot, root);
    saveAsSnippet({pivot, root}, "pair");
    ASSERT_EQ(snippetStore->lists[1].size(), 1u) << "the snippet is made";
    ASSERT_FALSE(std::filesystem::exists(file)) << "nothing is written before the close";

    appRunExitSaves(projectList);
    const SnippetStore kept = read();
    ASSERT_EQ(kept.lists[1].size(), 1u);
    EXPECT_EQ(kept.lists[1][0].description, "pair");
    EXPECT_EQ(kept.lists[1][0].json, SerializeComponents({pivot, root}));
    EXPECT_TRUE(kept.lists[0].empty());
    EXPECT_EQ(logCount("Saving the changed snippets to <projects/global/snippets.json>"), 1u) << log();

    // Written once: a store unchanged since then is not written again.
    std::filesystem::remove(file);
    appRunExitSaves(projectList);
    EXPECT_FALSE(std::filesystem::exists(file));
}

// What the editor does not list (other categories, an element it cannot read) is named at the load and comes
// back from the save as it was read.
TEST_F(ExitSaves, ADeletedSnippetStaysDeletedAfterTheClose)
{
    const char* const unlisted = R"([{"category": 2, "description": "none", "json": "{}"},
                                     {"category": 5, "description": "later", "json": "{}", "extra": [1, 2.5]},
                                     {"category": 0, "description": "no text"}])";
    writeTextFile(file, std::string(R"({"snippets": [{"category": 0, "description": "aaa", "json": "{}"},)") +
                            R"({"category": 2, "description": "none", "json": "{}"},)" +
                            R"({"category": 0, "description": "bbb", "json": "{}"},)" +
                            R"({"category": 5, "description": "later", "json": "{}", "extra": [1, 2.5]},)" +
                            R"({"category": 0, "description": "no text"}]})");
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
    for (const ImGuiWindow* window : ui.context()->Windows)
        if (std::string_view(window->Name).starts_with("Snippet Manager/"))
            manager = window;
    ASSERT_NE(manager, nullptr);
    const ImGuiStyle& style = ui.context()->Style;
    const float label = ImGui::CalcTextSize("aaa").x + 2 * style.FramePadding.x + style.ItemSpacing.x;
    click(row(manager, 2, ImGui::GetFrameHeight(), label + 6.0f));
    ASSERT_EQ(snippetStore->lists[0].size(), 1u) << "the first snippet is deleted";

    appRunExitSaves(projectList);
    const SnippetStore kept = read();
    ASSERT_EQ(kept.lists[0].size(), 1u);
    EXPECT_EQ(kept.lists[0][0].description, "bbb");
    const nlohmann::json saved = nlohmann::json::parse(readTextFile(file))["snippets"];
    ASSERT_EQ(saved.size(), 4u) << saved.dump();
    EXPECT_EQ(nlohmann::json(std::vector<nlohmann::json>(saved.begin() + 1, saved.end())),
              nlohmann::json::parse(unlisted));
}
