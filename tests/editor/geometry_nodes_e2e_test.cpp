#include "editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace
{
using json = nlohmann::json;
namespace fs = std::filesystem;

// The node editor on the left; the Renderer above the node configuration editor on the right.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=900,1080\nCollapsed=0\n"
                      "[Window][Renderer]\nPos=900,0\nSize=1020,540\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nPos=900,540\nSize=1020,540\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                      "[Window][GPUQueries]\nCollapsed=1\n[Window][Shader Editor]\nCollapsed=1\n";
constexpr int kOriginX = 8, kOriginY = 50;
constexpr int kMirrorX = 200, kMirrorY = 700;
constexpr int kViewX = 910, kViewY = 60, kViewW = 1000, kViewH = 470;
// Below the mirror node's parameter rows: the lines of its geometry statistics.
constexpr int kStatisticsX = 930, kStatisticsY = 730, kStatisticsW = 400, kStatisticsH = 150;

// The bundled "sculpt" without timeline keys (the camera and the plane stand still), its mirror node where a click
// on the node canvas selects it.
void writeProject(const fs::path& assets)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/sculpt";
    const fs::path project = assets / "projects/shaped";
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    bool placed = false;
    for (json& component : graph["components"])
        if (component["type"] == "GeometryMirror")
        {
            component["visual"]["position"] = {{"x", kMirrorX}, {"y", kMirrorY}};
            placed = true;
        }
    ASSERT_TRUE(placed);
    writeTextFile(project / "graph.json", graph.dump(2));
    json timeline = json::parse(readTextFile(bundled / "sequencer.json"));
    timeline["components"] = json::array();
    timeline["projects"] = json::parse(R"([{"name": "shaped", "ranges": [{"frame_end": 1200, "frame_start": 0}]}])");
    writeTextFile(project / "sequencer.json", timeline.dump(2));
    for (const char* file : {"resources.json", "variables.json"})
        fs::copy_file(bundled / file, project / file);
    for (const char* folder : {"envmaps", "internal"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, assets / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
}

std::vector<unsigned long> view(const std::string& display) { return capture(display, kViewX, kViewY, kViewW, kViewH); }
std::vector<unsigned long> statistics(const std::string& display)
{
    return capture(display, kStatisticsX, kStatisticsY, kStatisticsW, kStatisticsH);
}
size_t textPixels(const std::vector<unsigned long>& pixels)
{
    return size_t(std::count(pixels.begin(), pixels.end(), 0xffffffUL));
}
} // namespace

// Selecting the mirror node shows its geometry statistics under its parameters and the gizmo of its plane.
TEST(GeometryNodesE2E, MirrorShowsItsStatisticsAndThePlaneGizmo)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/shaped");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets");
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, std::chrono::seconds(120)));
    EditorUser::pause(5000);
    EXPECT_EQ(textPixels(statistics(display)), 0u) << "text where nothing is selected";
    const size_t axesBefore = axisColoured(view(display));
    keepScreen(editor.xvfb, "geometry_nodes_none");

    EditorUser(editor).click(kOriginX + kMirrorX + 30, kOriginY + kMirrorY + 8);
    EXPECT_GE(waitForCount(display, statistics, textPixels, 300), 300u) << "no geometry statistics";
    const auto axes = [](const std::vector<unsigned long>& pixels) { return axisColoured(pixels); };
    EXPECT_GE(waitForCount(display, view, axes, axesBefore + 60), axesBefore + 60) << "no gizmo for the plane";
    keepScreen(editor.xvfb, "geometry_nodes_mirror");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
}
