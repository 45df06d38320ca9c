// ImVec2 arithmetic of the UI library.
#define IMGUI_DEFINE_MATH_OPERATORS
#include "core/log.h"
#include "editor/window_layout.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <imgui_internal.h>

#include <array>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <sstream>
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
        placed.clear();
        for (const ImGuiWindow* window : ImGui::GetCurrentContext()->Windows)
            placed[window->Name] = ImRect(window->Pos, window->Pos + window->SizeFull);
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
            ImGui::SetCurrentContext(other);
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

    // Where the fitting placed the windows of the last frame, before the UI library applied its own limits.
    std::map<std::string, ImRect> placed;

    // The windows' entries of a saved layout.
    static std::string windowsOf(const std::string& text) { return text.substr(0, text.find("[MainWindow]")); }

    // A session of its own: the layout loaded (none: the first start), two frames at `display`, the user's `change`
    // and a frame after it, then a last frame and what the session saves.
    struct Session
    {
        std::map<std::string, ImRect> rects;
        std::string saved;
    };
    Session session(const std::string& layout, ImVec2 display, const std::function<void()>& change = {})
    {
        ImGui::DestroyContext();
        SetUp();
        if (!layout.empty())
            ImGui::LoadIniSettingsFromMemory(layout.c_str());
        frame(display);
        frame(display);
        if (change)
        {
            change();
            frame(display);
        }
        Session s;
        s.rects = frame(display);
        s.saved = ImGui::SaveIniSettingsToMemory();
        return s;
    }

    static std::array<float, 4> edges(const ImRect& r) { return {r.Min.x, r.Min.y, r.Max.x, r.Max.y}; }

    static std::map<std::string, std::array<float, 4>> corners(const std::map<std::string, ImRect>& rects)
    {
        std::map<std::string, std::array<float, 4>> out;
        for (const auto& [name, r] : rects)
            out[name] = edges(r);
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
            // What gets saved is the layout as it was made, with the window it was made in, not as it is shown.
            const std::string resaved = ImGui::SaveIniSettingsToMemory();
            EXPECT_EQ(windowsOf(resaved), windowsOf(saved));
            // Without a record, the tiles' own reach: one short of each edge.
            const std::string madeIn = withSize ? "Size=1920,1080\n" : "Size=1919,1079\n";
            EXPECT_NE(resaved.find("[MainWindow][Editor]\n" + madeIn), std::string::npos) << resaved;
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

// A larger window keeps a layout as it is; a window that shrinks under its layout shows it fitted, and shows it as it
// was again when it grows back.
TEST_F(LayoutFit, LargerWindowsKeepTheLayoutAndAShrinkingOneFitsItUntilItGrowsBack)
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
    EXPECT_NEAR(shrunk.at("Sequencer").Min.y, 19 + (867 - 19) * (701.0f / 1061.0f), 1.5f);
    EXPECT_EQ(corners(frame(small)), corners(shrunk)) << "a fitted layout stays put";
    EXPECT_EQ(corners(frame(ImVec2(1920, 1080))), corners(atStart));
    EXPECT_EQ(windowsOf(ImGui::SaveIniSettingsToMemory()), windowsOf(saved));
}

