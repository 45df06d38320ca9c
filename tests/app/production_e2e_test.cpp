// The four sample productions recorded as a user runs them: each whole list, and each project alone.
#include "app/log_errors.h"
#include "app/recorded_frames.h"
#include "app/startup.h"
#include "app/windowed_run.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace
{
const char* const kProductions[] = {"-ovelle", "-corrandi", "-tessil", "-mirrowen"};
// Frames recorded per run: the checks look at the frames after the first, and each full-size frame costs seconds.
constexpr int kFrames = 2;

// Records until the frame file exists, then closes the window as a user would; the exit code. A whole production
// prewarms every project first: each console line (a project prewarmed, a frame written) restarts the slow-run
// limit, so a loaded machine does not cut a working run short while a stuck run still ends.
int recordFrames(const std::string& args, int frames)
{
    WindowedRun recorder("-record " + args + " -assets assets/");
    EXPECT_TRUE(recorder.windowFound);
    const std::string last = recordedFrame(frames - 1);
    size_t consoleSize = 0;
    for (auto end = std::chrono::steady_clock::now() + kSlowRunLimit;
         std::chrono::steady_clock::now() < end && !std::filesystem::exists(last) &&
         recorder.run->wait(std::chrono::seconds(0)) == -1;)
    {
        if (const size_t size = readTextFile("console.txt").size(); size != consoleSize)
        {
            consoleSize = size;
            end = std::chrono::steady_clock::now() + kSlowRunLimit;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_TRUE(std::filesystem::exists(last)) << readTextFile("console.txt");
    EXPECT_TRUE(recorder.xvfb.closeWindow("Rendering Window"));
    return recorder.run->wait(kSlowRunLimit);
}

// Frames show lit content: most of the picture is brighter than black and it is not one flat colour.
void expectLitFrames(int frames)
{
    for (int frame = 1; frame < frames; ++frame)
    {
        const RgbImage image = readPng(recordedFrame(frame));
        ASSERT_EQ(image.width, 1920u) << frame;
        EXPECT_GT(litShare(image), 0.3) << "frame " << frame << " is dark";
        EXPECT_GT(coarseColours(image), 12u) << "frame " << frame << " is flat";
    }
}

// The projects to copy for a run: the global project's gradients are read by every run.
std::vector<std::string> withGlobal(std::vector<std::string> names)
{
    names.push_back("global");
    return names;
}

std::vector<std::string> everyProject()
{
    std::vector<std::string> names;
    for (const char* production : kProductions)
        for (const std::string& name : startupProductionProjects(production))
            names.push_back(name);
    return names;
}
} // namespace

class ProductionRecording : public testing::TestWithParam<const char*>
{
};

TEST_P(ProductionRecording, LoadsAndSavesItsWholeListAndDrawsLitFrames)
{
    ScopedTempDir dir;
    const std::vector<std::string> names = startupProductionProjects(GetParam());
    mirrorAssets(dir.path / "assets", nullptr, withGlobal(names));
    EXPECT_EQ(recordFrames(GetParam(), kFrames), 0);
    expectLitFrames(kFrames);

    const std::string log = readTextFile(dir.path / "app_log.txt");
    const LogErrors errors = logErrors(log);
    EXPECT_EQ(errors.unexpected, "");
    EXPECT_EQ(errors.graphLoads, names.size());
    for (const std::string& name : names)
    {
        EXPECT_NE(log.find("Loading Graph for projects/" + name + "/graph.json Done"), std::string::npos) << name;
        // The exit saves visit every project of the list (a file whose bytes would not change is left alone).
        EXPECT_NE(log.find("projects/" + name + "/variables.json>"), std::string::npos) << name;
    }
}

INSTANTIATE_TEST_SUITE_P(Productions, ProductionRecording, testing::ValuesIn(kProductions),
                         [](const testing::TestParamInfo<const char*>& info) { return std::string(info.param + 1); });

class ProjectRecording : public testing::TestWithParam<std::string>
{
};

TEST_P(ProjectRecording, DrawsLitFramesAlone)
{
    ScopedTempDir dir;
    mirrorAssets(dir.path / "assets", nullptr, withGlobal({GetParam()}));
    EXPECT_EQ(recordFrames("-project " + GetParam(), kFrames), 0);
    expectLitFrames(kFrames);
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_EQ(log.find("Missing:<"), std::string::npos) << log;
    const LogErrors errors = logErrors(log);
    EXPECT_EQ(errors.unexpected, "");
    EXPECT_EQ(errors.graphLoads, 1u);
}

INSTANTIATE_TEST_SUITE_P(Projects, ProjectRecording, testing::ValuesIn(everyProject()),
                         [](const testing::TestParamInfo<std::string>& info) { return info.param; });
