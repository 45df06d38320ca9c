#include "app/log_errors.h"
#include "app/recorded_frames.h"
#include "app/windowed_run.h"
#include "display_support.h"
#include "editor/editor_e2e_support.h"
#include "test_support.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <map>
#include <memory>
#include <png.h>
#include <poll.h>
#include <regex>
#include <sstream>
#include <sys/wait.h>
#include <thread>

namespace
{
struct RunResult
{
    int exitCode;
    std::string out, err;
};

// Runs without a display, for the runs that must end before they open a window; a run that hangs is ended.
const std::string kSwitchesPointer = " (README.md lists the switches, section \"Switches\")\n";

RunResult runQuorvane(const std::string& args)
{
    enableValidation();
    const std::string command = "timeout " + std::to_string(kSlowRunLimit.count()) + " " +
                                std::string(QUORVANE_BINARY) + " " + args + " 2>stderr.txt";
    FILE* pipe = popen(command.c_str(), "r");
    std::string output;
    std::array<char, 256> buffer;
    while (size_t n = fread(buffer.data(), 1, buffer.size(), pipe))
        output.append(buffer.data(), n);
    const int status = pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output, readTextFile("stderr.txt")};
}
} // namespace

TEST(QuorvaneRun, ProjectWithoutValueExitsWithCode10)
{
    ScopedTempDir dir;
    const RunResult run = runQuorvane("-project");
    EXPECT_EQ(run.exitCode, 10);
    EXPECT_EQ(run.out, "") << "the player keeps the console quiet";
    EXPECT_EQ(run.err, "-project param requires a value" + kSwitchesPointer);
    EXPECT_EQ(readTextFile(dir.path / "app_log.txt"), "ERROR [main :  283]\"-project param requires a value\"\n");

    // A switch where a value belongs is not taken as the value; a switch that takes one is not the last argument.
    const struct
    {
        const char* args;
        const char* line;
    } cases[] = {
        {"-project -assets assets/", "-project param requires a value, not the switch -assets"},
        {"-gpu_name", "-gpu_name param requires a value"},
        {"-win -shader_tmp", "-shader_tmp param requires a value"},
    };
    for (const auto& c : cases)
    {
        const RunResult refused = runQuorvane(c.args);
        EXPECT_EQ(refused.exitCode, 10) << c.args;
        EXPECT_EQ(refused.err, c.line + kSwitchesPointer) << c.args;
    }
}

// Without a display the run ends with code 1 and one line that says why.
TEST(QuorvaneRun, WithoutADisplayOneLineSaysWhy)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    const char* display = getenv("DISPLAY");
    const std::string keptDisplay = display ? display : "";
    unsetenv("DISPLAY");
    const RunResult run = runQuorvane("-win -assets assets/");
    if (display)
        setenv("DISPLAY", keptDisplay.c_str(), 1);
    EXPECT_EQ(run.exitCode, 1);
    EXPECT_EQ(run.err.rfind("Cannot open the window: Glfw Error ", 0), 0u) << run.err;
    EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
    EXPECT_NE(run.err.find("DISPLAY"), std::string::npos) << run.err;
}

// A mistyped switch or an unusable number ends the run with one line naming it, before any window opens.
TEST(QuorvaneRun, UnknownSwitchesAndUnusableNumbersEndTheRunWithCode10)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    const struct
    {
        const char* args;
        const char* line;
    } cases[] = {
        {"-recrod", "Unknown switch <-recrod>"},
        {"--help", "Unknown switch <--help>"},
        {"-win -width abc", "-width abc: not a whole number"},
    };
    for (const auto& c : cases)
    {
        const RunResult run = runQuorvane(c.args);
        EXPECT_EQ(run.exitCode, 10) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        EXPECT_EQ(run.err, std::string(c.line) + " (README.md lists the switches, section \"Switches\")\n");
    }
}

// Without a Vulkan driver (the driver list names a missing file) the run ends with one line saying what is missing
// and what to install, and its own code; it does not abort.
TEST(QuorvaneRun, WithoutAVulkanDriverTheRunSaysWhatToInstall)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    const std::string driverList = (dir.path / "missing_driver.json").string();
    XvfbServer xvfb;
    // The newer name of the list would take precedence over it.
    const char* driverFiles = getenv("VK_DRIVER_FILES");
    const std::string keptDriverFiles = driverFiles ? driverFiles : "";
    unsetenv("VK_DRIVER_FILES");
    setenv("VK_ICD_FILENAMES", driverList.c_str(), 1);
    BackgroundRun run({QUORVANE_BINARY, "-win", "-assets", "assets/"}, xvfb.display, "console.txt");
    unsetenv("VK_ICD_FILENAMES");
    if (driverFiles)
        setenv("VK_DRIVER_FILES", keptDriverFiles.c_str(), 1);
    EXPECT_EQ(run.wait(kSlowRunLimit), 11);
    const std::string line = "Could not create Vulkan device: no Vulkan driver was found (ERROR_INCOMPATIBLE_DRIVER). "
                             "Install a Vulkan 1.3 driver, e.g. Mesa's lavapipe: apt-get install mesa-vulkan-drivers "
                             "(scripts/setup installs it, see README.md); VK_ICD_FILENAMES limits the drivers to <" +
                             driverList + ">\n";
    const std::string console = readTextFile("console.txt");
    const size_t at = console.find(line);
    EXPECT_NE(at, std::string::npos) << console;
    // Only the GPU list, empty here, comes before it.
    EXPECT_EQ(console.substr(0, at).find("rror"), std::string::npos) << console;
}

