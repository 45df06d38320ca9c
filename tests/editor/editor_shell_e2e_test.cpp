#include "app/windowed_run.h"
#include "display_support.h"
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <thread>

namespace
{
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A group holding a null: two linked nodes and no scene player, so that frames stay cheap.
const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [{"name": "child", "outputs": [6]}], "name": "root", "outputs": [{"id": 3}],
   "type": "SceneGroup", "uuid": 5000, "visual": {"position": {"x": 40.0, "y": 40.0}}},
  {"id": 4, "inputs": [{"name": "child"}], "name": "pivot", "outputs": [{"id": 6}],
   "type": "Null", "uuid": 5001, "visual": {"position": {"x": 40.0, "y": 160.0}}}]})";

// Frames run once the main menu bar is drawn: until then the window is black.
bool waitForMenuBar(const std::string& display, std::chrono::seconds limit)
{
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return false;
    bool drawn = false;
    for (const auto end = Clock::now() + limit; !drawn && Clock::now() < end;)
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
        if (XImage* image = XGetImage(x, DefaultRootWindow(x), 400, 8, 1, 1, AllPlanes, ZPixmap))
        {
            drawn = (XGetPixel(image, 0, 0) & 0xffffff) != 0;
            XDestroyImage(image);
        }
    }
    XCloseDisplay(x);
    return drawn;
}

class EditorShellRun
{
  public:
    explicit EditorShellRun(WindowedRun& run) : run(run) {}
    // Held long enough to span two frames of the editor.
    void key(const std::string& keys)
    {
        run.xvfb.run("xdotool keydown " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        run.xvfb.run("xdotool keyup " + keys);
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
    }
    WindowedRun& run;
};
} // namespace

TEST(EditorShellRun, KeysAndPauseReachTheSavedFiles)
{
    ScopedTempDir dir;
    const std::filesystem::path project = dir.path / "assets/projects/shell";
    writeTextFile(project / "graph.json", kGraph);
    const auto start = Clock::now();
    WindowedRun editor("-ui -project shell -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(waitForMenuBar(editor.xvfb.display, std::chrono::seconds(120)));
    EditorShellRun ui(editor);
    editor.xvfb.run("xdotool mousemove 960 540");
    ui.key("space");
    const double pausedAt = std::chrono::duration<double>(Clock::now() - start).count();

    ui.key("ctrl+l");
    ui.key("ctrl+g");
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const double closedAt = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);

    const json state = json::parse(readTextFile(project / "ui_state.json"));
    EXPECT_EQ(state["windows"]["logger"], false);
    EXPECT_EQ(state["windows"]["gpu_queries"], false);

    // The clock stopped at the Space press, long before the run ended.
    const json sequencer = json::parse(readTextFile(project / "sequencer.json"));
    const double frame = sequencer["global"]["frame_current"].get<double>();
    EXPECT_LT(frame, pausedAt * 100.0) << "paused " << pausedAt << " s after start, closed after " << closedAt;
    EXPECT_GT(closedAt - pausedAt, 5.0);
}
