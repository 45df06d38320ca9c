#include "display_support.h"
#include "editor_e2e_support.h"
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <functional>
#include <map>
#include <set>
#include <thread>

namespace
{
using json = nlohmann::json;
using Clock = std::chrono::steady_clock;

// A group holding a null: two linked nodes and no scene player, so that frames stay cheap. With the editor's
// window tiles at 1920 x 1080 the nodes sit at the left of the node editor's canvas, in the middle band.
const char* const kGraph = R"({"components": [
  {"id": 1, "inputs": [{"name": "child", "outputs": [6]}], "name": "root", "outputs": [{"id": 3}],
   "type": "SceneGroup", "uuid": 5000, "visual": {"position": {"x": 40.0, "y": 40.0}}},
  {"id": 4, "inputs": [{"name": "child"}], "name": "pivot", "outputs": [{"id": 6}],
   "type": "Null", "uuid": 5001, "visual": {"position": {"x": 40.0, "y": 160.0}}}]})";

// The colour of one screen pixel, or -1 when it cannot be read.
long pixelAt(const std::string& display, int x, int y)
{
    Display* server = XOpenDisplay(display.c_str());
    if (!server)
        return -1;
    long colour = -1;
    if (XImage* image = XGetImage(server, DefaultRootWindow(server), x, y, 1, 1, AllPlanes, ZPixmap))
    {
        colour = long(XGetPixel(image, 0, 0) & 0xffffff);
        XDestroyImage(image);
    }
    XCloseDisplay(server);
    return colour;
}

bool waitForPixel(const std::string& display, int x, int y, const std::function<bool(long)>& wanted,
                  std::chrono::seconds limit)
{
    for (const auto end = Clock::now() + limit; Clock::now() < end;)
    {
        if (wanted(pixelAt(display, x, y)))
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
}
} // namespace

TEST(EditorShellRun, KeysToolboxSnippetsAndPauseReachTheSavedFiles)
{
    ScopedTempDir dir;
    const std::filesystem::path project = dir.path / "assets/projects/shell";
    writeTextFile(project / "graph.json", kGraph);
    linkAssets(dir.path / "assets");
    const auto start = Clock::now();
    WindowedRun editor("-ui -project shell -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // Frames run once the main menu bar is drawn: until then the window is black.
    ASSERT_TRUE(waitForPixel(
        editor.xvfb.display, 400, 8, [](long c) { return c > 0; }, kSlowRunLimit));
    EditorUser ui(editor);
    editor.xvfb.run("xdotool mousemove 640 300");
    // Space repeats while held: it must reach exactly one frame. It is held from before a frame until that
    // frame has been drawn (the header under the mouse lights up) and released at once, which a frame shorter
    // than the repeat delay sees only once more, as held but not repeated. So it waits for such frames first.
    const std::string& display = editor.xvfb.display;
    const long header = pixelAt(display, 189, 544);
    auto hoverLatency = [&]
    {
        editor.xvfb.run("xdotool mousemove 960 300");
        waitForPixel(
            display, 189, 544, [&](long c) { return c == header; }, std::chrono::seconds(30));
        const auto moved = Clock::now();
        editor.xvfb.run("xdotool mousemove 189 544");
        waitForPixel(
            display, 189, 544, [&](long c) { return c != header; }, std::chrono::seconds(30));
        return std::chrono::duration<double>(Clock::now() - moved).count();
    };
    for (int attempt = 0; attempt < 30 && hoverLatency() > 0.2; ++attempt)
        std::this_thread::sleep_for(std::chrono::seconds(1));
    editor.xvfb.run("xdotool mousemove 960 300");
    ASSERT_TRUE(waitForPixel(
        display, 189, 544, [&](long c) { return c == header; }, std::chrono::seconds(30)));
    editor.xvfb.run("xdotool keydown space mousemove 189 544");
    EXPECT_TRUE(waitForPixel(
        display, 189, 544, [&](long c) { return c != header; }, std::chrono::seconds(60)));
    editor.xvfb.run("xdotool keyup space mousemove 960 300");
    const double pausedAt = std::chrono::duration<double>(Clock::now() - start).count();

    ui.key("ctrl+l");
    ui.key("ctrl+g");
    ui.click(76, 55); // the toolbox's first button

    ui.drag(313, 574, 498, 804); // a box around both nodes, below the tool bar's two lines
    ui.click(998, 521);          // "Save As Snippet" in the node editor's toolbar
    ui.click(1020, 553);         // "Misc"
    ui.click(910, 537);          // the description field of the centred modal
    editor.xvfb.run("xdotool type --delay 150 pair");
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    ui.click(890, 561); // "Save"
    ui.click(26, 590);  // the snippet, below the "Misc" header of the Snippet Manager
    ui.click(26, 522);  // the Snippet Manager's "Save"
    const std::filesystem::path snippetFile = dir.path / "assets/projects/global/snippets.json";
    for (const auto end = Clock::now() + kSlowRunLimit; !std::filesystem::exists(snippetFile) && Clock::now() < end;)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const double closedAt = std::chrono::duration<double>(Clock::now() - start).count();
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const json state = json::parse(readTextFile(project / "ui_state.json"));
    const json snippets = json::parse(readTextFile(snippetFile));
    ASSERT_EQ(snippets["snippets"].size(), 1u);
    EXPECT_EQ(snippets["snippets"][0]["category"], 1);
    EXPECT_EQ(snippets["snippets"][0]["description"], "pair");
    EXPECT_EQ(json::parse(snippets["snippets"][0]["json"].get<std::string>())["components"].size(), 2u);

    // The originals, the toolbox's component and the snippet's linked copy with uuids of its own.
    const json graph = json::parse(readTextFile(project / "graph.json"));
    ASSERT_EQ(graph["components"].size(), 5u) << graph.dump(2);
    std::map<std::string, int> types;
    std::set<uint64_t> uuids;
    for (const json& component : graph["components"])
    {
        types[component["type"]]++;
        uuids.insert(component["uuid"].get<uint64_t>());
    }
    EXPECT_EQ(types["Null"], 2);
    EXPECT_EQ(types["SceneGroup"], 2);
    EXPECT_EQ(types.size(), 3u) << "one component of the toolbox's first type";
    EXPECT_EQ(uuids.size(), 5u);
    for (const json& group : graph["components"])
    {
        if (group["type"] != "SceneGroup")
            continue;
        const int64_t linked = group["inputs"][0]["outputs"][0].get<int64_t>();
        const auto pivot = std::find_if(graph["components"].begin(), graph["components"].end(),
                                        [&](const json& c) { return c["outputs"][0]["id"] == linked; });
        ASSERT_NE(pivot, graph["components"].end()) << group["name"] << " is linked to a component of the graph";
        EXPECT_EQ((*pivot)["type"], "Null");
        EXPECT_EQ(int64_t((*pivot)["id"]) > 5, int64_t(group["id"]) > 5) << "each group is linked to its own pivot";
    }

    EXPECT_EQ(state["windows"]["logger"], false);
    EXPECT_EQ(state["windows"]["gpu_queries"], false);

    // The clock stopped at the Space press, long before the run ended.
    const json sequencer = json::parse(readTextFile(project / "sequencer.json"));
    const double frame = sequencer["global"]["frame_current"].get<double>();
    EXPECT_LT(frame, pausedAt * 100.0) << "paused " << pausedAt << " s after start, closed after " << closedAt;
    EXPECT_GT(closedAt - pausedAt, 5.0);
}