TEST(QuorvaneRun, ProjectNameLeavingTheProjectsFolderIsRefused)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects");
    std::filesystem::create_directories(dir.path / "elsewhere");
    std::filesystem::create_directory_symlink(dir.path / "elsewhere", dir.path / "assets/projects/away");
    const struct
    {
        const char* project;
        std::string line;
    } cases[] = {
        {"../outside", "Invalid project name <../outside>"},
        {".", "Invalid project name <.>"},
        {"away", "Project folder <" + (dir.path / "assets/projects/away").string() + "> leads out of the asset folder"},
    };
    for (const auto& c : cases)
    {
        const RunResult run = runQuorvane("-ui -assets " + (dir.path / "assets").string() + "/ -project " + c.project);
        EXPECT_EQ(run.exitCode, 10) << c.project;
        EXPECT_NE(run.err.find(c.line), std::string::npos) << run.err;
    }
    EXPECT_TRUE(std::filesystem::is_empty(dir.path / "elsewhere"));
}

TEST(QuorvaneRun, ProjectsThatCannotBeFoundAreReportedAndEndTheRun)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects");
    const struct
    {
        const char* args;
        std::vector<std::string> missing;
    } cases[] = {
        {"-project nonexistent", {"nonexistent"}},
        {"-ovelle", {"ovelle_dawn", "ovelle_columns", "ovelle_mirrors", "ovelle_fog", "ovelle_dusk"}},
    };
    for (const auto& c : cases)
    {
        const RunResult run = runQuorvane(c.args);
        EXPECT_EQ(run.exitCode, 10) << c.args;
        EXPECT_EQ(run.out, "") << c.args;
        std::string expected;
        for (const std::string& name : c.missing)
            expected += "Project <" + name + "> not found: there is no folder <assets/projects/" + name + ">\n";
        EXPECT_EQ(run.err, expected + "None of the projects to play was found\n") << c.args;
        EXPECT_NE(readTextFile(dir.path / "app_log.txt").find("Project <" + c.missing[0] + "> not found"),
                  std::string::npos);
    }
}

TEST(QuorvaneRun, PlayerWindowFollowsItsSwitchesAndQuitsOnEscape)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    WindowedRun player("-win -left 100 -width 1280 -height 720 -novsync -assets assets/");
    ASSERT_TRUE(player.windowFound);
    const std::string geometry = player.xvfb.run("xdotool search --name 'Rendering Window' getwindowgeometry");
    EXPECT_NE(geometry.find("Position: 100,30"), std::string::npos) << geometry;
    EXPECT_NE(geometry.find("Geometry: 1280x720"), std::string::npos) << geometry;

    // Pressed once the project is loaded: a run stopped while it loads saves nothing.
    ASSERT_TRUE(waitForText("console.txt", "Prewarming fx.... 0\n"));
    player.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(player.run->wait(kSlowRunLimit), 0);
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
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    // ESC does nothing in the editor; closing the window ends the run.
    editor.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(editor.run->wait(std::chrono::seconds(1)), -1);
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
    const std::string console = readTextFile("console.txt");
    EXPECT_NE(console.find("[main :  329]\"Initialize quorvane...\"\033[39m\n"), std::string::npos) << console;
    EXPECT_NE(readTextFile(dir.path / "assets/projects/demo/variables.json").find("\"globals\""), std::string::npos);
}

TEST(QuorvaneRun, EditorWritesEveryProjectButNoEmptyFileAtExitAndSavesLayoutPresets)
{
    ScopedTempDir dir;
    // Both projects play for the whole run, so the editor works on the later one however slowly frames come.
    for (const char* name : {"first", "second"})
    {
        std::filesystem::create_directories(dir.path / "assets/projects" / name);
        writeTextFile(dir.path / "assets/projects" / name / "sequencer.json",
                      R"({"projects": [{"name": "first", "ranges": [{"frame_end": 1000000, "frame_start": 0}]},
                                       {"name": "second", "ranges": [{"frame_end": 1000000, "frame_start": 0}]}]})");
    }
    WindowedRun editor("-ui -project first -project second -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // Held until the file appears: a press and release that fall within one frame, or before the first
    // frame, are not seen.
    editor.xvfb.run("xdotool mousemove 400 300 keydown shift+F10");
    for (int64_t i = 0;
         i < kSlowRunLimit / std::chrono::milliseconds(100) && !std::filesystem::exists("imgui_preset_1.ini"); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    editor.xvfb.run("xdotool keyup shift+F10");
    EXPECT_NE(readTextFile("imgui_preset_1.ini").find("[Window]["), std::string::npos);
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const std::string console = readTextFile("console.txt");
    int warned = 0;
    for (const char* name : {"first", "second"})
    {
        const std::filesystem::path folder = dir.path / "assets/projects" / name;
        for (const char* file : {"graph.json", "ui_state.json"})
            EXPECT_TRUE(std::filesystem::exists(folder / file)) << name << "/" << file;
        EXPECT_FALSE(std::filesystem::exists(folder / "resources.json")) << "no resources, no file";
        EXPECT_NE(console.find("\"Save Graph Status:" + std::string(name) + "\\n\""), std::string::npos) << console;
        warned += console.find("\"No NodeEditor for project <" + std::string(name) +
                               ">. Do not update graph layout\"") != std::string::npos;
    }
    // The node editor showed one project; the other keeps the positions its components hold.
    EXPECT_EQ(warned, 1) << console;
    // Every copy of the editor state carries the same values.
    EXPECT_EQ(readTextFile(dir.path / "assets/projects/first/ui_state.json"),
              readTextFile(dir.path / "assets/projects/second/ui_state.json"));
    // Without gradients the global project has nothing to save and gets no folder.
    EXPECT_FALSE(std::filesystem::exists(dir.path / "assets/projects/global"));
    EXPECT_EQ(console.find("Failed to write"), std::string::npos) << console;
}

TEST(QuorvaneRun, RecorderSwitchesToFixedSteps)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    // Settings the recorder overrides while it runs; its exit saves must keep them as the production has them.
    writeTextFile(dir.path / "assets/projects/demo/sequencer.json",
                  R"({"global": {"export_time_to_global": true, "export_variables": false, "frame_end": 300,
                              "frame_current": 0, "loop_start": 0, "loop_end": 300}})");
    WindowedRun recorder("-record -win -assets assets/");
    ASSERT_TRUE(recorder.windowFound);
    recorder.xvfb.run("xdotool mousemove 400 300 key Escape");
    EXPECT_EQ(recorder.run->wait(kSlowRunLimit), 0);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("[System::Timer::timerIndependentTiming :  126]\"Enabled framenumber based timers\""),
              std::string::npos);
    const size_t first = log.find("Initialize quorvane...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Initialize quorvane...", first + 1), std::string::npos) << "each run truncates the log";
    const std::string saved = readTextFile(dir.path / "assets/projects/demo/sequencer.json");
    EXPECT_NE(saved.find("\"export_time_to_global\": true"), std::string::npos) << saved;
    EXPECT_NE(saved.find("\"export_variables\": false"), std::string::npos) << saved;
}

