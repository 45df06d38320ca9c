/*
 * Checks the engine clock in its fixed-step and wall-clock modes, and the timer that averages
 * frame durations. The clock is one global object, so each of its tests starts with resetClock()
 * and plays the main loop's part by raising frameCounter itself. The timer test follows one node
 * from the first frame through its warm-up, then reads the log for what was reported.
 */
#include "core/clock.h"
#include "core/log.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
// Assigning a fresh clock drops the mode and frame count a previous test left behind; timeReset()
// then makes the present moment the new zero.
void resetClock()
{
    engineClock = EngineClock{};
    timeReset();
}
} // namespace

TEST(EngineClock, FixedStepAdvancesOneSixtiethPerFrame)
{
    resetClock();
    timeEnableFixedStep(60.0f);
    EXPECT_EQ(engineTime(1.0f), 0.0f);
    engineClock.frameCounter += 1;
    EXPECT_FLOAT_EQ(engineTime(1.0f), 1.0f / 60.0f);
    // With the frame before, 60 frames have passed: 60 / 60 is 1 second, and the argument of
    // engineTime scales it, so 2.0 gives 2 seconds.
    engineClock.frameCounter += 59;
    EXPECT_FLOAT_EQ(engineTime(1.0f), 1.0f);
    EXPECT_FLOAT_EQ(engineTime(2.0f), 2.0f);
    timeReset();
    EXPECT_EQ(engineTime(1.0f), 0.0f) << "a reset restarts at the current frame";
}

TEST(EngineClock, SetTimeInBothModes)
{
    resetClock();
    timeSet(1.505f);
    EXPECT_NEAR(engineTime(1.0f), 1.505f, 0.01f);

    timeEnableFixedStep(60.0f);
    // 300 frames would read as 5 seconds. Setting 2.5 has to override that, and six more frames
    // then add 6 / 60 = 0.1.
    engineClock.frameCounter = 300;
    timeSet(2.5f);
    EXPECT_FLOAT_EQ(engineTime(1.0f), 2.5f);
    engineClock.frameCounter += 6;
    EXPECT_FLOAT_EQ(engineTime(1.0f), 2.6f);
}

TEST(EngineClock, PauseFreezesAndResumeSkipsThePausedTime)
{
    resetClock();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // Only the time spent outside the pause may count; the bounds are taken around the calls so a slow
    // machine cannot fail the test.
    const double beforePauseWall = timeSeconds();
    const float beforePause = engineTime(1.0f);
    timePause();
    const double pausedWall = timeSeconds();
    const float atPause = engineTime(1.0f);
    EXPECT_EQ(atPause, beforePause);
    std::this_thread::sleep_for(std::chrono::milliseconds(60));
    EXPECT_EQ(engineTime(1.0f), atPause);
    const double resumeWall = timeSeconds();
    timeResume();
    const float afterResume = engineTime(1.0f);
    const double resumedWall = timeSeconds();
    EXPECT_GE(afterResume, atPause);
    // The clock may have run between the first two wall readings and between the last two, but not
    // in the 60 ms between the pairs. The extra 1e-4 absorbs float rounding.
    EXPECT_LE(afterResume - atPause, (pausedWall - beforePauseWall) + (resumedWall - resumeWall) + 1e-4)
        << "the 60 ms spent paused must not count";
}

// Frames slower than the warm-up of 200 samples still show an average: the one of all samples until then.
TEST(ProfilingTimer, FramesAreTimedStartToStartAndAveragedAfterTheWarmUp)
{
    ScopedTempDir dir;
    logReset();
    logSetConsoleEcho(false);
    using namespace System::Timer;
    EXPECT_EQ(timerFindNode(), nullptr) << "no table before the first frame";
    TimerNode* node = timerFrameBegin();
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(timerFindNode(), node);
    EXPECT_STREQ(node->path, "frame");
    EXPECT_EQ(timerCreateNode(), nullptr) << "a second node for the same path is refused";
    EXPECT_TRUE(node->samples.empty()) << "the first frame has no predecessor to be timed from";
    const double firstStart = node->start;
    EXPECT_EQ(timerFrameBegin(), node);
    ASSERT_EQ(node->samples.size(), 1u);
    EXPECT_FLOAT_EQ(node->last, float(node->start - firstStart)) << "the whole previous frame";
    // Discards the measured sample, so that the warm-up below counts known values alone.
    node->samples.clear();
    node->average = 0.0f;

    for (int i = 0; i < 200; ++i)
        timernodeAddValue(node, i < 100 ? 1.0f : 2.0f);
    // The 200th sample completes the warm-up: (100 * 1 + 100 * 2) / 200 = 1.5. The running total
    // then starts again from zero.
    EXPECT_FLOAT_EQ(node->average, 1.5f);
    EXPECT_EQ(node->total, 0.0);
    timernodeAddValue(node, 0.25f);
    EXPECT_FLOAT_EQ(node->average, 0.25f);
    timernodeAddValue(node, 0.75f);
    // Later averages cover what was added since that restart: (0.25 + 0.75) / 2 = 0.5. The sample
    // list itself keeps growing, to 200 + 2 entries.
    EXPECT_FLOAT_EQ(node->average, 0.5f);
    EXPECT_FLOAT_EQ(node->last, 0.75f);
    EXPECT_EQ(node->samples.size(), 202u);
    timernodeAddValue(nullptr, 1.0f); // ignored

    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("[System::Timer::timerCreateNode :  176]\"Created frame\""), std::string::npos);
    EXPECT_NE(log.find("ERROR [System::Timer::timerCreateNode :  158]\"Timer node already created:frame (frame)\""),
              std::string::npos);
}