// A 1920 x 1080 session, a 1280 x 720 one in which the user moves and resizes a window, then 1920 x 1080 again:
// the layout comes back, with the user's change in proportion; at 1280 x 720 it shows where the user left it.
TEST_F(LayoutFit, ALayoutComesBackAfterASmallerSessionWithTheChangesMadeInIt)
{
    const ImVec2 large(1920, 1080), small(1280, 720);
    const Session first = session("", large);
    const Session untouched = session(first.saved, small);
    expectInside(untouched.rects, small);
    EXPECT_EQ(corners(session(untouched.saved, large).rects), corners(first.rects));

    ImRect moved;
    const Session changed = session(first.saved, small,
                                    [&]
                                    {
                                        ImGuiWindow* renderer = ImGui::FindWindowByName("Renderer");
                                        ImGui::SetWindowPos(renderer, renderer->Pos + ImVec2(40, 30));
                                        ImGui::SetWindowSize(renderer, renderer->SizeFull - ImVec2(60, 20));
                                        moved = ImRect(renderer->Pos, renderer->Pos + renderer->SizeFull);
                                    });
    EXPECT_EQ(edges(changed.rects.at("Renderer")), edges(moved));
    const Session back = session(changed.saved, large);
    for (const auto& [name, r] : first.rects)
    {
        SCOPED_TRACE(name);
        const ImRect& shown = back.rects.at(name);
        if (name != "Renderer")
        {
            EXPECT_EQ(edges(shown), edges(r));
            continue;
        }
        const ImVec2 scale(1920.0f / 1280.0f, 1061.0f / 701.0f);
        EXPECT_NEAR(shown.Min.x, r.Min.x + 40 * scale.x, 2.0f);
        EXPECT_NEAR(shown.Min.y, r.Min.y + 30 * scale.y, 2.0f);
        EXPECT_NEAR(shown.GetWidth(), r.GetWidth() - 60 * scale.x, 2.0f);
        EXPECT_NEAR(shown.GetHeight(), r.GetHeight() - 20 * scale.y, 2.0f);
    }
    const ImRect again = session(back.saved, small).rects.at("Renderer");
    EXPECT_NEAR(again.Min.x, moved.Min.x, 1.0f);
    EXPECT_NEAR(again.Min.y, moved.Min.y, 1.0f);
    EXPECT_NEAR(again.Max.x, moved.Max.x, 1.0f);
    EXPECT_NEAR(again.Max.y, moved.Max.y, 1.0f);
}

// However small the window gets, down to no height or shorter than the menu bar, each window is placed inside it
// with a size, and the layout comes back whole when it grows.
TEST_F(LayoutFit, AWindowOfAnySizeGetsTheLayoutInsideAndBackWhole)
{
    ImGui::LoadIniSettingsFromMemory(savedTiles(true).c_str());
    const std::map<std::string, ImRect> arranged = frame(ImVec2(1920, 1080));
    for (const ImVec2 display : {ImVec2(1280, 0), ImVec2(1280, 1), ImVec2(1280, 12), ImVec2(1280, 19), ImVec2(1280, 20),
                                 ImVec2(1, 1080), ImVec2(2, 2)})
    {
        SCOPED_TRACE(testing::Message() << display.x << " x " << display.y);
        frame(display);
        for (const auto& [name, r] : placed)
        {
            EXPECT_TRUE(std::isfinite(r.Min.x) && std::isfinite(r.Min.y) && std::isfinite(r.Max.x) &&
                        std::isfinite(r.Max.y))
                << name;
            EXPECT_TRUE(r.Max.x > r.Min.x && r.Max.y > r.Min.y) << name;
            if (display.y > 0.0f)
            {
                EXPECT_TRUE(r.Min.x >= 0 && r.Min.y >= 0 && r.Min.x < display.x && r.Min.y < display.y)
                    << name << " at " << r.Min.x << "," << r.Min.y;
            }
        }
        EXPECT_EQ(corners(frame(ImVec2(1920, 1080))), corners(arranged));
    }
}

