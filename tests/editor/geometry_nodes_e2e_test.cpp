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

// The nodes the tests click, by name, and where they are put on the node canvas.
struct Placement
{
    const char* name;
    int x, y;
};

// The bundled "sculpt" without timeline keys (the camera and the plane stand still), the nodes a test clicks where a
// click on the node canvas selects them.
void writeProject(const fs::path& assets, std::initializer_list<Placement> placements)
{
    const fs::path bundled = fs::path(QV_ASSET_DIR) / "projects/sculpt";
    const fs::path project = assets / "projects/shaped";
    json graph = json::parse(readTextFile(bundled / "graph.json"));
    size_t placed = 0;
    for (json& component : graph["components"])
        for (const Placement& placement : placements)
            if (component["name"] == placement.name)
            {
                component["visual"]["position"] = {{"x", placement.x}, {"y", placement.y}};
                ++placed;
            }
    ASSERT_EQ(placed, placements.size());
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

// The Renderer shows a gizmo's red and green axes where it showed `before` of them.
void expectGizmo(const std::string& display, std::pair<size_t, size_t> before, const char* of)
{
    const auto axes = waitForGizmoAxes(display, kViewX, kViewY, kViewW, kViewH, 30, before);
    EXPECT_GE(axes.first, before.first + 30) << "no red axis of the gizmo of " << of;
    EXPECT_GE(axes.second, before.second + 30) << "no green axis of the gizmo of " << of;
}
} // namespace

// Selecting the mirror node shows its geometry statistics under its parameters and the gizmo of its plane.
TEST(GeometryNodesE2E, MirrorShowsItsStatisticsAndThePlaneGizmo)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/shaped");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets", {{"Mirror", kMirrorX, kMirrorY}});
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, std::chrono::seconds(120)));
    EditorUser::pause(5000);
    EXPECT_EQ(textPixels(statistics(display)), 0u) << "text where nothing is selected";
    const auto axesBefore = gizmoAxisPixels(view(display));
    keepScreen(editor.xvfb, "geometry_nodes_none");

    EditorUser(editor).click(kOriginX + kMirrorX + 30, kOriginY + kMirrorY + 8);
    EXPECT_GE(waitForCount(display, statistics, textPixels, 300), 300u) << "no geometry statistics";
    expectGizmo(display, axesBefore, "the plane");
    keepScreen(editor.xvfb, "geometry_nodes_mirror");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
}

namespace
{
constexpr int kCopyDeformX = 200, kCopyDeformY = 560, kInstantiateX = 200, kInstantiateY = 700;
// Below the instantiate node's four parameter rows.
constexpr int kInstantiateTextY = 690;
} // namespace

// Selecting the copy/deform node shows its gizmo in the Renderer; selecting the instantiate node then shows its
// geometry statistics under its parameters.
TEST(GeometryNodesE2E, CopyDeformShowsItsGizmoAndInstantiateItsStatistics)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/shaped");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets",
                 {{"Copy Deform", kCopyDeformX, kCopyDeformY}, {"Instantiate", kInstantiateX, kInstantiateY}});
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, std::chrono::seconds(120)));
    EditorUser::pause(5000);
    EditorUser user(editor);
    const auto text = [](const std::string& on)
    { return capture(on, kStatisticsX, kInstantiateTextY, kStatisticsW, kStatisticsH); };
    EXPECT_EQ(textPixels(text(display)), 0u) << "text where nothing is selected";
    const auto axesBefore = gizmoAxisPixels(view(display));

    // The first press after start may only give the window the focus; a second one keeps the node selected.
    user.click(kOriginX + kCopyDeformX + 30, kOriginY + kCopyDeformY + 8);
    user.click(kOriginX + kCopyDeformX + 30, kOriginY + kCopyDeformY + 8);
    expectGizmo(display, axesBefore, "the copy/deform node");
    keepScreen(editor.xvfb, "geometry_nodes_copy_deform");

    user.click(kOriginX + kInstantiateX + 30, kOriginY + kInstantiateY + 8);
    EXPECT_GE(waitForCount(display, text, textPixels, 300), 300u) << "no geometry statistics";
    keepScreen(editor.xvfb, "geometry_nodes_instantiate");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
}

