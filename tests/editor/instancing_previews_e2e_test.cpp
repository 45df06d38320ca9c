#include "editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <set>

namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// The node editor on the left, the Renderer on the right, everything else folded.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=900,1080\nCollapsed=0\n"
                      "[Window][Renderer]\nPos=900,0\nSize=1020,1080\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nCollapsed=1\n[Window][Deferred]\nCollapsed=1\n"
                      "[Window][ResourcesPanel]\nCollapsed=1\n[Window][Event log]\nCollapsed=1\n"
                      "[Window][Graph Node Toolbox]\nCollapsed=1\n[Window][Snippet Manager]\nCollapsed=1\n"
                      "[Window][Sequencer]\nCollapsed=1\n[Window][GPUQueries]\nCollapsed=1\n"
                      "[Window][Shader Editor]\nCollapsed=1\n";
// Where the node canvas draws its origin, below the tool bar's two lines at this width, and where the two nodes
// are put on it.
constexpr int kOriginX = 8, kOriginY = 73;
constexpr int kPictureX = 600, kPictureY = 250, kScatterX = 600, kScatterY = 550;
// The Renderer's picture, and its part right of the needle swarm, whose dense edges flicker from frame to frame.
constexpr int kViewX = 910, kViewY = 60, kViewW = 1000, kViewH = 1000;
constexpr int kPlainX = 1100, kPlainW = 810;

// The bundled "crowd" with its lit ground, the picture wall and the needle swarm only (frames stay cheap) and
// without timeline keys (the camera stands still). The wall is thinned out to 4 x 3 cubes and brought into the
// middle of the view, so that the outline of its rectangle runs over plain ground. The image instancing and the
// Randomizer nodes sit where clicks on the node canvas select them.
void setCvar(json& component, const char* name, const json& value)
{
    for (json& cvar : component["variables"]["variables"])
        if (cvar["name"] == name)
            cvar["value"] = value;
}

void writeProject(const fs::path& assets)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/crowd";
    const fs::path project = assets / "projects/picked";
    const std::set<std::string> kept = {"Sceneplayer", "Camera", "Spot",    "Sun",           "Scene",
                                        "Ground",      "Output", "Picture", "Picture Cubes", "Scatter",
                                        "Gaze",        "Glow",   "Tint",    "Swarm",         "Swarm Needles"};
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    json components = json::array();
    for (json& component : graph["components"])
    {
        const std::string name = component["name"];
        if (!kept.contains(name))
            continue;
        // The view the picture's screen rectangle below was taken in, whatever framing the sample's camera has.
        if (name == "Camera")
            setCvar(component, "Position", {{"x", -14.0}, {"y", 9.0}, {"z", -22.0}});
        if (name == "Picture")
        {
            component["visual"]["position"] = {{"x", kPictureX}, {"y", kPictureY}};
            setCvar(component, "Replicas", {{"x", 4.0}, {"y", 3.0}});
        }
        if (name == "Picture Cubes")
        {
            setCvar(component, "position", {{"x", 0.0}, {"y", 4.0}, {"z", 0.0}});
            setCvar(component, "scale", {{"x", 0.6}, {"y", 0.6}, {"z", 0.6}});
        }
        if (name == "Scatter")
            component["visual"]["position"] = {{"x", kScatterX}, {"y", kScatterY}};
        components.push_back(component);
    }
    graph["components"] = components;
    writeTextFile(project / "graph.json", graph.dump(2));
    json timeline = json::parse(readTextFile(bundled / "sequencer.json"));
    timeline["components"] = json::array();
    timeline["projects"] = json::parse(R"([{"name": "picked", "ranges": [{"frame_end": 1200, "frame_start": 0}]}])");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    for (const char* file : {"resources.json", "variables.json"})
        fs::copy_file(bundled / file, project / file);
    for (const char* folder : {"envmaps", "internal", "tessil_images"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

// A press held over several slow frames of a lit scene on a CPU device.
void click(WindowedRun& run, int x, int y)
{
    run.xvfb.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y));
    EditorUser::pause(1500);
    run.xvfb.run("xdotool mousedown 1");
    EditorUser::pause(1500);
    run.xvfb.run("xdotool mouseup 1");
    EditorUser::pause(1500);
}

std::vector<unsigned long> view(const std::string& display) { return capture(display, kViewX, kViewY, kViewW, kViewH); }
std::vector<unsigned long> plain(const std::string& display)
{
    return capture(display, kPlainX, kViewY, kPlainW, kViewH);
}

// Pixels that the second picture shows brighter than the first: the overlay draws a selected component's
// preview box in white lines.
size_t brightened(const std::vector<unsigned long>& before, const std::vector<unsigned long>& after)
{
    auto sum = [](unsigned long p) { return int(p >> 16 & 255) + int(p >> 8 & 255) + int(p & 255); };
    size_t count = 0;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i)
        count += sum(after[i]) - sum(before[i]) >= 60;
    return count;
}

} // namespace

// Selecting the image instancing node outlines its picture's rectangle in the Renderer (its preview box, drawn by
// the wireframe overlay in the plane of the picture); selecting the Randomizer shows its gizmo.
TEST(InstancingPreviewsE2E, ImagePreviewBoxAndRandomizerGizmoFollowTheSelection)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/picked");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets");
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project picked -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    // Nothing selected: the picture settles (textures loaded, the image accumulated), then stands still but for
    // what changes by itself from frame to frame.
    std::vector<unsigned long> none = plain(display);
    size_t noise = 0;
    for (int i = 0; i < 30; ++i)
    {
        EditorUser::pause(2000);
        std::vector<unsigned long> later = plain(display);
        noise = std::max(brightened(none, later), brightened(later, none));
        none = std::move(later);
        if (noise < 100)
            break;
    }
    ASSERT_LT(noise, 100u) << "the picture does not settle";
    keepScreen(editor.xvfb, "instancing_previews_none");
    EXPECT_LT(axisColoured(view(display)), 10u) << "axis colours with no gizmo shown";

    click(editor, kOriginX + kPictureX + 40, kOriginY + kPictureY + 10);
    const auto outlined = [&](const std::vector<unsigned long>& now) { return brightened(none, now); };
    EXPECT_GE(waitForCount(display, plain, outlined, noise + 300), noise + 300) << "no preview box around the picture";
    keepScreen(editor.xvfb, "instancing_previews_picture");
    EXPECT_LT(axisColoured(view(display)), 10u) << "a gizmo for the image instancing node, which has no transform";

    click(editor, kOriginX + kScatterX + 40, kOriginY + kScatterY + 10);
    EXPECT_GE(waitForCount(display, view, axisColoured, 60), 60u) << "no gizmo for the Randomizer";
    keepScreen(editor.xvfb, "instancing_previews_randomizer");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
