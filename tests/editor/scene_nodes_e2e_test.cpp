/*
 * Runs the editor on a virtual X display against a temporary asset folder and judges it from
 * outside, by screen pixels and by the file it exports. The test writes the graph, the window
 * layout and the shared assets first, then starts the editor, polls the capture preview, and
 * clicks through to a saved material. The pixel helpers feed the conditions that the waiting and
 * clicking code repeats. Every probe and click uses fixed screen coordinates, so moving a window
 * in `kLayout` or a node in `kGraph` means adjusting them too.
 */
#include "app/windowed_run.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <thread>

namespace fs = std::filesystem;

namespace
{
// A torus seen by a shadow-map capture, and a material node.
const char* kGraph = R"({"components": [
 {"id": 1, "type": "Sceneplayer", "name": "Sceneplayer", "uuid": 9101,
  "outputs": [{"id": 2}, {"id": 3}, {"id": 4}, {"id": 5}, {"id": 6}], "inputs": [{"name": "fx", "outputs": [10, 13]}],
  "visual": {"position": {"x": 700.0, "y": 60.0}}},
 {"id": 7, "type": "SceneGroup", "name": "Scene", "uuid": 9102, "outputs": [{"id": 8}],
  "inputs": [{"name": "child", "outputs": [11, 16]}], "visual": {"position": {"x": 700.0, "y": 400.0}}},
 {"id": 9, "type": "Primitive", "name": "Torus", "uuid": 9103, "outputs": [{"id": 10}, {"id": 11}],
  "inputs": [{"name": "child"}], "visual": {"position": {"x": 40.0, "y": 60.0}},
  "variables": {"branch_name": "Torus", "variables": [
   {"name": "radius 1", "type": 0, "value": {"v": 1.0}}, {"name": "radius 2", "type": 0, "value": {"v": 0.35}},
   {"name": "subdivisions 1", "type": 1, "value": {"v": 32}}, {"name": "subdivisions 2", "type": 1, "value": {"v": 16}},
   {"name": "rotation", "type": 5, "value": {"x": 90.0, "y": 0.0, "z": 0.0}},
   {"name": "position", "type": 5, "value": {"x": 0.0, "y": 1.0, "z": 0.0}}]}},
 {"id": 12, "type": "ShadowmapCapture", "name": "Capture", "uuid": 9104,
  "outputs": [{"id": 13}, {"id": 14}, {"id": 15}, {"id": 16}], "inputs": [{"name": "child"}],
  "visual": {"position": {"x": 40.0, "y": 400.0}},
  "variables": {"branch_name": "Capture", "variables": [
   {"name": "resolution", "type": 1, "value": {"v": 128}}, {"name": "fov", "type": 0, "value": {"v": 40.0}},
   {"name": "far", "type": 0, "value": {"v": 50.0}},
   {"name": "position", "type": 5, "value": {"x": 0.0, "y": 1.0, "z": -6.0}}]}},
 {"id": 17, "type": "Material", "name": "Gold", "uuid": 9105, "outputs": [{"id": 18}],
  "visual": {"position": {"x": 400.0, "y": 700.0}}}]})";

// The node editor on the left, the Node Configuration Editor on the right, the other windows folded.
const char* kLayout = "[Window][Simple node editor]\nPos=0,0\nSize=1200,1080\nCollapsed=0\n"
                      "[Window][Node Configuration Editor]\nPos=1200,0\nSize=720,1080\nCollapsed=0\n"
                      "[Window][Deferred]\nCollapsed=1\n[Window][ResourcesPanel]\nCollapsed=1\n"
                      "[Window][Event log]\nCollapsed=1\n[Window][Graph Node Toolbox]\nCollapsed=1\n"
                      "[Window][Snippet Manager]\nCollapsed=1\n[Window][Sequencer]\nCollapsed=1\n"
                      "[Window][Renderer]\nPos=1400,1040\nCollapsed=1\n";

struct Rgb
{
    int r = 0, g = 0, b = 0;
};

