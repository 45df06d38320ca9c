#include "editor/layout_presets.h"
#include "test_support.h"

#include <GLFW/glfw3.h>
#include <gtest/gtest.h>
#include <imgui.h>

#include <array>
#include <initializer_list>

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
    void TearDown() override { ImGui::DestroyContext(); }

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