TEST(QuorvaneRun, RecorderDrawsTheSampleProductionLitAndShadowed)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets");
    WindowedRun recorder("-record -project demo -assets assets/");
    ASSERT_TRUE(recorder.windowFound);
    waitForFile("frames/frame00000008.png");
    ASSERT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(recorder.run->wait(kSlowRunLimit), 0);

    const RgbImage frame = readPng("frames/frame00000003.png");
    ASSERT_EQ(frame.width, 1920u);
    ASSERT_EQ(frame.height, 1080u);
    // The camera looks at lit ground between the torus and the sphere, not at the black clear colour.
    EXPECT_GT(frame.brightness(960, 540), 150.0f);
    EXPECT_GT(frame.brightness(100, 980), 40.0f) << "the ground does not reach the frame's corner";
    EXPECT_GT(frame.brightness(100, 100), 40.0f) << "no sky behind the scene";
    // The metal sphere's upper side, towards the sky and the spot light, against its side towards the ground.
    EXPECT_GT(frame.brightness(1190, 280), frame.brightness(1100, 500) + 100.0f);
    // The torus's shadow on the ground against open ground beside it; the sky fills the shadow with blue light.
    EXPECT_GT(frame.luminance(330, 640), frame.luminance(330, 548) + 50.0f);

    // The raymarched shape on the left takes the torus's orange from the material node they share, and its
    // shadow darkens the ground under the sun.
    const uint8_t* shape = &frame.pixels[(size_t(356) * frame.width + 345) * 3];
    EXPECT_GT(int(shape[0]), int(shape[2]) + 40) << "the raymarched shape is missing or not orange";
    EXPECT_GT(frame.luminance(132, 465), frame.luminance(132, 490) + 15.0f) << "the raymarched shape casts no shadow";

    // The LightWave box in front: its lit top and its front face are blue.
    for (const auto& [x, y] : {std::pair{897, 686}, std::pair{897, 857}})
    {
        const uint8_t* box = &frame.pixels[(size_t(y) * frame.width + size_t(x)) * 3];
        EXPECT_GT(int(box[2]), int(box[0]) + 40) << "no blue box at " << x << ", " << y;
    }
    // The glTF column bends: from frame 1 to frame 8 the upper half of its part of the frame changes far more
    // than an equal part around the sphere, which only the camera's drift moves (its mirror image of the horizon
    // moves with it).
    const RgbImage first = readPng("frames/frame00000001.png"), later = readPng("frames/frame00000008.png");
    ASSERT_EQ(later.pixels.size(), first.pixels.size());
    const size_t column = first.changedPixels(later, 1360, 1600, 130, 400);
    const size_t sphere = first.changedPixels(later, 1000, 1240, 240, 510);
    EXPECT_GT(column, 2 * sphere + 2000) << "the column does not move";
}

