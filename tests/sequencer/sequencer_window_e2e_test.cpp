#include "app/windowed_run.h"
#include "platform/sound_files.h"
#include "test_support.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <png.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using nlohmann::json;
namespace fs = std::filesystem;

namespace
{
// A project of one Null node whose position is keyed at two frames.
json graphOf(const std::string& node, uint64_t uuid)
{
    return json::parse(R"({"components": [{"id": 1, "name": ")" + node + R"(", "type": "Null", "uuid": )" +
                       std::to_string(uuid) + R"(, "outputs": [{"id": 2}], "variables": {"branch_name": ")" + node +
                       R"(", "variables": [{"name": "position", "type": 5, "uuid": )" + std::to_string(uuid + 1) +
                       R"(, "value": {"x": 0.0, "y": 0.0, "z": 0.0}}]}}]})");
}

json keyOf(int32_t frame, double value)
{
    return {{"frame", frame}, {"v0", value}, {"v1", 0.0}, {"v2", 0.0}, {"v3", 0.0}};
}

json rangeOf(int32_t start, int32_t end) { return {{"frame_start", start}, {"frame_end", end}}; }

// Both projects' entries, B with its single range.
json projectsOf(const json& rangesOfA)
{
    return json::array({json{{"name", "A"}, {"ranges", rangesOfA}},
                        json{{"name", "B"}, {"ranges", json::array({rangeOf(500, 900)})}}});
}

// The timeline as the program writes it: both projects' ranges and this project's keys. The loop keeps the
// current frame inside A's range, so that A stays the editor's project.
json sequencerOf(uint64_t uuid, const json& keys)
{
    json file;
    file["global"] = {{"audio_track_name", ""},
                      {"auto_keyframe_enabled", true},
                      {"export_time_to_global", false},
                      {"export_variables", false},
                      {"frame_current", 0},
                      {"frame_end", 1000},
                      {"frame_start", 0},
                      {"loop_enabled", true},
                      {"loop_end", 400},
                      {"loop_start", 0},
                      {"preview_selected_layer", false},
                      {"view_frame_range", 1.0},
                      {"view_frame_start", 0}};
    file["projects"] = projectsOf(json::array({rangeOf(0, 400)}));
    const json cvar = {{"uuid", uuid + 1}, {"active", true},     {"interpolated", true},
                       {"linear", false},  {"spherical", false}, {"keyframes", keys}};
    file["components"] = json::array({json{{"uuid", uuid}, {"cvars", json::array({cvar})}}});
    return file;
}

// The global project, the repository's shaders and fonts, and the Sequencer window where the clicks expect it.
void layOutEditor(const fs::path& dir)
{
    fs::create_directories(dir / "assets/projects/global");
    for (const char* folder : {"shaders", "fonts"})
        fs::copy(fs::path(QV_ASSET_DIR) / folder, dir / "assets" / folder,
                 fs::copy_options::recursive | fs::copy_options::create_hard_links);
    writeTextFile(dir / "imgui.ini", "[Window][Sequencer]\nPos=0,300\nSize=1600,500\nCollapsed=0\n");
}

// The part of the screen where the Sequencer window lies.
constexpr int shotLeft = 0, shotTop = 300, shotWidth = 1600, shotHeight = 500;

// That part of the screen, written as a PNG.
struct ScreenImage
{
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
    // At a point of the screen.
    uint32_t at(int x, int y) const
    {
        const uint8_t* p = &rgb[(size_t(y - shotTop) * size_t(width) + size_t(x - shotLeft)) * 3];
        return uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
    }
};

ScreenImage grabScreen(const std::string& display, const std::string& path)
{
    ScreenImage screen;
    Display* x = XOpenDisplay(display.c_str());
    if (!x)
        return screen;
    XImage* image = XGetImage(x, DefaultRootWindow(x), shotLeft, shotTop, shotWidth, shotHeight, AllPlanes, ZPixmap);
    if (image)
    {
        screen.width = shotWidth;
        screen.height = shotHeight;
        screen.rgb.resize(size_t(screen.width) * size_t(screen.height) * 3);
        for (int y = 0; y < screen.height; ++y)
            for (int xx = 0; xx < screen.width; ++xx)
            {
                const unsigned long pixel = XGetPixel(image, xx, y);
                uint8_t* p = &screen.rgb[(size_t(y) * size_t(screen.width) + size_t(xx)) * 3];
                p[0] = uint8_t(pixel >> 16);
                p[1] = uint8_t(pixel >> 8);
                p[2] = uint8_t(pixel);
            }
        XDestroyImage(image);
        png_image png{};
        png.version = PNG_IMAGE_VERSION;
        png.width = uint32_t(screen.width);
        png.height = uint32_t(screen.height);
        png.format = PNG_FORMAT_RGB;
        png_image_write_to_file(&png, path.c_str(), 0, screen.rgb.data(), 0, nullptr);
    }
    XCloseDisplay(x);
    return screen;
}
} // namespace

