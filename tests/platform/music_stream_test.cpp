#include "platform/music_stream.h"
#include "sound_files.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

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

namespace
{
// Plays the stream as the output does until it ends; the frames played.
uint64_t playToTheEnd(AudioStream stream)
{
    std::vector<float> block(4096 * 2);
    audioChannelPlay(stream, false);
    for (int i = 0; i < 100000 && !audioChannelEnded(stream) && audioChannelFault(stream).empty(); ++i)
    {
        std::fill(block.begin(), block.end(), 0.0f);
        audioMix(block.data(), 4096, 2);
    }
    audioChannelPause(stream);
    return uint64_t(std::llround(audioChannelBytes2Seconds(stream, audioChannelGetPosition(stream)) * 44100));
}
} // namespace

// The budget that stops a decoder going round in a file never stops one reading a real file, of any format or
// length: each opens without a problem, plays whole, plays on to its end again from a move near it, and from its
// start again. The output is not started: the test plays the streams as the output would.
TEST(MusicStream, FilesOfEveryFormatAndLengthPlayWholeWithinTheirReadingBudget)
{
    ScopedTempDir dir;
    ASSERT_TRUE(audioInit(44100));
    // An MP3 is whole frames of 1152 samples, an ADPCM block 500 samples.
    const auto mp3Seconds = [](double seconds) { return std::ceil(seconds * 44100 / 1152) * 1152 / 44100; };
    const struct
    {
        const char* name;
        std::string bytes; // empty: a WAV tone at 8,000 Hz
        double seconds;
    } cases[] = {
        {"a short WAV", "", 0.05},
        {"a long WAV", "", 150.0},
        {"a short FLAC", flacTone(8000, 0.05), 0.05},
        {"a long FLAC", flacTone(8000, 150.0), 150.0},
        {"a short MP3", mp3Silence(0.05), mp3Seconds(0.05)},
        {"a long MP3", mp3Silence(150.0), mp3Seconds(150.0)},
        {"a short MS-ADPCM WAV", msadpcmWav(1), 500.0 / 22050},
        {"a long MS-ADPCM WAV", msadpcmWav(6615, std::string("\0\1\2\3\4\5\6", 7)), 6615 * 500.0 / 22050},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::string bytes = c.bytes;
        if (bytes.empty())
        {
            writeTone((dir.path / "tone.wav").string(), 8000, c.seconds);
            bytes = readTextFile(dir.path / "tone.wav");
        }
        std::string problem;
        const AudioStream stream = audioStreamCreateMemory(bytes, problem);
        ASSERT_NE(stream, 0u) << problem;
        EXPECT_EQ(problem, "");
        const double seconds = c.seconds;
        const uint64_t frames = uint64_t(seconds * 44100);
        for (const double from : {0.0, seconds - 0.02, 0.0})
        {
            audioChannelSetPosition(stream, audioChannelSeconds2Bytes(stream, from));
            const uint64_t played = playToTheEnd(stream);
            EXPECT_EQ(audioChannelFault(stream), "");
            EXPECT_TRUE(audioChannelEnded(stream)) << "from " << from;
            EXPECT_NEAR(double(played), double(frames), 0.001 * frames + 64) << "from " << from;
        }
        audioStreamClose(stream);
    }
    audioFree();
}