// A frame that cannot be written, or a folder for the frames that cannot be made, ends the recording: one line
// names the file or the folder and the system's reason, and the run ends by itself with its own code. What a
// killed recording left in the folder goes, and nothing else.
TEST(QuorvaneRun, RecorderEndsWithCode12AtAFrameItCannotWrite)
{
    const struct
    {
        const char* name;
        std::function<void()> make;
        const char* line;
    } cases[] = {
        {"frames is a file",
         [] { writeTextFile(std::filesystem::current_path() / "frames", "a file where the frames' folder belongs"); },
         "Cannot make the folder <frames> for the frames: Not a directory; recording stopped"},
        {"a folder in the first frame's place",
         []
         {
             std::filesystem::create_directories("frames/frame00000000.png/inner");
             writeTextFile("frames/.frame00000003.png.quorvane-Ab12Cd", "a frame cut short");
             writeTextFile("frames/notes.png.tmp", "the user's");
         },
         "Cannot write the frame <frames/frame00000000.png>: Is a directory; recording stopped"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ScopedTempDir dir;
        mirrorAssets(dir.path / "assets");
        c.make();
        enableValidation();
        XvfbServer xvfb;
        BackgroundRun recorder(
            {QUORVANE_BINARY, "-record", "-win", "-assets", "assets/", "-shader_tmp", QV_SHADER_CACHE}, xvfb.display,
            "console.txt");
        EXPECT_EQ(recorder.wait(kSlowRunLimit), 12);
        const std::string console = readTextFile("console.txt");
        const size_t at = console.find(std::string(c.line) + "\n");
        EXPECT_NE(at, std::string::npos) << console;
        EXPECT_EQ(console.find("Cannot ", at + 1), std::string::npos) << "more than one line: " << console;
        EXPECT_EQ(console.find("Validation Error"), std::string::npos) << console;
        const std::string log = readTextFile(dir.path / "app_log.txt");
        EXPECT_NE(log.find(c.line), std::string::npos);
        if (std::filesystem::is_regular_file("frames"))
        {
            EXPECT_EQ(readTextFile("frames"), "a file where the frames' folder belongs");
            continue;
        }
        EXPECT_FALSE(std::filesystem::exists("frames/.frame00000003.png.quorvane-Ab12Cd"));
        EXPECT_EQ(readTextFile("frames/notes.png.tmp"), "the user's");
        EXPECT_TRUE(std::filesystem::exists("frames/frame00000000.png/inner"));
        EXPECT_NE(log.find("\"Removed 1 temporary file left in <frames> by writes cut short\""), std::string::npos)
            << log;
    }
}

namespace
{
// What takes a model's place in a copy of the sample's assets, and the one line that refuses it.
struct DamagedModel
{
    const char* model;
    std::function<void(const std::filesystem::path&)> damage;
    const char* line;
};

// Records the sample production with its models damaged: each is refused with one line, and the production plays
// on without it.
void recordSampleWithDamagedModels(const std::vector<DamagedModel>& damaged)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets");
    for (const DamagedModel& d : damaged)
    {
        // Unlinked first: the mirror's files are the repository's.
        std::filesystem::remove(dir.path / "assets" / d.model);
        d.damage(dir.path / "assets" / d.model);
    }
    WindowedRun recorder("-record -project demo -assets assets/");
    ASSERT_TRUE(recorder.windowFound);
    waitForFile("frames/frame00000002.png");
    EXPECT_TRUE(std::filesystem::exists("frames/frame00000002.png"));
    ASSERT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(recorder.run->wait(kSlowRunLimit), 0);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    for (const DamagedModel& d : damaged)
    {
        const size_t at = log.find(d.line);
        EXPECT_NE(at, std::string::npos) << d.model << "\n" << log;
        EXPECT_EQ(log.find(d.line, at + 1), std::string::npos) << d.model << " refused more than once";
    }
}

std::function<void(const std::filesystem::path&)> copyOf(const char* corpusInput)
{
    return [corpusInput](const std::filesystem::path& to)
    { writeTextFile(to, readTextFile(std::filesystem::path(QV_ASSET_DIR) / "../fuzz" / corpusInput)); };
}
} // namespace

// The fuzz corpora's inputs that once ended the run.
TEST(QuorvaneRun, RecorderPlaysTheSampleWhoseModelsCannotBeRead)
{
    recordSampleWithDamagedModels({
        {"models/box.lwo", copyOf("lwo/corpus/1022ce2a98d1ebfecc1196585246823d489107e3"),
         "\"Failed to import LWO file <models/box.lwo>: it is not a LightWave object file\""},
        {"models/column.glb", copyOf("gltf/corpus/b1366a4de1f81b5d3ff736870d454db9c174bb1a"),
         "\"Cannot import <models/column.glb>: accessor 0 names a missing buffer view\""},
    });
}

// A column cut short and a folder where the box belongs, which once ended the run with no line naming the file.
TEST(QuorvaneRun, RecorderPlaysTheSampleWithATruncatedColumnAndAFolderForItsBox)
{
    const std::string column = readTextFile(std::filesystem::path(QV_ASSET_DIR) / "models/column.glb");
    const std::string cut = fmt::format("\"Cannot import <models/column.glb>: it ends at byte {0} where its header "
                                        "says {1}\"",
                                        column.size() / 2, column.size());
    recordSampleWithDamagedModels({
        {"models/box.lwo", [](const std::filesystem::path& to) { std::filesystem::create_directory(to); },
         "\"LoadFile: Cannot read the file models/box.lwo: it is not a regular file (a directory)\""},
        {"models/column.glb",
         [&](const std::filesystem::path& to) { writeTextFile(to, column.substr(0, column.size() / 2)); }, cut.c_str()},
    });
}

