#include "app/windowed_run.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <filesystem>
#include <map>
#include <set>
#include <thread>

using json = nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// Four scene nodes: "loose" feeds "parent"; "keyed" has two keys on its position.
const char* kGraph = R"({"components": [
 {"id": 1, "type": "Null", "name": "mover", "uuid": 9001, "outputs": [{"id": 2}], "inputs": [{"name": "child"}],
  "visual": {"position": {"x": 100.0, "y": 100.0}}},
 {"id": 3, "type": "SceneGroup", "name": "parent", "uuid": 9002, "outputs": [{"id": 4}],
  "inputs": [{"name": "child", "outputs": [6]}], "visual": {"position": {"x": 500.0, "y": 100.0}}},
 {"id": 5, "type": "Null", "name": "loose", "uuid": 9003, "outputs": [{"id": 6}], "inputs": [{"name": "child"}],
  "visual": {"position": {"x": 100.0, "y": 450.0}}},
 {"id": 7, "type": "Null", "name": "keyed", "uuid": 9004, "outputs": [{"id": 8}], "inputs": [{"name": "child"}],
  "visual": {"position": {"x": 500.0, "y": 400.0}},
  "variables": {"branch_name": "keyed", "variables": [{"name": "position", "type": 5, "uuid": 9005,
                                                        "value": {"x": 0.0, "y": 0.0, "z": 0.0}}]}}]})";

const char* kSequencer = R"({"components": [{"uuid": 9004, "cvars": [{"uuid": 9005, "active": true,
  "interpolated": true, "linear": false, "spherical": false, "keyframes": [
  {"frame": 0, "v0": 0.0, "v1": 0.0, "v2": 0.0, "v3": 0.0}, {"frame": 50, "v0": 1.0, "v1": 2.0, "v2": 3.0, "v3": 0.0}]}]}],
 "global": {"audio_track_name": "", "auto_keyframe_enabled": false, "export_time_to_global": false,
  "export_variables": true, "frame_current": 0, "frame_end": 100, "frame_start": 0, "loop_enabled": false,
  "loop_end": 0, "loop_start": 0, "preview_selected_layer": false, "view_frame_range": 0.3, "view_frame_start": 0},
 "projects": [{"name": "edits", "ranges": [{"frame_start": 0, "frame_end": 100}]}]})";

// The node editor fills the screen, the shell's other windows are folded to their title bars; at zoom 1 a grid
// point p is at canvas origin + p on screen.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=1920,1080\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n"
                      "[Window][Renderer]\nPos=1400,1040\nCollapsed=1\n";
constexpr int kOriginX = 8, kOriginY = 50;

// The centre of a toolbar button with a selection made: the default font's glyphs are 7 pixels wide, buttons
// are padded by 4 on each side and 8 apart.
std::string toolbarButton(const std::string& label)
{
    const char* buttons[] = {"SaveGraphLayout",         "First",          "Next",  "Prev",
                             "Add Inputs To Selection", "Organize Child", "Clone", "Copy",
                             "Save As Snippet",         "Delete"};
    int x = 8;
    for (const char* button : buttons)
    {
        const int width = int(std::string(button).size()) * 7 + 8;
        if (label == button)
            return std::to_string(x + width / 2) + " 36";
        x += width + 8;
    }
    return "0 0";
}

std::string at(double gridX, double gridY)
{
    return std::to_string(int(std::lround(kOriginX + gridX))) + " " +
           std::to_string(int(std::lround(kOriginY + gridY)));
}

// A point halfway along the link curve between two pin positions (grid units).
std::string linkMiddle(double x0, double y0, double x3, double y3)
{
    const double d = std::hypot(x3 - x0, y3 - y0);
    const double x1 = x0 + 0.25 * d, x2 = x3 - 0.25 * d;
    return at(0.125 * x0 + 0.375 * x1 + 0.375 * x2 + 0.125 * x3, 0.5 * y0 + 0.5 * y3);
}

