#include "display_support.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace
{
struct RunResult
{
    int exitCode;
    std::string console;
};

RunResult runQuorvane(const std::string& args)
{
    const std::string command = std::string(QUORVANE_BINARY) + " " + args + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 256> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}
} // namespace

TEST(QuorvaneRun, ProjectWithoutValueExitsWithCode10)
{
    ScopedTempDir dir;
    const RunResult run = runQuorvane("-project");
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.console, "") << "the player keeps the console quiet";
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt"), "\033[31m[main :  283]\"-project param requires a value\"\n");
}

TEST(QuorvaneRun, ProjectNameLeavingTheProjectsFolderIsRefused)
{
    ScopedTempDir dir;
    const RunResult run = runQuorvane("-ui -project ../outside");
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_NE(run.console.find("Invalid project name <../outside>"), std::string::npos) << run.console;
}

// Starts the binary on a private display and waits until its window exists.
class WindowedRun
{
  public:
    explicit WindowedRun(const std::string& args)
    {
        std::vector<std::string> argv = {QUORVANE_BINARY};
        std::istringstream words(args);
        for (std::string word; words >> word;)
            argv.push_back(word);
        run = std::make_unique<BackgroundRun>(argv, xvfb.display, "console.txt");
        windowFound = xvfb.run("timeout 60 xdotool search --sync --name 'Rendering Window' | head -n 1") != "";
    }
    XvfbServer xvfb;
    std::unique_ptr<BackgroundRun> run;
    bool windowFound = false;
};

TEST(QuorvaneRun, PlayerWindowFollowsItsSwitchesAndQuitsOnEscape)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    WindowedRun player("-win -left 100 -width 1280 -height 720 -novsync -assets assets/");
    ASSERT_TRUE(player.windowFound);
    const std::string geometry = player.xvfb.run("xdotool search --name 'Rendering Window' getwindowgeometry");
    EXPECT_NE(geometry.find("Position: 100,30"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 1280x720"), std::string::npos) << geometry;

    player.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(player.run->wait(std::chrono::seconds(60)), 0);
    const std::string console = readTextFile("console.txt");
    EXPECT_NE(console.find("VSync Disabled...\n"), std::string::npos) << console;
    EXPECT_NE(console.find("ESC\n"), std::string::npos) << console;
    // The exit saves write the global cvars, with their "globals" branch, into the project.
    EXPECT_NE(readTextFile(dir.path / "assets/projects/demo/variables.json").find("\"globals\""), std::string::npos);
    // The editor state is saved in every mode, the graph only by the editor.
    EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/projects/demo/ui_state.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/projects/demo/graph.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/projects/demo/resources.json"));
}

TEST(QuorvaneRun, EditorEchoesTheLogAndEndsThroughTheExitSavesWhenItsWindowCloses)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    WindowedRun editor("-ui -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // ESC does nothing in the editor; closing the window ends the run.
    editor.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(1)), -1);
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);
    const std::string console = readTextFile("console.txt");
    EXPECT_NE(console.find("[main :  329]\"Initialize quorvane...\"\033[39m\n"), std::string::npos) << console;
    EXPECT_NE(readTextFile(dir.path / "assets/projects/demo/variables.json").find("\"globals\""), std::string::npos);
}

TEST(QuorvaneRun, EditorWritesEveryProjectAndTheGlobalGradientsAtExitAndSavesLayoutPresets)
{
    ScopedTempDir dir;
    for (const char* name : {"first", "second", "global"})
        std::filesystem::create_directories(dir.path / "assets/projects" / name);
    WindowedRun editor("-ui -project first -project second -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // Held until the file appears: a press and release that fall within one frame, or before the first
    // frame, are not seen.
    editor.xvfb.run("xdotool mousemove 400 300 keydown shift+F10");
    for (int i = 0; i < 600 && !std::filesystem::exists("imgui_preset_1.ini"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    editor.xvfb.run("xdotool keyup shift+F10");
    EXPECT_NE(readTextFile("imgui_preset_1.ini").find("[Window]["), std::string::npos);
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(60)), 0);

    const std::string console = readTextFile("console.txt");
    for (const char* name : {"first", "second"})
    {
        const std::filesystem::path folder = dir.path / "assets/projects" / name;
        for (const char* file : {"graph.json", "resources.json", "ui_state.json"})
            EXPECT_TRUE(std::filesystem::exists(folder / file)) << name << "/" << file;
        EXPECT_NE(console.find("\"Save Graph Status:" + std::string(name) + "\\n\""), std::string::npos) << console;
        EXPECT_NE(console.find("\"No NodeEditor for project <" + std::string(name) + ">. Do not update graph layout\""),
                  std::string::npos)
            << console;
    }
    // Every copy of the editor state carries the same values.
    EXPECT_EQ(readTextFile(dir.path / "assets/projects/first/ui_state.json"),
              readTextFile(dir.path / "assets/projects/second/ui_state.json"));
    EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/projects/global/resources.json"));
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/projects/global/graph.json"));
}

TEST(QuorvaneRun, RecorderSwitchesToFixedSteps)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    WindowedRun recorder("-record -win -assets assets/");
    ASSERT_TRUE(recorder.windowFound);
    recorder.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(recorder.run->wait(std::chrono::seconds(60)), 0);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("[System::Timer::timerIndependentTiming :  126]\"Enabled framenumber based timers\""),
              std::string::npos);
    const size_t first = log.find("Initialize quorvane...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Initialize quorvane...", first + 1), std::string::npos) << "each run truncates the log";
}
