#include "app/windowed_run.h"
#include "editor_e2e_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// The Renderer fills the screen above the Sequencer; every other window is folded to its title bar. The camera
// looks at the box at the origin, so the box sits in the middle of the image, at about (960, 471).
const char* kLayout = "[Window][Renderer]\nPos=0,20\nSize=1920,860\nCollapsed=0\n"
                      "[Window][Sequencer]\nPos=0,880\nSize=1920,200\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][Simple node editor]\nCollapsed=1\n"
                      "[Window][Node Configuration Editor]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                      "[Window][Shader Editor]\nCollapsed=1\n";
constexpr int kCentreX = 960, kCentreY = 471;

bool red(unsigned long p) { return (p >> 16 & 255) > 180 && (p >> 8 & 255) < 110 && (p & 255) < 110; }

// The middle of the longest red run right of the box's centre: the x handle of its gizmo; -1 when none.
std::pair<int, int> xHandle(const std::string& display)
{
    const int left = kCentreX - 60, top = kCentreY - 60, width = 420, height = 120;
    const std::vector<unsigned long> pixels = capture(display, left, top, width, height);
    std::pair<int, int> best{-1, -1};
    if (pixels.size() != size_t(width * height))
        return best;
    int bestLength = 60;
    for (int row = 0; row < height; ++row)
        for (int column = 0, run = 0; column < width; ++column)
        {
            run = red(pixels[size_t(row * width + column)]) ? run + 1 : 0;
            if (run > bestLength)
                bestLength = run, best = std::pair{left + column - run / 2, top + row};
        }
    return best;
}

template <typename Done> bool waitFor(Done done, std::chrono::seconds limit)
{
    for (const auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;)
    {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    return done();
}
} // namespace

// Full-HD frames take seconds on a CPU driver: every key and button is held for several of them.
TEST(RendererWindowE2E, PickDragAndFlySaveAKeyAtThePausedFrameAndTheFlightButNotTheSelection)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/picking";
    fs::create_directories(project);
    for (const char* file : {"graph.json", "sequencer.json"})
        fs::copy_file(fs::path(QV_EDITOR_FIXTURES) / "picking" / file, project / file);
    writeTextFile(dir.path / "imgui.ini", kLayout);
    linkAssets(dir.path / "assets");

    WindowedRun editor("-ui -project picking -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    // The box is lit once the scene's programs are built.
    ASSERT_TRUE(waitFor(
        [&]
        {
            const std::vector<unsigned long> p = capture(display, kCentreX, kCentreY + 40, 1, 1);
            return !p.empty() && p[0] != 0;
        },
        kSlowRunLimit));

    // Frames take seconds, more under load. The toolbar's "Ctrl:%d" shows when a frame has seen the Ctrl key:
    // every later hold lasts a few such round trips.
    auto toolbar = [&] { return capture(display, 90, 45, 60, 20); };
    auto ctrlSeen = [&](const std::string& key)
    {
        const std::vector<unsigned long> before = toolbar();
        const auto start = std::chrono::steady_clock::now();
        editor.xvfb.run("xdotool " + key + " ctrl");
        const bool seen = waitFor([&] { return toolbar() != before; }, kSlowRunLimit);
        return seen ? std::chrono::steady_clock::now() - start : std::chrono::steady_clock::duration::max();
    };
    const auto roundTrip = ctrlSeen("keydown");
    ASSERT_NE(roundTrip, std::chrono::steady_clock::duration::max());
    ctrlSeen("keyup");
    const double seconds = std::max(4.0, 3.0 * std::chrono::duration<double>(roundTrip).count());
    const std::string hold = " sleep " + std::to_string(seconds) + " ";
    auto run = [&](const std::string& steps) { editor.xvfb.run("xdotool " + steps + hold); };

    // Space repeats while held, and frames take longer than the repeat delay: a press may toggle the clock more
    // than once. It is pressed until the Sequencer's time line stands still.
    auto timeLine = [&] { return capture(display, 0, 900, 600, 60); };
    bool paused = false;
    for (int attempt = 0; attempt < 8 && !paused; ++attempt)
    {
        run("mousemove 960 200" + hold + "keydown space sleep 1 keyup space");
        const std::vector<unsigned long> before = timeLine();
        std::this_thread::sleep_for(std::chrono::duration<double>(2.0 * seconds));
        paused = timeLine() == before;
    }
    ASSERT_TRUE(paused);

    // Ctrl-click the box, until its gizmo shows.
    const std::string centre = std::to_string(kCentreX) + " " + std::to_string(kCentreY);
    std::pair<int, int> handle{-1, -1};
    for (int attempt = 0; attempt < 4 && handle.first < 0; ++attempt)
    {
        run("mousemove " + centre);
        ASSERT_NE(ctrlSeen("keydown"), std::chrono::steady_clock::duration::max());
        run("mousedown 1" + hold + "mouseup 1");
        ctrlSeen("keyup");
        // A handle under the mouse is drawn highlighted, not red.
        run("mousemove 960 200");
        waitFor([&] { return (handle = xHandle(display)).first >= 0; }, std::chrono::seconds(int(4 * seconds)));
    }
    ASSERT_GE(handle.first, 0);
    const std::string grab = std::to_string(handle.first) + " " + std::to_string(handle.second);
    run("mousemove " + grab + hold + "mousedown 1" + hold + "mousemove_relative 60 0" + hold +
        "mousemove_relative 60 0" + hold + "mouseup 1");
    run("mousemove 960 200" + hold + "keydown Up" + hold + "keyup Up");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const json graph = json::parse(readTextFile(project / "graph.json"));
    std::map<std::string, json> byName;
    for (const json& component : graph["components"])
        byName[component["name"]] = component;
    // The pick selected the box (its gizmo showed), which is looking: the file keeps the selection it held, none.
    EXPECT_FALSE(byName["Box"]["visual"].value("selected", false));
    EXPECT_FALSE(byName["Camera"]["visual"].value("selected", false));
    // The arrow flight detached the scene player's camera rig.
    std::optional<double> detached;
    for (const json& branch : byName["Sceneplayer"]["variables"]["children"])
        if (branch["branch_name"] == "controller")
            for (const json& variable : branch["variables"])
                if (variable["name"] == "detached")
                    detached = variable["value"]["v"].get<double>();
    EXPECT_EQ(detached, 1.0);

    const json sequencer = json::parse(readTextFile(project / "sequencer.json"));
    std::map<int64_t, json> keys;
    for (const json& component : sequencer["components"])
        for (const json& cvar : component.value("cvars", json::array()))
            if (cvar["uuid"].get<uint64_t>() == 5006)
                for (const json& key : cvar["keyframes"])
                    keys[key["frame"].get<int64_t>()] = key;
    ASSERT_EQ(keys.size(), 3u);
    const int64_t pausedFrame = keys.begin()->first;
    EXPECT_LT(pausedFrame, 50000);
    EXPECT_GT(keys[pausedFrame]["v0"].get<double>(), 0.05);
    EXPECT_NEAR(keys[pausedFrame]["v1"].get<double>(), 0.0, 1e-3);
    EXPECT_NEAR(keys[pausedFrame]["v2"].get<double>(), 0.0, 1e-3);
    for (const int64_t frame : {50000, 90000})
        for (const char* v : {"v0", "v1", "v2"})
            EXPECT_EQ(keys[frame][v].get<double>(), 0.0) << frame << v;
}