// A 1920 x 1080 layout saved by Shift+F9 with one window's entry gone astray: far to the left, right or top, or far
// larger than the window (with and without the main window's recorded size). At the start and as a preset, at that
// size and smaller, every other window lies where the unchanged layout puts it, and the stray one is brought inside
// alone, to its first-start place, which the next save keeps; one line names it.
TEST_F(LayoutFit, AStrayEntryIsBroughtInsideAloneWithOneLine)
{
    ScopedTempDir dir;
    struct Row
    {
        const char* name;
        const char* key; // the line of the Event log's entry that is changed
        const char* value;
        bool withSize;
    };
    const Row rows[] = {
        {"far left", "Pos=", "Pos=-100000,867", true}, {"far left, no size record", "Pos=", "Pos=-100000,867", false},
        {"far right", "Pos=", "Pos=5000,867", true},   {"above", "Pos=", "Pos=1228,-3000", true},
        {"huge", "Size=", "Size=100000,100000", true}, {"huge, no size record", "Size=", "Size=100000,100000", false},
    };
    const std::string saved[] = {savedTiles(false), savedTiles(true)};
    for (const Row& row : rows)
        for (const ImVec2 display : {ImVec2(1920, 1080), ImVec2(1280, 720)})
            for (const bool asPreset : {false, true})
            {
                SCOPED_TRACE(testing::Message() << row.name << " at " << display.x << (asPreset ? ", preset" : ""));
                const std::string& layout = saved[row.withSize];
                const size_t line = layout.find(row.key, layout.find("[Window][Event log]\n"));
                std::string stray = layout;
                stray.replace(line, layout.find('\n', line) - line, row.value);

                // The same frames with the layout as saved, then with the stray entry.
                auto load = [&](const std::string& text)
                {
                    ImGui::DestroyContext();
                    SetUp();
                    if (asPreset)
                        frame(display);
                    logReset();
                    std::filesystem::remove("app_log.txt");
                    ImGui::LoadIniSettingsFromMemory(text.c_str());
                    frame(display);
                    return frame(display);
                };
                std::map<std::string, ImRect> expected = load(layout);
                const std::string quiet = readTextFile("app_log.txt");
                EXPECT_EQ(quiet.find("of the layout"), std::string::npos) << quiet;
                std::map<std::string, ImRect> shown = load(stray);
                const std::string resaved = ImGui::SaveIniSettingsToMemory();

                std::istringstream log(readTextFile("app_log.txt"));
                int lines = 0;
                for (std::string text; std::getline(log, text);)
                    if (text.find("of the layout") != std::string::npos)
                    {
                        ++lines;
                        EXPECT_NE(text.find("Window <Event log> of the layout"), std::string::npos) << text;
                    }
                EXPECT_EQ(lines, 1);

                expectInside(shown, display);
                if (display.x == 1920.0f)
                {
                    // In the window it was made in, the first-start place is where the unchanged entry put it.
                    EXPECT_EQ(corners(shown), corners(expected));
                    EXPECT_EQ(windowsOf(resaved), windowsOf(layout));
                    continue;
                }
                EXPECT_GT(shown.at("Event log").GetWidth(), 200.0f) << "not squeezed to a stub";
                shown.erase("Event log");
                expected.erase("Event log");
                EXPECT_EQ(corners(shown), corners(expected));
            }

    // Entries that only collapse a window have no size and stand at the corner: none of them is stray.
    logReset();
    std::filesystem::remove("app_log.txt");
    session("[Window][Event log]\nCollapsed=1\n[Window][Deferred]\nPos=0,0\nCollapsed=1\n", ImVec2(1920, 1080));
    const std::string quiet = readTextFile("app_log.txt");
    EXPECT_EQ(quiet.find("of the layout"), std::string::npos) << quiet;
    logReset();
}

// A save gives every window shown for the first time an entry, which may move the entries in memory: the entry of a
// window not shown yet keeps its fitted place through the save and opens there.
TEST_F(LayoutFit, AWindowNotShownYetOpensFittedAfterASave)
{
    const ImVec2 small(1280, 720);
    const std::string layout = savedTiles(true) + "[Window][Help]\nPos=1500,900\nSize=300,150\nCollapsed=0\n\n";
    ImGui::LoadIniSettingsFromMemory(layout.c_str());
    frame(small);
    auto frameWith = [&](const std::function<void()>& windows)
    {
        ImGui::GetIO().DisplaySize = small;
        ImGui::NewFrame();
        if (ImGui::BeginMainMenuBar())
            ImGui::EndMainMenuBar();
        uiFitLayoutToWindow();
        windows();
        ImGui::EndFrame();
    };
    frameWith(
        []
        {
            for (int i = 0; i < 64; ++i)
            {
                ImGui::Begin(("New " + std::to_string(i)).c_str());
                ImGui::End();
            }
        });
    ImGui::SaveIniSettingsToMemory();
    ImRect help;
    frameWith(
        [&]
        {
            ImGui::Begin("Help");
            help = ImRect(ImGui::GetWindowPos(), ImGui::GetWindowPos() + ImGui::GetWindowSize());
            ImGui::End();
        });
    expectInside({{"Help", help}}, small);
    EXPECT_NEAR(help.Min.x, 1500 * (1280.0f / 1920.0f), 1.5f);
}