unsigned long pixel(const std::string& display, int x, int y)
{
    Display* x11 = XOpenDisplay(display.c_str());
    if (!x11)
        return 0;
    XImage* image = XGetImage(x11, DefaultRootWindow(x11), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = image ? XGetPixel(image, 0, 0) & 0xffffff : 0;
    if (image)
        XDestroyImage(image);
    XCloseDisplay(x11);
    return value;
}

json parsed(const fs::path& path) { return json::parse(readTextFile(path)); }

std::vector<int64_t> childConnections(const json& component)
{
    for (const json& input : component["inputs"])
        if (input["name"] == "child")
            return input.value("outputs", std::vector<int64_t>{});
    return {};
}
// The project folder of a graph (and a timeline) in the temporary asset folder, with the layout and the shared
// assets beside it.
fs::path writeProject(const ScopedTempDir& dir, const std::string& name, const char* graph, const char* sequencer)
{
    const fs::path project = dir.path / "assets/projects" / name;
    fs::create_directories(project);
    writeTextFile(project / "graph.json", graph);
    if (sequencer)
        writeTextFile(project / "sequencer.json", sequencer);
    writeTextFile(dir.path / "imgui.ini", kLayout);
    for (const char* shared : {"shaders", "fonts"})
        fs::create_directory_symlink(fs::path(QV_ASSET_DIR) / shared, dir.path / "assets" / shared);
    return project;
}

// The canvas is up once the first node's title bar is drawn where the layout puts it.
bool canvasDrawn(const WindowedRun& editor)
{
    bool drawn = false;
    for (int64_t i = 0; i < kSlowRunLimit / std::chrono::milliseconds(100) && !drawn; ++i)
    {
        drawn = pixel(editor.xvfb.display, kOriginX + 150, kOriginY + 112) !=
                pixel(editor.xvfb.display, kOriginX + 1200, kOriginY + 900);
        if (!drawn)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // The first frames build programs and pipelines and can outlast the holds that follow.
    if (drawn)
        std::this_thread::sleep_for(std::chrono::seconds(2));
    return drawn;
}
} // namespace

TEST(NodeEditorE2E, EditsMadeWithTheMouseAreSavedAndTheDeletedComponentsKeysAreGone)
{
    ScopedTempDir dir;
    const fs::path project = writeProject(dir, "edits", kGraph, kSequencer);
    WindowedRun editor("-ui -project edits -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(canvasDrawn(editor));

    // Each press, move and release is held for several frames, also when a loaded machine draws one a second.
    const std::string hold = " sleep 1 ";
    auto run = [&](const std::string& steps) { editor.xvfb.run("xdotool " + steps + " sleep 1"); };
    // Drag "mover" down by 150 by its title bar.
    run("mousemove " + at(150, 115) + hold + "mousedown 1" + hold + "mousemove " + at(150, 180) + hold + "mousemove " +
        at(150, 265) + hold + "mouseup 1");
    // Link its output (node width 116, second pin row) to the input of "parent" (first pin row).
    run("mousemove " + at(216, 309) + hold + "mousedown 1" + hold + "mousemove " + at(400, 250) + hold + "mousemove " +
        at(500, 145) + hold + "mouseup 1");
    // Ctrl-drag the link from "loose" to "parent" off onto empty canvas.
    run("mousemove " + linkMiddle(216, 509, 500, 145) + hold + "keydown ctrl" + hold + "mousedown 1" + hold +
        "mousemove " + at(800, 600) + hold + "mousemove " + at(900, 650) + hold + "mouseup 1" + hold + "keyup ctrl");
    // Select "keyed" and press "Delete" in the toolbar.
    run("mousemove " + at(550, 415) + hold + "mousedown 1" + hold + "mouseup 1" + hold + "mousemove " +
        toolbarButton("Delete") + hold + "mousedown 1" + hold + "mouseup 1");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const json graph = parsed(project / "graph.json");
    std::map<std::string, json> byName;
    std::map<int64_t, std::string> outputOwner;
    for (const json& component : graph["components"])
    {
        byName[component["name"]] = component;
        for (const json& output : component["outputs"])
            outputOwner[output["id"].get<int64_t>()] = component["name"];
    }
    ASSERT_EQ(byName.size(), 3u);
    struct Expected
    {
        const char* name;
        uint64_t uuid;
        double x, y;
        std::vector<std::string> children;
    };
    const Expected expected[] = {
        {"mover", 9001, 100, 250, {}},
        {"parent", 9002, 500, 100, {"mover"}},
        {"loose", 9003, 100, 450, {}},
    };
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.name);
        ASSERT_TRUE(byName.count(e.name));
        const json& component = byName[e.name];
        EXPECT_EQ(component["uuid"].get<uint64_t>(), e.uuid);
        EXPECT_EQ(component["visual"]["position"]["x"].get<double>(), e.x);
        EXPECT_EQ(component["visual"]["position"]["y"].get<double>(), e.y);
        std::vector<std::string> children;
        for (int64_t id : childConnections(component))
            children.push_back(outputOwner[id]);
        EXPECT_EQ(children, e.children);
    }

    const json sequencer = parsed(project / "sequencer.json");
    std::set<uint64_t> keyedUuids;
    for (const json& component : sequencer["components"])
    {
        keyedUuids.insert(component["uuid"].get<uint64_t>());
        for (const json& cvar : component.value("cvars", json::array()))
            keyedUuids.insert(cvar["uuid"].get<uint64_t>());
    }
    EXPECT_FALSE(keyedUuids.count(9004));
    EXPECT_FALSE(keyedUuids.count(9005));
}

