#include "core/log.h"
#include "editor/layout_presets.h"
#include "test_support.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <initializer_list>
#include <optional>
#include <sstream>

namespace
{
struct Placement
{
    ImVec2 pos, size;
};

// A UI context without a window: frames are driven by hand, keys through the key-down state.
class LayoutPresets : public testing::Test
{
  protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.DisplaySize = {1280, 720};
        io.IniFilename = nullptr; // only the preset keys write "imgui.ini" here
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
    }
    void TearDown() override
    {
        ImGui::DestroyContext();
        logReset();
    }

    // One frame in the editor's order, with the given keys held; "Tool" is moved there when a placement is given.
    Placement frame(std::initializer_list<int> keys, bool shift = false, const Placement* moveTo = nullptr)
    {
        ImGuiIO& io = ImGui::GetIO();
        for (int key : keys)
            io.KeysDown[key] = true;
        io.KeyShift = shift;
        uiLoadPendingLayoutPreset();
        ImGui::NewFrame();
        uiLayoutPresetKeys();
        if (moveTo)
        {
            ImGui::SetNextWindowPos(moveTo->pos);
            ImGui::SetNextWindowSize(moveTo->size);
        }
        ImGui::Begin("Tool");
        const Placement placement{ImGui::GetWindowPos(), ImGui::GetWindowSize()};
        ImGui::End();
        ImGui::EndFrame();
        for (int key : keys)
            io.KeysDown[key] = false;
        return placement;
    }

    void expectAt(const Placement& p, const Placement& expected)
    {
        EXPECT_EQ((std::array{p.pos.x, p.pos.y, p.size.x, p.size.y}),
                  (std::array{expected.pos.x, expected.pos.y, expected.size.x, expected.size.y}));
    }

    ScopedTempDir dir;
};
} // namespace

TEST_F(LayoutPresets, ShiftF10SavesAndF10RestoresWindowPlacements)
{
    const Placement saved{{100, 50}, {300, 200}}, moved{{600, 400}, {150, 120}};
    frame({}, false, &saved);
    frame({GLFW_KEY_F10}, true);
    const std::string settings = readTextFile("imgui_preset_1.ini");
    EXPECT_NE(settings.find("[Window][Tool]\nPos=100,50\nSize=300,200\n"), std::string::npos) << settings;
    EXPECT_EQ(readTextFile("imgui.ini"), settings);
    EXPECT_FALSE(std::filesystem::exists("imgui_preset_0.ini"));

    frame({}, false, &moved);
    // A preset that was never saved loads nothing.
    frame({GLFW_KEY_F9});
    expectAt(frame({}), moved);
    // The preset is applied at the start of the frame after the key.
    expectAt(frame({GLFW_KEY_F10}), moved);
    expectAt(frame({}), saved);
}

TEST_F(LayoutPresets, HighestPressedPresetWins)
{
    const Placement first{{10, 20}, {200, 100}}, third{{700, 300}, {250, 260}};
    frame({}, false, &first);
    frame({GLFW_KEY_F9}, true);
    frame({}, false, &third);
    frame({GLFW_KEY_F11}, true);
    EXPECT_EQ(readTextFile("imgui.ini"), readTextFile("imgui_preset_2.ini"));

    frame({GLFW_KEY_F9});
    expectAt(frame({}), first);
    frame({GLFW_KEY_F9, GLFW_KEY_F11});
    expectAt(frame({}), third);
}

TEST_F(LayoutPresets, ARecalledPresetIsMarkedForSaving)
{
    ImGuiIO& io = ImGui::GetIO();
    io.IniSavingRate = 0.001f; // due at the next frame
    const Placement saved{{100, 50}, {300, 200}}, moved{{600, 400}, {150, 120}};
    frame({}, false, &saved);
    frame({GLFW_KEY_F9}, true);
    frame({}, false, &moved);
    for (const bool recall : {false, true})
    {
        frame({});
        io.WantSaveIniSettings = false;
        if (recall)
            frame({GLFW_KEY_F9});
        frame({});
        frame({});
        EXPECT_EQ(io.WantSaveIniSettings, recall);
    }
    expectAt(frame({}), saved);
}

// F9 with a preset that cannot be used leaves every window where it is and says why in one line; a preset cut short
// is not applied in part (its last entry would squeeze the window to two rows).
TEST_F(LayoutPresets, AnUnusablePresetMovesNothingAndSaysWhy)
{
    const Placement saved{{100, 50}, {300, 200}}, moved{{600, 400}, {150, 120}};
    frame({}, false, &saved);
    frame({GLFW_KEY_F9}, true);
    const std::string whole = readTextFile("imgui_preset_0.ini");
    const size_t size = whole.find("Size=300,200\n");
    ASSERT_NE(size, std::string::npos) << whole;

    struct Row
    {
        const char* name;
        std::optional<std::string> text; // none: no file; "/": a folder
        const char* reason;              // empty: loaded
    };
    const Row rows[] = {
        {"missing", std::nullopt, "it does not exist"},
        {"a folder", "/", "it is not a regular file (a directory)"},
        {"empty", "", "it is empty"},
        {"blank lines", "\n\r\n  \n", "it is empty"},
        {"cut mid-line", whole.substr(0, size + 10), "it ends in the middle of a line, cut short"},
        {"junk",
         std::string("\x7f"
                     "ELF\x02\x01\0\0 [x]\nPos=1,2\n",
                     21),
         "it places no window"},
        {"a window without a size", "[Window][Tool]\nPos=5,5\nCollapsed=0\n", "it places no window"},
        {"whole", whole, ""},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.name);
        std::filesystem::remove_all("imgui_preset_0.ini");
        if (row.text == "/")
            std::filesystem::create_directory("imgui_preset_0.ini");
        else if (row.text)
            writeTextFile(dir.path / "imgui_preset_0.ini", *row.text);
        frame({}, false, &moved);
        logReset();
        std::filesystem::remove("app_log.txt");
        frame({GLFW_KEY_F9});
        expectAt(frame({}), *row.reason ? moved : saved);

        std::istringstream log(readTextFile("app_log.txt"));
        int lines = 0;
        for (std::string line; std::getline(log, line);)
            if (line.find("Layout preset") != std::string::npos)
            {
                ++lines;
                EXPECT_NE(line.find("Layout preset <imgui_preset_0.ini> not loaded: " + std::string(row.reason) +
                                    " (Shift+F9 saves one)"),
                          std::string::npos)
                    << line;
            }
        EXPECT_EQ(lines, *row.reason ? 1 : 0);
    }
}