// Two projects edited in the Sequencer window through the mouse: A's bar is selected, then dragged with Shift
// (its keys move along), a range is added, the ruler is scrubbed and the timeline saved. After the window is
// closed, both files hold both projects' edited ranges, A's file A's moved keys, and nothing else changed. A is
// given twice: the editor opens it once, so that no copy's exit save writes over the edits.
TEST(SequencerWindowRun, RangeEditsAndShiftedKeysAreSavedIntoEveryProject)
{
    // Kept beside the test binary for a look: as loaded, and with the edits made.
    const fs::path screenshot = fs::current_path() / "sequencer_window.png";
    const fs::path edited = fs::current_path() / "sequencer_window_edited.png";
    ScopedTempDir dir;
    const fs::path projects = dir.path / "assets/projects";
    const json keysA = json::array({keyOf(100, 1.0), keyOf(200, 2.0)}), keysB = json::array({keyOf(600, 3.0)});
    writeTextFile(projects / "A/graph.json", graphOf("nodeA", 1001).dump(2));
    writeTextFile(projects / "B/graph.json", graphOf("nodeB", 2001).dump(2));
    writeTextFile(projects / "A/sequencer.json", sequencerOf(1001, keysA).dump(2));
    writeTextFile(projects / "B/sequencer.json", sequencerOf(2001, keysB).dump(2));
    layOutEditor(dir.path);

    WindowedRun editor("-ui -assets assets/ -project A -project B -project A");
    ASSERT_TRUE(editor.windowFound);
    auto xdo = [&](const std::string& steps)
    {
        editor.xvfb.run("xdotool " + steps);
        std::this_thread::sleep_for(std::chrono::milliseconds(700));
    };
    // The window's title bar and padding, the tool bar's first two lines, the ruler and the row frame's padding,
    // with the default 13-pixel font. The tool bar wraps to the window's width: the lines after the second push
    // the ruler and the rows down.
    const int lineHeight = 23, rowsLeft = 8 + 4 + 300; // frame 0 at 1 pixel per frame
    const int toolLine1 = 300 + 19 + 8 + 9, toolLine2 = toolLine1 + lineHeight;
    auto rulerBelow = [&](int extraLines) { return 300 + 19 + 8 + 46 + 10 + extraLines * lineHeight; };

    // The ruler strip shows once the editor's programs are built.
    int extraLines = -1;
    for (int64_t i = 0; i < kSlowRunLimit.count() && extraLines < 0; ++i)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        const ScreenImage screen = grabScreen(editor.xvfb.display, screenshot);
        for (int extra = 0; extra < 3 && extraLines < 0 && screen.width > rowsLeft + 250; ++extra)
            if (screen.at(rowsLeft + 250, rulerBelow(extra)) == 0x37383Du)
                extraLines = extra;
    }
    ASSERT_GE(extraLines, 0) << "the ruler strip lies below the tool bar";
    const int ruler = rulerBelow(extraLines);
    const int rowsTop = 300 + 19 + 8 + 46 + 24 + 3 + extraLines * lineHeight;
    const int barA = rowsTop + 10;

    xdo("mousemove " + std::to_string(rowsLeft + 200) + " " + std::to_string(barA) + " click 1");
    xdo("keydown shift mousemove " + std::to_string(rowsLeft + 200) + " " + std::to_string(barA) + " mousedown 1");
    for (int step = 1; step <= 5; ++step)
        xdo("mousemove " + std::to_string(rowsLeft + 200 + 10 * step) + " " + std::to_string(barA));
    xdo("mouseup 1 keyup shift");
    xdo("mousemove 330 " + std::to_string(toolLine2) + " click 1"); // "Add Range"
    xdo("mousemove " + std::to_string(rowsLeft + 300) + " " + std::to_string(ruler) + " mousedown 1 mousemove " +
        std::to_string(rowsLeft + 320) + " " + std::to_string(ruler) + " mouseup 1");
    xdo("mousemove 26 " + std::to_string(toolLine1) + " click 1"); // "Save"
    const json ranges = projectsOf(json::array({rangeOf(50, 450), rangeOf(550, 950)}));
    // "Save" writes the edits before the exit does; a slow frame may take a while.
    bool saved = false;
    for (int i = 0; i < 300 && !saved; ++i)
    {
        const json file = json::parse(readTextFile(projects / "A/sequencer.json"), nullptr, false);
        saved = !file.is_discarded() && file["projects"] == ranges;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(saved);
    // A double click on the component's bar collapses its row to a bar with key ticks; nothing of it is saved.
    xdo("mousemove " + std::to_string(rowsLeft + 600) + " " + std::to_string(barA + 20) +
        " click --repeat 2 --delay 150 1");
    grabScreen(editor.xvfb.display, edited);

    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    ASSERT_EQ(editor.run->wait(kSlowRunLimit), 0);
    EXPECT_NE(readTextFile("console.txt").find("Project <A> is given more than once"), std::string::npos);

    for (const auto& [name, uuid, keys] :
         {std::tuple{"A", 1001, json::array({keyOf(150, 1.0), keyOf(250, 2.0)})}, std::tuple{"B", 2001, keysB}})
    {
        json expected = sequencerOf(uint64_t(uuid), keys);
        expected["projects"] = ranges;
        json saved = json::parse(readTextFile(projects / name / "sequencer.json"));
        saved["global"].erase("frame_current");
        expected["global"].erase("frame_current");
        EXPECT_EQ(saved, expected) << name;
    }
}

