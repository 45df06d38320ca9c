#include "display_support.h"
#include "editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

namespace
{
// A light alone: frames stay cheap, and its labels are the inspector's longest.
const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [{"name": "child"}], "name": "lamp", "outputs": [{"id": 2}],
   "type": "Light", "uuid": 7000, "visual": {"position": {"x": 40.0, "y": 40.0}}}]})";

struct Rect
{
    int x = 0, y = 0, w = 0, h = 0;
};

// The windows of a saved layout by name, without the UI library's own debug window or the other kinds of entries.
std::map<std::string, Rect> windowRects(const std::string& settings)
{
    std::map<std::string, Rect> windows;
    std::istringstream lines(settings);
    std::string name;
    for (std::string line; std::getline(lines, line);)
    {
        if (line.starts_with("[Window]["))
            name = line.substr(9, line.size() - 10);
        else if (line.starts_with("["))
            name.clear();
        else if (!name.empty() && !name.starts_with("Debug##") && line.starts_with("Pos="))
            sscanf(line.c_str(), "Pos=%d,%d", &windows[name].x, &windows[name].y);
        else if (!name.empty() && !name.starts_with("Debug##") && line.starts_with("Size="))
            sscanf(line.c_str(), "Size=%d,%d", &windows[name].w, &windows[name].h);
    }
    return windows;
}

bool waitFor(const std::function<bool()>& done)
{
    for (const auto end = std::chrono::steady_clock::now() + kSlowRunLimit; std::chrono::steady_clock::now() < end;)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    return false;
}

// Waits until a rectangle of the screen differs from `before` and then holds still for two captures; the last one.
std::vector<unsigned long> settledChange(const std::string& display, const Rect& r,
                                         const std::vector<unsigned long>& before)
{
    std::vector<unsigned long> seen = before, previous;
    waitFor(
        [&]
        {
            previous = seen;
            seen = capture(display, r.x, r.y, r.w, r.h);
            return seen != before && seen == previous;
        });
    return seen;
}
} // namespace

// A first start at 1920 x 1080 without a saved layout: the windows tile the screen without covering one another,
// a node added from the toolbox lands whole inside the visible canvas, and the inspector shows a selected light's
// labels in full.
TEST(FirstStartRun, WindowsTileTheScreenAndNewNodesAndLabelsAreInView)
{
    ScopedTempDir dir;
    writeTextFile(dir.path / "assets/projects/first/graph.json", kGraph);
    linkAssets(dir.path / "assets");
    WindowedRun editor("-ui -project first -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    EditorUser user(editor);

    // Shift+F9 saves the layout as it stands; held until the file appears, so that a frame sees it.
    editor.xvfb.run("xdotool mousemove 640 300 keydown shift+F9");
    ASSERT_TRUE(waitFor([&] { return std::filesystem::exists(dir.path / "imgui.ini"); }));
    editor.xvfb.run("xdotool keyup shift+F9");
    const std::map<std::string, Rect> windows = windowRects(readTextFile(dir.path / "imgui.ini"));
    for (const char* name :
         {"Renderer", "Simple node editor", "Node Configuration Editor", "Graph Node Toolbox", "Snippet Manager",
          "ResourcesPanel", "Sequencer", "Event log", "GPUQueries", "Shader Editor", "Deferred"})
        EXPECT_EQ(windows.count(name), 1u) << name;
    for (const auto& [name, a] : windows)
    {
        SCOPED_TRACE(name);
        EXPECT_TRUE(a.x >= 0 && a.y >= 19 && a.x + a.w <= 1920 && a.y + a.h <= 1080) << "on the screen, under the menu";
        for (const auto& [other, b] : windows)
            EXPECT_FALSE(name != other && a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h)
                << "overlaps " << other;
    }

    // The canvas below the node editor's title bar and the tool bar's two lines at this width, without the mini-map
    // in its top-right corner.
    const Rect editorWindow = windows.at("Simple node editor");
    const Rect canvas{editorWindow.x + 8, editorWindow.y + 73, editorWindow.w - 16, editorWindow.h - 81};
    const Rect watched{canvas.x, canvas.y, canvas.w * 3 / 4, canvas.h};
    const std::vector<unsigned long> empty = capture(display, watched.x, watched.y, watched.w, watched.h);
    const Rect toolbox = windows.at("Graph Node Toolbox");
    user.click(toolbox.x + 50, toolbox.y + 36); // its first button
    const std::vector<unsigned long> added = settledChange(display, watched, empty);
    int left = INT_MAX, top = INT_MAX, right = -1, bottom = -1;
    for (int y = 0; y < watched.h; ++y)
        for (int x = 0; x < watched.w; ++x)
            if (added[size_t(y * watched.w + x)] != empty[size_t(y * watched.w + x)])
            {
                left = std::min(left, x), top = std::min(top, y);
                right = std::max(right, x), bottom = std::max(bottom, y);
            }
    ASSERT_GE(right, 0) << "no new node on the canvas";
    EXPECT_GT(right - left, 60);
    EXPECT_GT(bottom - top, 30);
    EXPECT_TRUE(left > 0 && top > 0 && right < watched.w - 1 && bottom < watched.h - 1)
        << "the new node is cut off: " << left << "," << top << " to " << right << "," << bottom << " of " << watched.w
        << " x " << watched.h;

    // The light's longest label ends short of the inspector's clip edge, 22 pixels inside its right side (scroll bar
    // and padding): a label cut off there has text in the six pixels before that edge.
    const Rect inspector = windows.at("Node Configuration Editor");
    const std::vector<unsigned long> unselected = capture(display, inspector.x, inspector.y, inspector.w, inspector.h);
    user.click(canvas.x + 70, canvas.y + 48); // the light's title
    settledChange(display, inspector, unselected);
    keepScreen(editor.xvfb, "first_start");
    const Rect margin{inspector.x + inspector.w - 28, inspector.y + 40, 6, inspector.h - 50};
    const std::vector<unsigned long> strip = capture(display, margin.x, margin.y, margin.w, margin.h);
    EXPECT_EQ(std::count(strip.begin(), strip.end(), 0xffffffUL), 0) << "a label cut off at the inspector's edge";
    EXPECT_GT(countColour(display, inspector.x, inspector.y, inspector.w, inspector.h, 0xffffff), 1000)
        << "the inspector shows the light";

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
