#include "core/clock.h"
#include "core/data_files.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <vector>

namespace
{
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

class MusicTimeTest : public testing::Test
{
  protected:
    void SetUp() override
    {
        dataSetBasePath((dir.path.string() + "/").c_str());
        writeTone((dir.path / "music.wav").string(), 22050, 4.0);
        sequenceReset();
        s = sequenceGet();
        engineClock = EngineClock{};
        timeReset();
    }
    void TearDown() override { musicReset(); }

    ScopedTempDir dir;
    Sequence* s = nullptr;
};
} // namespace

TEST_F(MusicTimeTest, AFailedOpenIsRetriedByTheNextStart)
{
    audio_track_name = "missing.wav";
    musicStart();
    EXPECT_TRUE(audio_initialised);
    EXPECT_FALSE(audio_loaded);

    audio_track_name = "music.wav";
    musicStart();
    EXPECT_TRUE(audio_loaded);
    EXPECT_NE(audio_stream, 0u);
}

TEST_F(MusicTimeTest, FramesFollowTheMusicAndHoldWhilePaused)
{
    audio_track_name = "music.wav";
    musicStart();
    ASSERT_TRUE(audio_loaded);
    sync_to_audio = true;

    s->SetCurrentFrame(150);
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 150);
    EXPECT_LT(s->frame_current, 180);
    EXPECT_EQ(timeline_frame, s->frame_current);

    musicTogglePause();
    ASSERT_TRUE(audio_paused);
    timelineAdvanceFrame();
    const int32_t held = s->frame_current;
    sleepMs(150);
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, held) << "paused music holds the frame";

    // Looping does not jump while paused, and does once playing again.
    s->loop_enabled = true;
    s->loop_start = 20;
    s->loop_end = 100;
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, held);
    musicTogglePause();
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, 20);
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 20);
    EXPECT_LT(s->frame_current, 50) << "the stream was seeked to the loop start";

    s->export_time_to_global = true;
    ASSERT_TRUE(timelineTimeSeconds().has_value());
    EXPECT_NEAR(*timelineTimeSeconds(), s->frame_current / 100.0, 0.3);
}

TEST_F(MusicTimeTest, WithoutMusicTheEngineClockDrivesAndLoopsTheFrame)
{
    sync_to_audio = false;
    s->SetCurrentFrame(-5);
    EXPECT_EQ(s->frame_current, 0);

    s->SetCurrentFrame(150);
    EXPECT_FLOAT_EQ(engineTime(1.0f), 1.5f);
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, 150);

    struct Case
    {
        int32_t loopStart, loopEnd, frame, expected;
    };
    const Case cases[] = {
        {100, 200, 200, 100}, // the end frame is already outside
        {100, 200, 99, 100},  // before the start
        {100, 200, 150, 150},
        {100, 100, 250, 250}, // an empty loop never loops
    };
    s->loop_enabled = true;
    for (const Case& c : cases)
    {
        s->loop_start = c.loopStart;
        s->loop_end = c.loopEnd;
        s->SetCurrentFrame(c.frame);
        timelineAdvanceFrame();
        EXPECT_EQ(s->frame_current, c.expected) << "frame " << c.frame;
    }

    s->export_time_to_global = true;
    s->frame_current = 300;
    ASSERT_TRUE(timelineTimeSeconds().has_value());
    EXPECT_DOUBLE_EQ(*timelineTimeSeconds(), 3.0);
    sync_to_audio = true;
    EXPECT_FALSE(timelineTimeSeconds().has_value()) << "music that never opened leaves the time to the clock";
}

// A loop jump puts the music and the clock at the loop start, whichever the frame follows. The clock steps
// with the frame counter here, so it reads exactly what it was set to.
TEST_F(MusicTimeTest, ALoopJumpMovesTheMusicAndTheClock)
{
    audio_track_name = "music.wav";
    musicStart();
    ASSERT_TRUE(audio_loaded);
    timeEnableFixedStep(100.0f);
    s->loop_enabled = true;
    s->loop_start = 20;
    s->loop_end = 100;
    for (const bool sync : {false, true})
    {
        sync_to_audio = sync;
        // Following the clock, the music may be paused; following the music, a loop needs it playing.
        if (audio_paused == sync)
            musicTogglePause();
        s->SetCurrentFrame(390);
        timelineAdvanceFrame();
        EXPECT_EQ(s->frame_current, 20) << sync;
        EXPECT_FLOAT_EQ(engineTime(1.0f), 0.2f) << sync;
        if (sync)
            EXPECT_GE(musicPositionSeconds(), 0.2);
        else
            EXPECT_DOUBLE_EQ(musicPositionSeconds(), 0.2) << "the paused music waits at the loop start";
    }
}

// A frame the timeline is put on reads back as that frame's start, exactly: from the clock and the music that were
// moved to it, and from the single-precision time the frame is rendered at, whichever source gives the time.
TEST_F(MusicTimeTest, AFramePutOnTheTimelineReadsBackAsItsStart)
{
    audio_track_name = "music.wav";
    musicStart();
    ASSERT_TRUE(audio_loaded);
    playbackTogglePause();
    ASSERT_TRUE(audio_paused && engineClock.paused);
    s->export_time_to_global = true;
    std::vector<int32_t> missed;
    for (int32_t frame = 0; frame < 400; ++frame)
    {
        s->SetCurrentFrame(frame);
        sync_to_audio = false;
        timelineAdvanceFrame();
        const double fromFrame = timelineFramesAt(float(*timelineTimeSeconds()), 100);
        sync_to_audio = true;
        const double fromMusic = timelineFramesAt(float(*timelineTimeSeconds()), 100);
        if (s->frame_current != frame || fromFrame != frame || fromMusic != frame)
            missed.push_back(frame);
    }
    EXPECT_TRUE(missed.empty()) << testing::PrintToString(missed);
}