// "mirror" recorded as bundled and again with its ray tracer's "enabled" off: what the tracer adds to the plane
// is red on the right side of the torus's mirror image and blue on the lit part of the blue sphere's.
TEST(QuorvaneRun, RecorderShowsTheTorusAndTheSphereInTheMirrorOnlyWhenTraced)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets", nullptr, {"mirror"});
    auto record = [](const std::string& folder)
    {
        WindowedRun recorder("-record -project mirror -assets assets/");
        EXPECT_TRUE(recorder.windowFound);
        for (int64_t i = 0;
             i < kSlowRunLimit / std::chrono::milliseconds(100) && !std::filesystem::exists("frames/frame00000002.png");
             ++i)
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(recorder.run->wait(kSlowRunLimit), 0);
        std::filesystem::rename("frames", folder);
        return readPng(folder + "/frame00000002.png");
    };
    const RgbImage traced = record("traced");

    const std::filesystem::path graphFile = dir.path / "assets/projects/mirror/graph.json";
    nlohmann::json graph = nlohmann::json::parse(readTextFile(graphFile));
    bool switchedOff = false;
    for (nlohmann::json& component : graph["components"])
        if (component["type"] == "Raytracer")
            for (nlohmann::json& variable : component["variables"]["variables"])
                if (variable["name"] == "enabled")
                {
                    variable["value"]["v"] = 0.0;
                    switchedOff = true;
                }
    ASSERT_TRUE(switchedOff);
    writeTextFile(graphFile, graph.dump(2));
    const RgbImage untraced = record("untraced");

    ASSERT_EQ(traced.width, 1920u);
    ASSERT_EQ(untraced.pixels.size(), traced.pixels.size());
    const struct
    {
        const char* name;
        int32_t x, y;
        size_t hue, opponent; // channels: the object's colour, and the one that tells it from the other's
    } images[] = {{"torus", 950, 790, 0, 2}, {"sphere", 1200, 790, 2, 0}};
    for (const auto& image : images)
    {
        const std::array<float, 3> on = traced.colour(image.x, image.y), off = untraced.colour(image.x, image.y);
        const float added = on[image.hue] - off[image.hue], addedOpponent = on[image.opponent] - off[image.opponent];
        EXPECT_GT(added, 25.0f) << "no mirror image of the " << image.name;
        EXPECT_GT(added, addedOpponent + 15.0f) << "the " << image.name << "'s mirror image has the wrong hue";
    }
}

TEST(QuorvaneRun, PlayerWithMusicEndsWithCodeZeroByEscapeAndAtTheEnd)
{
    ScopedTempDir dir;
    // The sample music cut to 1.5 seconds: the show ends when the music has played.
    mirrorAssets(dir.path / "assets", "1.5");
    for (int run = 0; run < 10; ++run)
    {
        const bool escape = run % 2 == 0;
        std::filesystem::remove("console.txt");
        WindowedRun player("-win -assets assets/");
        ASSERT_TRUE(player.windowFound) << "run " << run;
        if (escape)
        {
            // Pressed while the show loads and held: start-up ends at its next step, or the loop sees it in its
            // first frame, just after the music started, which is when an exit used to crash most often.
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            player.xvfb.run("xdotool mousemove 400 300 keydown Escape");
        }
        EXPECT_EQ(player.run->wait(kSlowRunLimit), 0) << "run " << run << readTextFile("console.txt");
        const std::string console = readTextFile("console.txt");
        EXPECT_NE(console.find(escape ? "ESC\n" : "Finished!\n"), std::string::npos) << "run " << run << console;
        EXPECT_EQ(console.find("ALSA"), std::string::npos) << "no sound-library noise: " << console;
    }
    EXPECT_NE(readTextFile("app_log.txt").find("No sound device: the music plays on a silent output"),
              std::string::npos);
}

TEST(QuorvaneRun, PlayerAndEditorLeaveTheSampleProjectsUntouched)
{
    for (const char* project : {"demo", "mirror", "crowd", "sculpt", "sparks"})
    {
        SCOPED_TRACE(project);
        ScopedTempDir dir;
        mirrorAssets(dir.path / "assets", nullptr, {project});
        const auto before = filesUnder(dir.path / "assets/projects");
        EXPECT_EQ(before.size(), 5u) << "graph, timeline, resources, editor state and global cvars";
        {
            WindowedRun player(std::string("-win -project ") + project + " -assets assets/");
            ASSERT_TRUE(player.windowFound);
            ASSERT_TRUE(waitForText("console.txt", "Prewarming fx.... 0\n"));
            player.xvfb.run("xdotool mousemove 400 300 keydown Escape");
            // A traced frame at full size takes seconds on a loaded machine.
            EXPECT_EQ(player.run->wait(kSlowRunLimit), 0);
        }
        EXPECT_EQ(filesUnder(dir.path / "assets/projects"), before) << "the player changed the production";
        {
            WindowedRun editor(std::string("-ui -project ") + project + " -assets assets/");
            ASSERT_TRUE(editor.windowFound);
            ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
            ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
            EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);
        }
        // The editor plays the timeline from its start: its position, and the keyframed values at that position,
        // are saved. Everything else keeps its bytes.
        const std::regex number("-?[0-9][0-9.eE+-]*");
        auto form = [&](const std::string& name, const std::string& bytes)
        {
            return name.ends_with("graph.json") || name.ends_with("sequencer.json")
                       ? std::regex_replace(bytes, number, "#")
                       : bytes;
        };
        const auto after = filesUnder(dir.path / "assets/projects");
        for (const auto& [name, bytes] : before)
            EXPECT_TRUE(after.contains(name) && form(name, after.at(name)) == form(name, bytes)) << name << " changed";
        for (const auto& [name, bytes] : after)
            EXPECT_TRUE(before.contains(name)) << name << " was added";
    }
}