// The picking scene with a ray tracer and a selected voxelizer whose manual box holds the box: the Renderer shows
// the voxelizer's box gizmo and, with "render_debug" 1, the box as white voxel cubes.
TEST(RendererWindowE2E, VoxelizerShowsItsBoxGizmoAndTheVoxelDebugView)
{
    ScopedTempDir dir;
    const fs::path project = dir.path / "assets/projects/picking";
    fs::create_directories(project);
    fs::copy_file(fs::path(QV_EDITOR_FIXTURES) / "picking/sequencer.json", project / "sequencer.json");
    json graph = json::parse(readTextFile(fs::path(QV_EDITOR_FIXTURES) / "picking/graph.json"));
    for (json& component : graph["components"])
        if (component["name"] == "Box")
            for (json& variable : component["variables"]["variables"])
                if (variable["name"] == "voxelize")
                    variable["value"]["v"] = 1.0;
    graph["components"].push_back(
        json::parse(R"({"id": 80, "type": "Raytracer", "name": "Raytracer", "uuid": 5080, "inputs": [], "outputs": [],
                        "parent_id": 0, "visual": {"position": {"x": 300.0, "y": 200.0}}})"));
    graph["components"].push_back(json::parse(R"({"id": 81, "type": "Voxelizer", "name": "Voxelizer", "uuid": 5081,
        "inputs": [], "outputs": [], "parent_id": 0,
        "visual": {"position": {"x": 300.0, "y": 400.0}, "selected": true},
        "variables": {"branch_name": "Voxelizer", "variables": [
         {"name": "Scale", "type": 5, "value": {"x": 3.0, "y": 3.0, "z": 3.0}},
         {"name": "Automatic Bounding Box", "type": 9, "value": {"v": 0.0}},
         {"name": "render_debug", "type": 0, "value": {"v": 1.0}}]}})"));
    writeTextFile(project / "graph.json", graph.dump(2));
    writeTextFile(dir.path / "imgui.ini", kLayout);
    linkAssets(dir.path / "assets");

    WindowedRun editor("-ui -project picking -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    // The box is orange (0.9, 0.5, 0.2); the debug view's cubes over it are white, grey under the scene's light.
    auto whiteCubes = [&]
    {
        const std::vector<unsigned long> p = capture(display, kCentreX - 20, kCentreY - 20, 40, 40);
        const auto neutral = [](unsigned long c)
        {
            const int r = int(c >> 16 & 255), g = int(c >> 8 & 255), b = int(c & 255);
            return std::max({r, g, b}) > 60 && std::max({r, g, b}) - std::min({r, g, b}) < 40;
        };
        return std::count_if(p.begin(), p.end(), neutral) > 1200;
    };
    EXPECT_TRUE(waitFor(whiteCubes, kSlowRunLimit)) << "no voxel cubes over the box";
    EXPECT_TRUE(waitFor([&] { return xHandle(display).first >= 0; }, kSlowRunLimit))
        << "no box gizmo for the selected voxelizer";
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
