#include "geometry_nodes_e2e_support.h"

using namespace geometry_e2e;

namespace
{
// The node editor on the left; the Renderer above the node configuration editor on the right.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=900,1080\nCollapsed=0\n"
                      "[Window][Renderer]\nPos=900,0\nSize=1020,540\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nPos=900,540\nSize=1020,540\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                      "[Window][GPUQueries]\nCollapsed=1\n[Window][Shader Editor]\nCollapsed=1\n";
constexpr int kMirrorX = 200, kMirrorY = 700;
// Below the mirror node's parameter rows: the lines of its geometry statistics.
constexpr int kStatisticsX = 930, kStatisticsY = 730, kStatisticsW = 400, kStatisticsH = 150;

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
    writeProject(dir.path / "assets", {{"Mirror", kMirrorX, kMirrorY}});
    writeTextFile(dir.path / "imgui.ini", kLayout);

    WindowedRun editor("-ui -project shaped -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
    EditorUser::pause(5000);
    EXPECT_EQ(textPixels(statistics(display)), 0u) << "text where nothing is selected";
    const auto axesBefore = gizmoAxisPixels(view(display));
    keepScreen(editor.xvfb, "geometry_nodes_none");

    EditorUser(editor).click(kOriginX + kMirrorX + 30, kOriginY + kMirrorY + 8);
    EXPECT_GE(waitForCount(display, statistics, textPixels, 300), 300u) << "no geometry statistics";
    expectGizmo(display, axesBefore, "the plane");
    keepScreen(editor.xvfb, "geometry_nodes_mirror");

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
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
    ASSERT_TRUE(waitForMenuBar(display, kSlowRunLimit));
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
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
}
