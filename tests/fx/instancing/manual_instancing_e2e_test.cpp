#include "display_support.h"
#include "editor/editor_e2e_support.h"
#include "editor/tiled_layout_e2e.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <set>

namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

const json* findNamed(const json& list, const char* key, const std::string& name)
{
    for (const json& entry : list)
        if (entry[key] == name)
            return &entry;
    return nullptr;
}

// The bundled "crowd" without its grid, ring and trail (frames stay cheap) and without timeline keys (the camera
// stands still, so the gizmos stay where the test looks for them); the manual placer shows one instance and sits
// where a click on the node canvas selects it.
void writeProject(const fs::path& assets)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/crowd";
    const fs::path project = assets / "projects/man";
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    const std::set<std::string> dropped = {"Grid", "Ring", "Trail", "Grid Cubes", "Ring Cubes", "Trail Cubes"};
    json kept = json::array();
    for (json& component : graph["components"])
    {
        if (dropped.contains(component["name"].get<std::string>()))
            continue;
        // The view the screen positions below were taken in, whatever framing the sample's camera has.
        if (component["name"] == "Camera")
            for (json& cvar : component["variables"]["variables"])
                if (cvar["name"] == "Position")
                    cvar["value"] = {{"x", -14.0}, {"y", 9.0}, {"z", -22.0}};
        if (component["name"] == "Crowd")
        {
            component["visual"]["position"] = {{"x", 40.0}, {"y", 200.0}};
            for (json& cvar : component["variables"]["variables"])
                if (cvar["name"] == "Instances")
                    cvar["value"] = {{"v", 1.0}};
        }
        kept.push_back(component);
    }
    graph["components"] = kept;
    writeTextFile(project / "graph.json", graph.dump(2));
    json timeline = json::parse(readTextFile(bundled / "sequencer.json"));
    timeline["components"] = json::array();
    timeline["projects"] = json::parse(R"([{"name": "man", "ranges": [{"frame_end": 1200, "frame_start": 0}]}])");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    for (const char* file : {"resources.json", "ui_state.json", "variables.json"})
        fs::copy_file(bundled / file, project / file);
    fs::copy(fs::path(QV_ASSET_DIR) / "envmaps", assets / "envmaps",
             fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

// Presses held long enough for the slow frames of a lit scene on a CPU device.
void press(WindowedRun& run, int x, int y, int toX, int toY)
{
    run.xvfb.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    EditorUser::pause(1500);
    run.xvfb.run("xdotool mousedown 1");
    EditorUser::pause(1500);
    run.xvfb.run("xdotool mousemove " + std::to_string((x + toX) / 2) + " " + std::to_string((y + toY) / 2));
    EditorUser::pause(1000);
    run.xvfb.run("xdotool mousemove " + std::to_string(toX) + " " + std::to_string(toY));
    EditorUser::pause(1500);
    run.xvfb.run("xdotool mouseup 1");
    EditorUser::pause(3000);
}

// Waits until the gizmo kit draws a highlighted handle within 16 pixels of (x, y): the frame that saw the mouse
// there has been drawn, however slowly the machine draws frames.
bool highlightNear(WindowedRun& run, int x, int y, int tries = 600)
{
    const unsigned long highlighted = 0xffdc28;
    for (int i = 0; i < tries; ++i)
    {
        if (countColour(run.xvfb.display, x - 16, y - 16, 32, 32, highlighted) > 0)
            return true;
        EditorUser::pause(100);
    }
    return false;
}

// Drags a gizmo handle, each step once the frame that shows the last one is on screen. A press that only gave the
// Renderer window the focus leaves the handle where it was: the drag is then made once more.
void dragHandle(WindowedRun& run, int x, int y, int toX, int toY)
{
    bool followed = false;
    for (int attempt = 0; attempt < 2 && !followed; ++attempt)
    {
        run.xvfb.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
        ASSERT_TRUE(highlightNear(run, x, y)) << "the handle at " << x << "," << y << " is not hovered";
        keepScreen(run.xvfb, "manual_hovered_" + std::to_string(attempt));
        run.xvfb.run("xdotool mousedown 1");
        EditorUser::pause(1500);
        run.xvfb.run("xdotool mousemove " + std::to_string((x + toX) / 2) + " " + std::to_string((y + toY) / 2));
        highlightNear(run, (x + toX) / 2, (y + toY) / 2, 100);
        run.xvfb.run("xdotool mousemove " + std::to_string(toX) + " " + std::to_string(toY));
        followed = highlightNear(run, toX, toY);
        keepScreen(run.xvfb, "manual_moved_" + std::to_string(attempt));
        run.xvfb.run("xdotool mouseup 1");
        EditorUser::pause(3000);
    }
    EXPECT_TRUE(followed) << "the handle did not follow to " << toX << "," << toY;
}
} // namespace

// The user selects the manual placer, presses "Add" twice and drags the up handle of instance 0's gizmo in the
// Renderer window; after a window-manager close graph.json holds three instances, the two new ones at the
// origin and the first one moved up.
TEST(ManualInstancingRun, AddedInstancesAndAGizmoMoveReachTheGraphFile)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/man");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets");
    writeTextFile(dir.path / "imgui.ini", kTiledLayout1080);
    {
        WindowedRun editor("-ui -project man -assets assets/");
        ASSERT_TRUE(editor.windowFound);
        ASSERT_TRUE(waitForMenuBar(editor.xvfb.display, kSlowRunLimit));
        press(editor, 545, 834, 545, 834);      // the node's title, below the tool bar's two lines
        press(editor, 1439, 285, 1439, 285);    // "Add" under the one visible slot
        press(editor, 1439, 423, 1439, 423);    // "Add", one slot lower
        dragHandle(editor, 860, 269, 860, 213); // instance 0's gizmo: its y handle, upwards, below the tool row's two lines
        ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    }
    const json saved = json::parse(readTextFile(dir.path / "assets/projects/man/graph.json"));
    const json* manual = findNamed(saved["components"], "name", "Crowd");
    ASSERT_NE(manual, nullptr);
    const json& branch = (*manual)["variables"];
    EXPECT_EQ((*findNamed(branch["variables"], "name", "Instances"))["value"]["v"], 3.0);
    auto position = [&branch](int slot)
    {
        const json* instance = findNamed(branch["children"], "branch_name", "Instance " + std::to_string(slot));
        return instance ? (*findNamed((*instance)["variables"], "name", "Position"))["value"] : json();
    };
    const json moved = position(0);
    EXPECT_EQ(moved["x"], -4.5);
    EXPECT_GT(moved["y"].get<double>(), 1.5) << "dragged up from 0.7";
    for (int slot : {1, 2})
        EXPECT_EQ(position(slot), json({{"x", 0.0}, {"y", 0.0}, {"z", 0.0}})) << slot;
}