// Two geometry nodes, "subdivide" feeding "normals"; the link from "normals" back to "subdivide" is made with the
// mouse. The loop it closes is named in one line and not followed, and the exit saves keep both links.
TEST(NodeEditorE2E, ALinkThatClosesALoopIsNamedOnceAndSavedAtClose)
{
    const char* graphText = R"({"components": [
 {"id": 1, "type": "GeometryRebuildNormals", "name": "normals", "uuid": 9101, "outputs": [{"id": 2}],
  "inputs": [{"name": "obj", "outputs": [4]}], "visual": {"position": {"x": 100.0, "y": 100.0}}},
 {"id": 3, "type": "GeometrySubdivide", "name": "subdivide", "uuid": 9102, "outputs": [{"id": 4}],
  "inputs": [{"name": "obj"}], "visual": {"position": {"x": 600.0, "y": 100.0}}}]})";
    ScopedTempDir dir;
    const fs::path project = writeProject(dir, "loop", graphText, nullptr);
    WindowedRun editor("-ui -project loop -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(canvasDrawn(editor));

    const std::string hold = " sleep 1 ";
    // From the output of "normals" (second pin row) to the input of "subdivide" (first pin row).
    editor.xvfb.run("xdotool mousemove " + at(265, 159) + hold + "mousedown 1" + hold + "mousemove " + at(400, 200) +
                    hold + "mousemove " + at(600, 145) + hold + "mouseup 1 sleep 3");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const json graph = parsed(project / "graph.json");
    std::map<std::string, std::vector<int64_t>> linked; // each node's "obj" input
    std::map<std::string, int64_t> output;
    for (const json& component : graph["components"])
    {
        output[component["name"]] = component["outputs"][0]["id"].get<int64_t>();
        for (const json& input : component["inputs"])
            if (input["name"] == "obj")
                linked[component["name"]] = input.value("outputs", std::vector<int64_t>{});
    }
    EXPECT_EQ(linked["normals"], std::vector<int64_t>{output["subdivide"]}) << graph.dump(1);
    EXPECT_EQ(linked["subdivide"], std::vector<int64_t>{output["normals"]}) << graph.dump(1);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    size_t lines = 0;
    for (size_t found = log.find("form a cycle"); found != std::string::npos;
         found = log.find("form a cycle", found + 1))
        ++lines;
    EXPECT_EQ(lines, 1u) << log;
    EXPECT_NE(log.find("form a cycle (<subdivide>, <normals>) in <projects/loop/graph.json>"), std::string::npos)
        << log;
}