// The fuzzer's WAV whose reader goes round, as the project's music.
// "Start", pressed as a person presses it, refuses it with one line; the editor goes on drawing and answers a close.
TEST(SequencerWindowRun, StartOfMusicWhoseReaderGoesRoundGetsOneLineAndTheEditorGoesOn)
{
    const fs::path screenshot = fs::current_path() / "sequencer_start.png";
    ScopedTempDir dir;
    const fs::path projects = dir.path / "assets/projects";
    writeTextFile(dir.path / "assets/music/loop.wav", wavWhoseReaderGoesRound());
    json sequencer = sequencerOf(1001, json::array({keyOf(100, 1.0)}));
    sequencer["global"]["audio_track_name"] = "music/loop.wav";
    sequencer["projects"] = json::array({json{{"name", "A"}, {"ranges", json::array({rangeOf(0, 400)})}}});
    writeTextFile(projects / "A/graph.json", graphOf("nodeA", 1001).dump(2));
    writeTextFile(projects / "A/sequencer.json", sequencer.dump(2));
    layOutEditor(dir.path);

    WindowedRun editor("-ui -assets assets/ -project A");
    ASSERT_TRUE(editor.windowFound);
    // At this width the tool bar takes three lines, once the editor's programs are built: "Start" leads the third.
    const int rulerStrip = 300 + 19 + 8 + 46 + 10 + 23, startX = 12, startY = 300 + 19 + 8 + 9 + 2 * 23;
    ScreenImage screen;
    for (int64_t i = 0; i < kSlowRunLimit.count() && !(screen.width && screen.at(312 + 250, rulerStrip) == 0x37383Du);
         ++i)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        screen = grabScreen(editor.xvfb.display, screenshot);
    }
    ASSERT_EQ(screen.at(312 + 250, rulerStrip), 0x37383Du) << "the ruler strip lies below three tool bar lines";
    ASSERT_EQ(screen.at(startX, startY), 0x25476Eu) << "a button leads the third line";

    const auto lines = []
    {
        std::vector<std::string> named;
        std::istringstream log(readTextFile("app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find("music/loop.wav") != std::string::npos)
                named.push_back(line);
        return named;
    };
    editor.xvfb.run("xdotool mousemove " + std::to_string(startX) + " " + std::to_string(startY));
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    editor.xvfb.run("xdotool mousedown 1");
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    editor.xvfb.run("xdotool mouseup 1");
    for (int64_t i = 0; i < kSlowRunLimit.count() * 5 && lines().empty(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    ASSERT_EQ(lines().size(), 1u) << "\"Start\" returned";
    EXPECT_NE(lines()[0].find("its reader went round"), std::string::npos) << lines()[0];
    EXPECT_NE(lines()[0].find("the timeline goes on by the clock"), std::string::npos) << lines()[0];

    // The current frame moves on in the tool bar and along the ruler: the editor draws frame after frame.
    const ScreenImage refused = grabScreen(editor.xvfb.display, screenshot);
    bool drawing = false;
    for (int64_t i = 0; i < kSlowRunLimit.count() && !drawing; ++i)
    {
        std::this_thread::sleep_for(std::chrono::seconds(1));
        drawing = grabScreen(editor.xvfb.display, screenshot).rgb != refused.rgb;
    }
    EXPECT_TRUE(drawing);
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    EXPECT_EQ(lines().size(), 1u) << "one line";
}