namespace
{
// The node editor above the Shader Editor on the left; the Renderer above the node configuration editor on the right.
const char* kEditingLayout = "[Window][Simple node editor]\nPos=0,0\nSize=900,540\nCollapsed=0\n"
                             "[Window][Shader Editor]\nPos=0,540\nSize=900,540\nCollapsed=0\n"
                             "[Window][Renderer]\nPos=900,0\nSize=1020,540\nCollapsed=0\n"
                             "[Window][Node Configuration Editor]\nPos=900,540\nSize=1020,540\nCollapsed=0\n"
                             "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                             "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                             "[Window][Snippet Manager]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                             "[Window][GPUQueries]\nCollapsed=1\n";
constexpr int kNoiseX = 330, kNoiseY = 280, kRippleX = 330, kRippleY = 400;
// The sky just above the rippled sphere, where its top rises to once lifted.
constexpr int kAboveX = 1500, kAboveY = 110, kAboveW = 100, kAboveH = 60;

// Pixels whose colour moved by more than a small amount from the picture before: the pale sky against the pale
// sphere differs by some 20 a channel.
size_t changedPixels(const std::vector<unsigned long>& before, const std::vector<unsigned long>& after)
{
    size_t changed = 0;
    for (size_t i = 0; i < std::min(before.size(), after.size()); ++i)
        for (int shift : {0, 8, 16})
            if (std::abs(int((before[i] >> shift) & 255) - int((after[i] >> shift) & 255)) > 12)
            {
                ++changed;
                break;
            }
    return changed;
}
} // namespace

// Selecting the noise modifier shows its box gizmo. The custom modifier's "program", edited in the Shader Editor
// through "-> Editor", moves its sphere once the text is written back and both countdowns have run, and the text
// reaches the saved graph.
TEST(GeometryNodesE2E, ACustomModifierEditedInTheShaderEditorMovesItsMesh)
{
    ScopedTempDir dir;
    fs::create_directories(dir.path / "assets/projects/shaped");
    linkAssets(dir.path / "assets");
    writeProject(dir.path / "assets", {{"Noise", kNoiseX, kNoiseY}, {"Ripple", kRippleX, kRippleY}});
    writeTextFile(dir.path / "imgui.ini", kEditingLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, std::chrono::seconds(120)));
    // The renderers' programs with factor chains are built some fifty frames in: a frame that long merges two
    // presses into one drag, so the clicks wait until it has passed.
    EditorUser::pause(30000);
    EditorUser user(editor);
    const auto axesBefore = gizmoAxisPixels(view(display));

    // The first press after start may only give the window the focus; a second one keeps the node selected.
    user.click(kOriginX + kNoiseX + 30, kOriginY + kNoiseY + 8);
    user.click(kOriginX + kNoiseX + 30, kOriginY + kNoiseY + 8);
    expectGizmo(display, axesBefore, "the noise");
    keepScreen(editor.xvfb, "vertex_modifier_noise_gizmo");

    user.click(kOriginX + kRippleX + 30, kOriginY + kRippleY + 8);
    // "-> Editor" of "program": the first press may only give the configuration editor the focus, a second one
    // loads the same text again.
    user.click(1073, 715);
    user.click(1073, 715);
    user.click(400, 650); // into the Shader Editor's text
    const auto above = [&display] { return capture(display, kAboveX, kAboveY, kAboveW, kAboveH); };
    const std::vector<unsigned long> before = above();
    user.key("ctrl+End");
    user.type("vtx_input.pos.y += 0.8;");
    // The text is written back after fifty frames, published fifty evaluations later and built after fifty more.
    size_t changed = 0;
    for (int second = 0; second < 300 && changed < 2000; second += 2)
    {
        EditorUser::pause(2000);
        changed = changedPixels(before, above());
    }
    EXPECT_GE(changed, 2000u) << "the sphere did not rise";
    keepScreen(editor.xvfb, "vertex_modifier_custom_moved");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
    const json graph = json::parse(readTextFile(dir.path / "assets/projects/shaped/graph.json"));
    bool saved = false;
    for (const json& component : graph["components"])
        if (component["name"] == "Ripple")
            for (const json& cvar : component["variables"]["variables"])
                if (cvar["name"] == "program")
                    saved =
                        cvar["value"]["text"].get<std::string>().find("vtx_input.pos.y += 0.8;") != std::string::npos;
    EXPECT_TRUE(saved) << "the edited program is not in the saved graph";
}
