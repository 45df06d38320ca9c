// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "editor/window_layout.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <map>
#include <set>
#include <string>

TEST(WindowLayout, TilesCoverTheWorkAreaWithoutOverlapAndNameEachWindowOnce)
{
    for (const ImVec2 display : {ImVec2(1920, 1080), ImVec2(1280, 720)})
    {
        SCOPED_TRACE(display.x);
        std::set<std::string> names;
        float covered = 0.0f;
        for (const WindowTile& a : uiWindowTiles(display))
        {
            SCOPED_TRACE(a.name);
            EXPECT_TRUE(names.insert(a.name).second) << "one tile per window";
            EXPECT_GE(a.left, 0.0f);
            EXPECT_GE(a.top, 0.0f);
            EXPECT_LE(a.right, 1.0f);
            EXPECT_LE(a.bottom, 1.0f);
            EXPECT_LT(a.left, a.right);
            EXPECT_LT(a.top, a.bottom);
            covered += (a.right - a.left) * (a.bottom - a.top);
            for (const WindowTile& b : uiWindowTiles(display))
                EXPECT_FALSE(&a != &b && a.left < b.right && b.left < a.right && a.top < b.bottom && b.top < a.bottom)
                    << b.name;
        }
        EXPECT_NEAR(covered, 1.0f, 1e-4f) << "the tiles fill the work area";
        for (const char* window :
             {"Renderer", "Deferred", "Event log", "Simple node editor", "Node Configuration Editor",
              "Graph Node Toolbox", "Snippet Manager", "GPUQueries", "Shader Editor", "Sequencer", "ResourcesPanel"})
            EXPECT_EQ(names.count(window), 1u) << window;
    }
}

namespace
{
// A UI context without a window that draws the tiled windows as the editor does: the main menu bar, the fitting,
// then each window at its first-use tile unless a layout placed it.
class LayoutFit : public testing::Test
{
  protected:
    void SetUp() override
    {
        ImGui::CreateContext();
        ImGuiIO& io = ImGui::GetIO();
        io.IniFilename = nullptr;
        unsigned char* pixels = nullptr;
        int width = 0, height = 0;
        io.Fonts->GetTexDataAsRGBA32(&pixels, &width, &height);
        uiInstallLayoutSizeRecord();
    }
    void TearDown() override { ImGui::DestroyContext(); }

    std::map<std::string, ImRect> frame(ImVec2 display)
    {
        ImGui::GetIO().DisplaySize = display;
        ImGui::GetIO().DeltaTime = 1.0f / 60.0f;
        ImGui::NewFrame();
        if (ImGui::BeginMainMenuBar())
            ImGui::EndMainMenuBar();
        uiFitLayoutToWindow();
        std::map<std::string, ImRect> rects;
        for (const WindowTile& tile : uiWindowTiles(ImVec2(1920, 1080)))
        {
            uiPlaceWindow(tile.name);
            ImGui::Begin(tile.name);
            rects[tile.name] = ImRect(ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize());
            ImGui::End();
        }
        ImGui::EndFrame();
        return rects;
    }

    // The editor's first-start layout at 1920 x 1080, saved with or without the main window's size.
    std::string savedTiles(bool withSize)
    {
        std::string text;
        {
            // A context of its own, as a session at that size was.
            ImGuiContext* mine = ImGui::GetCurrentContext();
            ImGuiContext* other = ImGui::CreateContext(ImGui::GetIO().Fonts);
            ImGui::GetIO().IniFilename = nullptr;
            uiInstallLayoutSizeRecord();
            frame(ImVec2(1920, 1080));
            frame(ImVec2(1920, 1080));
            text = ImGui::SaveIniSettingsToMemory();
            ImGui::DestroyContext(other);
            ImGui::SetCurrentContext(mine);
            uiInstallLayoutSizeRecord();
        }
        EXPECT_NE(text.find("[MainWindow][Editor]\nSize=1920,1080\n"), std::string::npos) << text;
        if (!withSize)
            text.erase(text.find("[MainWindow]"));
        return text;
    }

    static std::map<std::string, std::array<float, 4>> corners(const std::map<std::string, ImRect>& rects)
    {
        std::map<std::string, std::array<float, 4>> out;
        for (const auto& [name, r] : rects)
            out[name] = {r.Min.x, r.Min.y, r.Max.x, r.Max.y};
        return out;
    }