// A project without a graph gets the default scene with its voxelizer and ray tracer: the editor runs it with
// every binding of the ray and voxel passes in place, makes the partition's 3D marker texture once, and saves
// both with the graph.
TEST(QuorvaneRun, DefaultSceneRunsAndSavesItsRaytracer)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/traced");
    std::filesystem::copy(std::filesystem::path(QV_ASSET_DIR) / "shaders", dir.path / "assets/shaders",
                          std::filesystem::copy_options::recursive);
    WindowedRun editor("-ui -project traced -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // The partition's marker texture is made in the first traced frame.
    ASSERT_TRUE(waitForText(dir.path / "app_log.txt", "3d textures with non-equal dimensions might be problematic!"));
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const std::string log = readTextFile(dir.path / "app_log.txt");
    auto count = [&log](const std::string& needle)
    {
        size_t n = 0;
        for (size_t at = log.find(needle); at != std::string::npos; at = log.find(needle, at + 1))
            ++n;
        return n;
    };
    EXPECT_EQ(count("3d textures with non-equal dimensions might be problematic!"), 1u) << log;
    EXPECT_EQ(count("Missing:<"), 0u) << log;
    const std::string graph = readTextFile(dir.path / "assets/projects/traced/graph.json");
    EXPECT_NE(graph.find("\"type\": \"Raytracer\""), std::string::npos) << graph;
    EXPECT_NE(graph.find("\"type\": \"Voxelizer\""), std::string::npos) << graph;
}

// A first editor start of the sample logs no error: having no snippets yet is normal, and a graph load ends with a
// plain line.
TEST(QuorvaneRun, EditorStartOfTheSampleLogsNoError)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets", nullptr, {"demo", "global"});
    std::filesystem::remove(dir.path / "assets/projects/global/snippets.json");
    WindowedRun editor("-ui -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    // The Snippet Manager reads its file in the first frame drawn, which puts the menu bar on the screen.
    ASSERT_TRUE(waitForMenuBar(editor.xvfb.display, kSlowRunLimit));
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 0);

    const std::string log = readTextFile(dir.path / "app_log.txt");
    const LogErrors errors = logErrors(log);
    EXPECT_EQ(errors.unexpected, "");
    EXPECT_EQ(errors.graphLoads, 1u);
}

// A close that comes while the player starts ends the run after the step in progress, with code 0; a production
// whose loading was cut short saves nothing.
TEST(QuorvaneRun, APlayerClosedWhileItStartsEndsThereAndWritesNothing)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets");
    const auto before = filesUnder(dir.path / "assets/projects");
    {
        WindowedRun player("-win -project demo -assets assets/");
        ASSERT_TRUE(player.windowFound);
        ASSERT_TRUE(player.xvfb.closeWindow("Rendering Window"));
        EXPECT_EQ(player.run->wait(kSlowRunLimit), 0);
    }
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("Closed during start-up; the run ends after the step in progress"), std::string::npos) << log;
    EXPECT_EQ(log.find("Finished!"), std::string::npos);
    EXPECT_EQ(filesUnder(dir.path / "assets/projects"), before);
}

// Exit saves that fail end the run with code 13, each failure named in its line; the files are not replaced.
TEST(QuorvaneRun, AnEditorWhoseExitSavesFailEndsWithCode13)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    WindowedRun editor("-ui -assets assets/");
    ASSERT_TRUE(editor.windowFound);
    ASSERT_TRUE(waitForText("console.txt", "\"ProjectLoading :"));
    // The project's folder becomes a file: nothing can be written into it.
    std::filesystem::remove_all(dir.path / "assets/projects/demo");
    writeTextFile(dir.path / "assets/projects/demo", "not a folder");
    ASSERT_TRUE(editor.xvfb.closeWindow("Rendering Window"));
    EXPECT_EQ(editor.run->wait(kSlowRunLimit), 13);
    const std::string console = readTextFile("console.txt");
    EXPECT_NE(console.find("projects/demo/graph.json"), std::string::npos) << console;
    EXPECT_EQ(readTextFile(dir.path / "assets/projects/demo"), "not a folder");
}

namespace
{
// Copies what a run writes into its pipe or terminal to console.txt until the test closes its end, as a reader that
// quits (less, head) or a terminal window that closes does. Held at a text, it reads no further until released: a run
// writing into a small pipe then waits in the step that writes.
class ConsoleCopy
{
  public:
    // `farEnd` is held open beside `end` until the close: a terminal's far end, which the run opens itself.
    ConsoleCopy(int end, int farEnd, std::string holdAt = {})
        : end(end), farEnd(farEnd), holdAt(std::move(holdAt)), copier([this] { copy(); })
    {
    }
    ~ConsoleCopy() { close(); }
    ConsoleCopy(const ConsoleCopy&) = delete;
    ConsoleCopy& operator=(const ConsoleCopy&) = delete;
    void release() { held = false; }
    void close()
    {
        if (!copier.joinable())
            return;
        stop = true;
        copier.join();
        ::close(end);
        if (farEnd >= 0)
            ::close(farEnd);
    }

