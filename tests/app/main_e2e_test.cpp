#include "test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <sys/wait.h>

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

TEST(QuorvaneRun, EditorEchoesTheLogAndRecorderSwitchesToFixedSteps)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets/projects/demo");
    const RunResult editor = runQuorvane("-ui -assets assets/");
    EXPECT_EQ(editor.exitCode, 0);
    EXPECT_NE(editor.console.find("[main :  329]\"Initialize quorvane...\"\033[39m\n"), std::string::npos);

    const RunResult recorder = runQuorvane("-record -assets assets/");
    EXPECT_EQ(recorder.exitCode, 0);
    EXPECT_EQ(recorder.console, "");
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("[System::Timer::timerIndependentTiming :  126]\"Enabled framenumber based timers\""),
              std::string::npos);
    const size_t first = log.find("Initialize quorvane...");
    ASSERT_NE(first, std::string::npos);
    EXPECT_EQ(log.find("Initialize quorvane...", first + 1), std::string::npos) << "each run truncates the log";
    // The exit saves write the global cvars, with their "globals" branch, into the project.
    EXPECT_NE(readTextFile(dir.path / "assets/projects/demo/variables.json").find("\"globals\""), std::string::npos);
}