    static void expectInside(const std::map<std::string, ImRect>& rects, ImVec2 display)
    {
        for (const auto& [name, r] : rects)
            EXPECT_TRUE(r.Min.x >= 0 && r.Min.y >= 0 && r.Max.x <= display.x && r.Max.y <= display.y)
                << name << " at " << r.Min.x << "," << r.Min.y << " to " << r.Max.x << "," << r.Max.y;
    }
};
} // namespace

// A layout saved at 1920 x 1080 (with the main window's size, or by a build that did not record it) and loaded at
// 1280 x 720, at the start or as a preset over open windows: every window lies inside, where it lay in proportion.
TEST_F(LayoutFit, ALayoutFromALargerWindowIsScaledIntoTheWindow)
{
    const ImVec2 small(1280, 720);
    for (const bool withSize : {true, false})
        for (const bool asPreset : {false, true})
        {
            SCOPED_TRACE(std::string(withSize ? "recorded size" : "no size") + (asPreset ? ", preset" : ", start"));
            const std::string saved = savedTiles(withSize);
            ImGui::DestroyContext();
            SetUp();
            if (asPreset)
                frame(small);
            ImGui::LoadIniSettingsFromMemory(saved.c_str());
            const std::map<std::string, ImRect> fitted = frame(small);
            expectInside(fitted, small);
            // The fitted layout is what gets saved, with the size it now fits.
            EXPECT_GT(ImGui::GetCurrentContext()->SettingsDirtyTimer, 0.0f) << "marked for saving";
            const std::string resaved = ImGui::SaveIniSettingsToMemory();
            EXPECT_NE(resaved.find("[Window][Sequencer]\nPos=0,579\n"), std::string::npos) << resaved;
            EXPECT_NE(resaved.find("[MainWindow][Editor]\nSize=1280,720\n"), std::string::npos);
            const std::map<std::string, ImRect> original = [&]
            {
                ImGui::DestroyContext();
                SetUp();
                ImGui::LoadIniSettingsFromMemory(saved.c_str());
                return frame(ImVec2(1920, 1080));
            }();
            // The menu bar's 19 rows stay; the rest scales by 2/3, give or take a pixel.
            const ImVec2 scale(1280.0f / 1920.0f, (720.0f - 19.0f) / (1080.0f - 19.0f));
            for (const auto& [name, r] : original)
            {
                SCOPED_TRACE(name);
                const ImVec2 min = ImVec2(0, 19) + (r.Min - ImVec2(0, 19)) * scale;
                const ImVec2 max = ImVec2(0, 19) + (r.Max - ImVec2(0, 19)) * scale;
                const ImRect& f = fitted.at(name);
                EXPECT_NEAR(f.Min.x, min.x, 1.5f);
                EXPECT_NEAR(f.Min.y, min.y, 1.5f);
                EXPECT_NEAR(f.Max.x, max.x, 1.5f);
                EXPECT_NEAR(f.Max.y, max.y, 1.5f);
            }
        }
}

// A larger window keeps a layout as it is; a window that shrinks under its layout takes it along, and keeps it when
// it grows again.
TEST_F(LayoutFit, LargerWindowsKeepTheLayoutAndAShrinkingOneFitsIt)
{
    const std::string saved = savedTiles(true);
    ImGui::LoadIniSettingsFromMemory(saved.c_str());
    const std::map<std::string, ImRect> atStart = frame(ImVec2(2560, 1440));
    const std::map<std::string, ImRect> again = frame(ImVec2(2560, 1440));
    EXPECT_EQ(corners(atStart), corners(again));
    EXPECT_EQ(atStart.at("Sequencer").Max.y, 1079.0f) << "where it was saved";

    const ImVec2 small(1280, 720);
    const std::map<std::string, ImRect> shrunk = frame(small);
    expectInside(shrunk, small);
    // In proportion to the window it shrank from.
    EXPECT_NEAR(shrunk.at("Sequencer").Min.y, 19 + (867 - 19) * (701.0f / 1421.0f), 1.5f);
    const std::map<std::string, ImRect> grown = frame(ImVec2(1920, 1080));
    EXPECT_EQ(corners(shrunk), corners(grown));
}