  private:
    void copy()
    {
        FILE* out = fopen("console.txt", "wb");
        char buffer[4096];
        std::string seen;
        while (!stop)
        {
            if (held)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
                continue;
            }
            pollfd ready = {end, POLLIN, 0};
            if (poll(&ready, 1, 50) <= 0)
                continue;
            const ssize_t n = read(end, buffer, sizeof(buffer));
            if (n <= 0)
                break;
            fwrite(buffer, 1, size_t(n), out);
            fflush(out);
            if (holdAt.empty())
                continue;
            seen.append(buffer, size_t(n));
            held = seen.find(holdAt) != std::string::npos;
            if (held)
                holdAt.clear();
        }
        fclose(out);
    }
    int end, farEnd;
    std::string holdAt;
    std::atomic<bool> held{false};
    std::atomic<bool> stop{false};
    std::thread copier;
};

enum class Ending
{
    Signals,       // sent to the run at once
    SignalsInStep, // sent while the run waits in the step that writes the ready text
    TerminalClose, // the terminal's window closes: its hang-up, then the shell's SIGHUP
    PipeClose,     // the pipe's reader quits, then the window closes
    DisplayEnd,    // the X server ends
};

struct EndingRow
{
    const char* name;
    const char* args;
    const char* ready; // on the console when the run is ended
    Ending ending;
    std::vector<int> signals;
    int code;
    const char* line; // in the log
    bool saved;       // the exit saves ran; else no file of the projects changed
};

void endRuns(const std::vector<EndingRow>& rows)
{
    for (const EndingRow& r : rows)
    {
        SCOPED_TRACE(r.name);
        ScopedTempDir dir;
        mirrorAssets(dir.path / "assets");
        std::filesystem::remove(dir.path / "assets/projects/demo/variables.json");
        const auto before = filesUnder(dir.path / "assets/projects");
        RunConsole console = {"console.txt", -1, ""};
        std::unique_ptr<ConsoleCopy> copy;
        int pipeEnds[2] = {-1, -1};
        if (r.ending == Ending::TerminalClose)
        {
            const int terminal = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
            ASSERT_TRUE(terminal >= 0 && grantpt(terminal) == 0 && unlockpt(terminal) == 0);
            console = {"", -1, ptsname(terminal)};
            copy =
                std::make_unique<ConsoleCopy>(terminal, open(console.terminal.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC));
        }
        else if (r.ending == Ending::PipeClose || r.ending == Ending::SignalsInStep)
        {
            ASSERT_EQ(pipe2(pipeEnds, O_CLOEXEC), 0);
            console = {"", pipeEnds[1], ""};
            const bool held = r.ending == Ending::SignalsInStep;
            // The smallest pipe: the run waits a few lines after the ready text.
            if (held)
                fcntl(pipeEnds[0], F_SETPIPE_SZ, 4096);
            copy = std::make_unique<ConsoleCopy>(pipeEnds[0], -1, held ? r.ready : "");
        }
        WindowedRun run(r.args, console);
        if (pipeEnds[1] >= 0)
            close(pipeEnds[1]);
        ASSERT_TRUE(run.windowFound);
        ASSERT_TRUE(waitForText("console.txt", r.ready));
        const pid_t pid = run.run->processId();
        switch (r.ending)
        {
        case Ending::Signals:
        case Ending::SignalsInStep:
            for (int signal : r.signals)
                kill(pid, signal);
            if (copy)
                copy->release();
            break;
        case Ending::TerminalClose:
            copy->close();
            kill(pid, SIGHUP);
            break;
        case Ending::PipeClose:
            copy->close();
            ASSERT_TRUE(run.xvfb.closeWindow("Rendering Window"));
            break;
        case Ending::DisplayEnd:
            run.xvfb.stop();
            break;
        }
        EXPECT_EQ(run.run->wait(kSlowRunLimit), r.code) << readTextFile("console.txt");
        const std::string log = readTextFile("app_log.txt");
        const size_t at = log.find(r.line);
        EXPECT_NE(at, std::string::npos) << log;
        EXPECT_EQ(log.find(r.line, at + 1), std::string::npos) << "more than one line: " << log;
        if (r.saved)
            EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/projects/demo/variables.json")) << "no exit saves";
        else
            EXPECT_EQ(filesUnder(dir.path / "assets/projects"), before);
    }
}
} // namespace

// SIGINT, SIGTERM and SIGHUP (Ctrl-C, a closed terminal, a logout), however many come together, end the editor as a
// close of its window does, through the exit saves, and the player as ESC does; a close while the projects load
// ends the run before its first frame, with nothing saved.
TEST(QuorvaneRun, AnEndingSignalEndsTheRunAsAWindowCloseDoes)
{
    const char* editor = "-ui -assets assets/";
    const char* loaded = "\"ProjectLoading :";
    endRuns({
        {"SIGTERM",
         editor,
         loaded,
         Ending::Signals,
         {SIGTERM},
         0,
         "SIGTERM: the run ends as when its window is closed",
         true},
        {"SIGHUP",
         editor,
         loaded,
         Ending::Signals,
         {SIGHUP},
         0,
         "SIGHUP: the run ends as when its window is closed",
         true},
        {"player",
         "-win -assets assets/",
         "Prewarming fx.... 0\n",
         Ending::Signals,
         {SIGTERM},
         0,
         "SIGTERM: the run ends as ESC does",
         true},
        // Signals pending together are taken lowest number first, whatever order they were sent in.
        {"Ctrl-C with more on its heels",
         editor,
         loaded,
         Ending::Signals,
         {SIGINT, SIGINT, SIGTERM, SIGHUP},
         0,
         ": the run ends as when its window is closed",
         true},
        {"the terminal closed",
         editor,
         loaded,
         Ending::TerminalClose,
         {},
         0,
         "SIGHUP: the run ends as when its window is closed",
         true},
        {"SIGTERM while the projects load",
         editor,
         "Loading Graph for",
         Ending::SignalsInStep,
         {SIGTERM},
         0,
         "Closed while the projects loaded: no file is saved",
         false},
    });
}

