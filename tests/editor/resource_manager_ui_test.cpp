#include "cvar_editing_test_support.h"
#include "editor/resource_manager.h"
#include "graph/resource_registry.h"
#include "headless_ui.h"
#include "scene/object.h"

#include <imgui_internal.h>

#include <functional>
#include <string>
#include <vector>

namespace
{
using ResourceManagerUiTest = CvarEditingTest;
} // namespace

// The objects made empty at run time (every project's null object) read as empty; only objects read from a file
// that came out without geometry read as failed. A record registered under two names is listed once.
TEST_F(ResourceManagerUiTest, ObjectsMadeEmptyReadAsEmptyAndOnlyAFileWithoutGeometryAsFailed)
{
    registryAddObjectsToCurrent("global/null_object", {objectCreateEmpty()})->releaseObject = objectDestroyWithGeometry;
    ObjectListResource* broken = registryAddObjectsToCurrent("models/broken.lwo", {objectCreateEmpty()});
    broken->releaseObject = objectDestroyWithGeometry;
    broken->sourcePath = "models/broken.lwo";
    registryInsert("models/broken.lwo/0", broken); // a second name, as a model file's records have

    HeadlessUi ui;
    std::string text;
    const auto draw = [&]
    {
        ImGui::GetIO().ClipboardUserData = &text;
        ImGui::GetIO().SetClipboardTextFn = [](void* to, const char* captured)
        { *static_cast<std::string*>(to) = captured; };
        text.clear();
        ImGui::Begin("Resources");
        ImGui::LogToClipboard();
        uiDrawResourceManager();
        ImGui::End();
    };
    ui.runFrames(1, draw);
    // The list of objects, closed at first, opened.
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : ui.context()->Windows)
        if (std::string_view(window->Name).starts_with("Resources/Resources"))
            list = window;
    ASSERT_NE(list, nullptr);
    list->StateStorage.SetInt(ImHashStr("Objects", 0, list->ID), 1);
    ui.runFrames(1, draw);
    EXPECT_NE(text.find("global/null_object (empty)"), std::string::npos) << text;
    const size_t row = text.find("models/broken.lwo (Failed to load)");
    EXPECT_NE(row, std::string::npos) << text;
    EXPECT_EQ(text.find("models/broken.lwo (Failed to load)", row + 1), std::string::npos) << "listed twice: " << text;
    EXPECT_EQ(text.find("null_object (Failed"), std::string::npos) << text;
}

// In a panel as narrow as its tile, the last button of a scene's row can be reached: the list scrolls sideways.
TEST_F(ResourceManagerUiTest, EveryButtonOfASceneRowIsInReachInANarrowPanel)
{
    auto* scene = registryAdopt(currentRegistry, new SceneUriResource("scene"));
    scene->path = "models/scene.gltf";
    registryInsert(scene->name, scene);
    HeadlessUi ui;
    const auto draw = [&]
    {
        ImGui::SetNextWindowPos(ImVec2(0, 0), ImGuiCond_Always);
        ImGui::SetNextWindowSize(ImVec2(282, 300), ImGuiCond_Always);
        ImGui::Begin("Resources");
        uiDrawResourceManager();
        ImGui::End();
    };
    ui.runFrames(3, draw);
    ImGuiWindow* list = nullptr;
    for (ImGuiWindow* window : ui.context()->Windows)
        if (std::string_view(window->Name).starts_with("Resources/Resources"))
            list = window;
    ASSERT_NE(list, nullptr);
    // Scrolled to its right end, a sweep along the scene's row finds the last button.
    ImGui::SetScrollX(list, 1e6f);
    ui.runFrames(2, draw);
    const ImGuiID table = ImHashStr("Scenes", 0, list->ID);
    const ImGuiID button = ImHashStr("Open In Explorer", 0, ImHashStr("scene", 0, table));
    bool reached = false;
    for (float y = list->InnerRect.Min.y; y < list->InnerRect.Max.y && !reached; y += 6)
        for (float x = list->InnerRect.Min.x; x < list->InnerRect.Max.x && !reached; x += 6)
        {
            ui.moveMouse(ImVec2(x, y));
            ui.runFrames(1, draw);
            reached = ui.context()->HoveredId == button;
        }
    EXPECT_TRUE(reached) << "the scene's \"Open In Explorer\" lies past the panel's edge";
}

// "Save Resources" says in the log what it did: the resources written, already held by the file, or not saved.
TEST_F(ResourceManagerUiTest, SavingResourcesSaysWhatItDid)
{
    std::filesystem::create_directories(dir.path / "assets/projects/shown");
    ObjectListResource* box = registryAddObjectsToCurrent("box", {});
    box->sourcePath = "models/box.lwo";
    const struct
    {
        const char* what;
        std::function<void()> before;
        const char* line;
    } table[] = {
        {"first save", nullptr, "The resources are saved to <assets/projects/shown/resources.json>"},
        {"nothing changed", nullptr,
         "<assets/projects/shown/resources.json> already holds the resources; nothing to write"},
        {"a file in the folder's place",
         [&]
         {
             std::filesystem::remove_all(dir.path / "assets/projects/shown");
             writeTextFile(dir.path / "assets/projects/shown", "");
         },
         "The resources are not saved to <assets/projects/shown/resources.json>; the line before says why"},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.what);
        if (row.before)
            row.before();
        std::filesystem::remove(dir.path / "app_log.txt");
        logReset();
        resourceManagerSave();
        EXPECT_NE(log().find(row.line), std::string::npos) << log();
        EXPECT_NE(log().find("There are no gradients to save"), std::string::npos) << log();
    }
}
