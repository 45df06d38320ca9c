#include "platform/music_stream.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
} // namespace

TEST(MusicStream, PlaysSeeksAndPausesWithOrWithoutASoundDevice)
{
    ScopedTempDir dir;
    writeTone((dir.path / "music.wav").string(), 44100, 3.0);
    ASSERT_TRUE(audioInit(44100));
    std::string problem;
    EXPECT_EQ(audioStreamCreateMemory("no sound", problem), 0u);
    EXPECT_FALSE(problem.empty());
    const AudioStream stream = audioStreamCreateMemory(readTextFile(dir.path / "music.wav"), problem);
    ASSERT_NE(stream, 0u) << "a second open after a failed one works";
    EXPECT_EQ(problem, "");

    // Stereo float samples at the output rate.
    EXPECT_EQ(audioChannelSeconds2Bytes(stream, 1.0), 44100u * 2 * 4);
    EXPECT_DOUBLE_EQ(audioChannelBytes2Seconds(stream, 44100u * 2 * 4 / 2), 0.5);

    audioStart();
    audioChannelPlay(stream, false);
    sleepMs(400);
    const double played = audioChannelBytes2Seconds(stream, audioChannelGetPosition(stream));
    EXPECT_GT(played, 0.15) << "positions advance in real time";
    EXPECT_LT(played, 1.5);

    audioChannelPause(stream);
    sleepMs(50);
    const uint64_t held = audioChannelGetPosition(stream);
    sleepMs(200);
    EXPECT_EQ(audioChannelGetPosition(stream), held) << "a paused stream holds its position";

    audioChannelSetPosition(stream, audioChannelSeconds2Bytes(stream, 2.0));
    EXPECT_DOUBLE_EQ(audioChannelBytes2Seconds(stream, audioChannelGetPosition(stream)), 2.0);
    audioChannelPlay(stream, false);
    sleepMs(200);
    EXPECT_GT(audioChannelBytes2Seconds(stream, audioChannelGetPosition(stream)), 2.0) << "continues from the seek";
    audioChannelPlay(stream, true);
    EXPECT_LT(audioChannelBytes2Seconds(stream, audioChannelGetPosition(stream)), 0.5) << "restart rewinds";
    audioFree();
}