// Reads the root window, so the result is whatever is visible at that point of the screen. A
// display that does not open, or an image that is not returned, gives black, which callers cannot
// tell from a black pixel.
Rgb pixel(const std::string& display, int x, int y)
{
    Display* x11 = XOpenDisplay(display.c_str());
    if (!x11)
        return {};
    // The point must lie on the screen: Xlib answers a rectangle outside it with a BadMatch error,
    // whose default handler ends the process.
    XImage* image = XGetImage(x11, DefaultRootWindow(x11), x, y, 1, 1, AllPlanes, ZPixmap);
    const unsigned long value = image ? XGetPixel(image, 0, 0) : 0;
    if (image)
        XDestroyImage(image);
    XCloseDisplay(x11);
    // Takes red from bits 16 to 23, green from 8 to 15 and blue from 0 to 7: 0xC86432 gives 200,
    // 100, 50.
    return {int((value >> 16) & 255), int((value >> 8) & 255), int(value & 255)};
}

int grey(const std::string& display, int x, int y)
{
    const Rgb c = pixel(display, x, y);
    return (c.r + c.g + c.b) / 3;
}

// The editor's buttons are blue on grey.
bool button(const std::string& display, int x, int y)
{
    // Any grey gives a difference of 0, and so does the black of a failed read, so neither counts
    // as a button.
    const Rgb c = pixel(display, x, y);
    return c.b - c.r > 50;
}

template <class Condition> bool waitFor(Condition condition, int tenths)
{
    for (int i = 0; i < tenths; ++i)
    {
        if (condition())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // One more check after the last sleep, so a condition met during it still counts; with
    // `tenths` at 0 this is the only check.
    return condition();
}
} // namespace

TEST(SceneNodesE2E, CaptureShowsTheSilhouetteAndAMaterialExportsThroughTheSaveDialog)
{
    ScopedTempDir dir;
    const fs::path assets = dir.path / "assets";
    fs::create_directories(assets / "projects/scene");
    writeTextFile(assets / "projects/scene/graph.json", kGraph);
    writeTextFile(dir.path / "imgui.ini", kLayout);
    // Copies, not links: shader includes must resolve inside the asset folder.
    for (const char* shared : {"shaders", "fonts", "internal"})
        fs::copy(fs::path(QV_ASSET_DIR) / shared, assets / shared, fs::copy_options::recursive);

    WindowedRun editor("-ui -project scene -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    const std::string& display = editor.xvfb.display;
    // The capture node's "smask" preview: the torus seen edge-on from the front is a ring around a hole.
    constexpr int kX = 87, kY = 591;
    bool ring = false;
    // The limit becomes a number of 100 ms sleeps; the pixel reads come on top, so the loop can
    // outlast `kSlowRunLimit`.
    for (int64_t i = 0; i < kSlowRunLimit / std::chrono::milliseconds(100) && !ring; ++i)
    {
        // Bright 13 pixels above and right of the centre, dark at the centre and 27 pixels right:
        // a preview that is all black or all white fails.
        ring = grey(display, kX, kY - 13) > 200 && grey(display, kX + 13, kY) > 200 && grey(display, kX, kY) < 100 &&
               grey(display, kX + 27, kY) < 100;
        if (!ring)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(ring) << "the capture's mask preview does not show the torus";

    // Select the material node by its title, press "Export to JSON", then "Save" in the dialog that proposes
    // Gold.mat.json in the asset folder. Each click is repeated until its effect shows: a slow frame may miss it.
    const fs::path exported = assets / "Gold.mat.json";
    auto click = [&](int x, int y, const std::function<bool()>& done)
    {
        // `done` is tested before each attempt, so a click that worked is not repeated on whatever
        // it opened.
        for (int attempt = 0; attempt < 4 && !done(); ++attempt)
        {
            editor.xvfb.run("xdotool mousemove " + std::to_string(x) + " " + std::to_string(y) +
                            " sleep 1.5 mousedown 1 sleep 1.5 mouseup 1");
            waitFor(done, 100);
        }
        return done();
    };
    // The blue pixel awaited here belongs to the configuration window, which starts at x = 1200,
    // and shows that the next click has a target.
    ASSERT_TRUE(click(440, 765, [&] { return button(display, 1310, 105); })) << "no configuration of the node";
    ASSERT_TRUE(click(1333, 105, [&] { return button(display, 760, 716); })) << "no save dialog";
    ASSERT_TRUE(click(704, 716, [&] { return fs::exists(exported); })) << "nothing exported";

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    // Waiting for the exit before reading means the export is no longer being written; its mere
    // existence ended the last click.
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
    ASSERT_TRUE(fs::exists(exported));
    const std::string text = readTextFile(exported);
    EXPECT_NE(text.find("\"branch_name\": \"Gold\""), std::string::npos);
    EXPECT_NE(text.find("\"name\": \"Override Shader\""), std::string::npos);
}