// An output whose reader went away and a display whose server ended end the editor through its exit saves.
TEST(QuorvaneRun, ALostConsoleOrDisplayEndsTheEditorThroughItsExitSaves)
{
    const char* editor = "-ui -assets assets/";
    const char* loaded = "\"ProjectLoading :";
    endRuns({
        {"the output pipe closed",
         editor,
         loaded,
         Ending::PipeClose,
         {},
         0,
         "The console is gone (Broken pipe): its echo stops",
         true},
        {"the display's server ended",
         editor,
         loaded,
         Ending::DisplayEnd,
         {},
         14,
         "is lost: the run ends after the exit saves",
         true},
    });
}

// Runs that cannot go on end by themselves with one line on standard error and in the log and their own code: a
// recording that can produce no frame at once, memory that runs out through the exit saves once the projects are
// loaded, before them with nothing written.
TEST(QuorvaneRun, ARunThatCannotGoOnEndsWithOneLineAndItsCode)
{
    const struct
    {
        const char* name;
        std::vector<std::string> args;
        const char* failingTexture;
        int code;
        const char* line;
        bool saved;
    } runs[] = {
        {"a recording of a project without a graph",
         {"-record", "-win", "-project", "empty"},
         nullptr,
         10,
         "Cannot record: no picture after the warm-up (project <empty>: <projects/empty/graph.json> does not exist)",
         false},
        {"no memory at start-up",
         {"-ui"},
         "loader",
         15,
         "Out of memory (ERROR_OUT_OF_DEVICE_MEMORY): cannot make the texture <loader> of 320x180: the run ends before "
         "any file is saved",
         false},
        {"no memory in the first frame",
         {"-ui"},
         "txtDeferredHBAO",
         15,
         "Out of memory (ERROR_OUT_OF_DEVICE_MEMORY): cannot make the texture <txtDeferredHBAO> of 1920x1080: the "
         "run ends after the exit saves",
         true},
    };
    for (const auto& r : runs)
    {
        SCOPED_TRACE(r.name);
        ScopedTempDir dir;
        mirrorAssets(dir.path / "assets");
        std::filesystem::create_directories(dir.path / "assets/projects/empty");
        std::filesystem::remove(dir.path / "assets/projects/demo/variables.json");
        const auto before = filesUnder(dir.path / "assets/projects");
        enableValidation();
        if (r.failingTexture)
            setenv("QUORVANE_FAIL_TEXTURE", r.failingTexture, 1);
        XvfbServer xvfb;
        std::vector<std::string> args = {QUORVANE_BINARY, "-assets", "assets/", "-shader_tmp", QV_SHADER_CACHE};
        args.insert(args.end(), r.args.begin(), r.args.end());
        BackgroundRun run(args, xvfb.display, "console.txt");
        unsetenv("QUORVANE_FAIL_TEXTURE");
        EXPECT_EQ(run.wait(kSlowRunLimit), r.code);
        const std::string console = readTextFile("console.txt");
        EXPECT_NE(console.find(std::string(r.line) + "\n"), std::string::npos) << console;
        EXPECT_EQ(console.find("Validation Error"), std::string::npos) << console;
        EXPECT_NE(readTextFile("app_log.txt").find(r.line), std::string::npos);
        if (r.saved)
            EXPECT_TRUE(std::filesystem::exists(dir.path / "assets/projects/demo/variables.json")) << "no exit saves";
        else
            EXPECT_EQ(filesUnder(dir.path / "assets/projects"), before);
    }
}

// A project whose files hold the program's data in another layout (as an editor or a tool re-saves them) is left
// as it is by a plain play, also where nothing may be written: no file is rewritten and no line is logged.
TEST(QuorvaneRun, APlainPlayOfAProjectLaidOutByHandWritesNothing)
{
    namespace fs = std::filesystem;
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets");
    const fs::path project = dir.path / "assets/projects/demo";
    for (const char* name : {"sequencer.json", "variables.json", "ui_state.json"})
        writeTextFile(project / name, nlohmann::json::parse(readTextFile(project / name)).dump(1, '\t'));
    for (const fs::directory_entry& entry : fs::directory_iterator(project))
        fs::permissions(entry.path(), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(project, fs::perms::owner_read | fs::perms::owner_exec);
    const auto before = filesUnder(project);
    {
        WindowedRun player("-win -assets assets/");
        ASSERT_TRUE(player.windowFound);
        ASSERT_TRUE(waitForText("console.txt", "Prewarming fx.... 0\n"));
        player.xvfb.run("xdotool mousemove 400 300 keydown Escape");
        EXPECT_EQ(player.run->wait(kSlowRunLimit), 0);
    }
    fs::permissions(project, fs::perms::owner_all);
    EXPECT_EQ(filesUnder(project), before);
    const std::string log = readTextFile("app_log.txt");
    for (const char* unwanted : {"Failed to write", "Failed to open file", "Keeping <", "changed on disk"})
        EXPECT_EQ(log.find(unwanted), std::string::npos) << log;
}
