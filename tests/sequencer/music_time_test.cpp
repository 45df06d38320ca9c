#include "core/clock.h"
#include "core/data_files.h"
#include "core/log.h"
#include "platform/sound_files.h"
#include "sequencer/music.h"
#include "sequencer/sequence.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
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
    // The clock runs on between the set and the read: a loaded machine may take microseconds there.
    EXPECT_NEAR(engineTime(1.0f), 1.5f, 0.005f);
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, 150);

    struct Case
    {
        int32_t loopStart, loopEnd, frame, expected;
    };
    const Case cases[] = {
        {100, 200, 200, 100},                       // the end frame is already outside
        {100, 200, 99, 100},                        // before the start
        {100, 200, 150, 150}, {100, 100, 250, 250}, // an empty loop is the whole timeline of 300 frames
        {100, 100, 300, 0},   {0, 0, 6224, 0},
        {-3, 100, 150, 0},    {-3, -10, 50, 0}, // a loop starting before frame 0 jumps to 0, never below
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

// At a few frames a second the clock or the music runs past the loop's end between two advances: a pause then holds
// the frame the loop takes it to, with the clock and the music there, never a frame outside the loop.
TEST_F(MusicTimeTest, APausePastTheLoopsEndHoldsTheLoopsStart)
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
        SCOPED_TRACE(sync ? "following the music" : "following the clock");
        sync_to_audio = sync;
        s->SetCurrentFrame(60);
        timelineAdvanceFrame();
        ASSERT_EQ(s->frame_current, 60);
        // The sources move on to frame 150 before the next advance, and Space comes first.
        s->SetCurrentFrame(150);
        s->frame_current = 60;
        playbackTogglePause();
        ASSERT_TRUE(engineClock.paused);
        EXPECT_EQ(s->frame_current, 20);
        EXPECT_FLOAT_EQ(engineTime(1.0f), 0.2f);
        EXPECT_NEAR(musicPositionSeconds(), 0.2, 0.01);
        timelineAdvanceFrame();
        EXPECT_EQ(s->frame_current, 20);
        playbackTogglePause();
        ASSERT_FALSE(engineClock.paused);
    }
}

// A frame the timeline is put on reads back as that frame's start, exactly: from the clock and the music that were
// moved to it, and from the single-precision time the frame is rendered at, whichever source gives the time.
// Music shorter than the timeline, followed with "Sync To Audio": once it has played out one line says so and the
// frame goes on by the clock from the music's end; a loop that reaches back into the music plays it again, and a
// frame put past its end goes on from there.
TEST_F(MusicTimeTest, PastTheMusicsEndTheFrameGoesOnByTheClockAndLoops)
{
    writeTone((dir.path / "short.wav").string(), 22050, 0.2);
    audio_track_name = "short.wav";
    logReset();
    logSetConsoleEcho(false);
    musicStart();
    ASSERT_TRUE(audio_loaded);
    sync_to_audio = true;
    s->loop_enabled = true;
    s->loop_start = 5;
    s->loop_end = 60;
    const auto playedOut = []
    {
        for (int waited = 0; waited < 20000 && !musicEnded(); waited += 5)
            sleepMs(5);
        return musicEnded();
    };
    ASSERT_TRUE(playedOut());
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 19);
    EXPECT_LE(s->frame_current, 20) << "the clock goes on from the music's end";

    timeSet(0.4f);
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 40);
    EXPECT_LT(s->frame_current, 60);
    EXPECT_EQ(timeline_frame, s->frame_current);

    // Past the loop's end: back to its start, where the music plays again.
    timeSet(0.7f);
    timelineAdvanceFrame();
    EXPECT_EQ(s->frame_current, 5);
    EXPECT_FALSE(musicEnded());
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 5);
    EXPECT_LE(s->frame_current, 20) << "the frame follows the music again";

    // A frame put past the music's end (a ruler click) goes on from there by the clock.
    ASSERT_TRUE(playedOut());
    s->SetCurrentFrame(45);
    timelineAdvanceFrame();
    ASSERT_TRUE(playedOut());
    timelineAdvanceFrame();
    EXPECT_GE(s->frame_current, 45);
    EXPECT_LT(s->frame_current, 60);
    s->export_time_to_global = true;
    EXPECT_FALSE(timelineTimeSeconds().has_value()) << "the production's time is the clock's too";

    const std::string log = readTextFile(dir.path / "app_log.txt");
    const std::string line = "The music <short.wav> has played out at 0:00.200: the timeline goes on by the clock";
    EXPECT_NE(log.find(line), std::string::npos) << log;
    EXPECT_EQ(log.find(line), log.rfind(line)) << "one line";
}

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

// The music goes through the checked read before the decoder sees it: what is not a regular file within the size
// limit is refused without being opened, and each refusal or fault is one line with its reason. A truncated file
// still plays as far as it goes.
TEST_F(MusicTimeTest, AMusicFileThatCannotPlayGetsOneLineWithTheReason)
{
    const std::string wav = readTextFile(dir.path / "music.wav");
    std::string noise(4096, '\0');
    std::mt19937 random(7);
    for (char& c : noise)
        c = char(random());
    struct Case
    {
        const char* name;
        std::function<void(const std::filesystem::path&)> make;
        const char* reason; // in the one line naming the file; null: no line
        bool loads;
    };
    const Case cases[] = {
        {"a WAV", [&](const auto& p) { writeTextFile(p, wav); }, nullptr, true},
        {"a truncated WAV", [&](const auto& p) { writeTextFile(p, wav.substr(0, wav.size() / 2)); },
         "plays only as far as it goes: its sound ends before the 4.0 seconds the file gives", true},
        {"missing", [](const auto&) {}, "Failed to find a file", false},
        {"a directory", [](const auto& p) { std::filesystem::create_directory(p); },
         "it is not a regular file (a directory)", false},
        {"a FIFO", [](const auto& p) { ASSERT_EQ(mkfifo(p.c_str(), 0600), 0); }, "it is not a regular file (a FIFO)",
         false},
        {"an empty file", [](const auto& p) { writeTextFile(p, ""); }, "it is empty", false},
        // A stream that ends before it starts would end the show at its first frame.
        {"a WAV without samples", [](const auto& p) { writeTone(p.string(), 22050, 0.0); }, "it holds no sound", false},
        {"random bytes", [&](const auto& p) { writeTextFile(p, noise); },
         "it is not WAV, FLAC or MP3 sound that can be decoded", false},
        // The decoder would take its third block's predictor, and read past its tables with it.
        {"an MS-ADPCM WAV whose block names a predictor beyond the table",
         [](const auto& p) { writeTextFile(p, msadpcmWav(4, std::string("\0\0\11\0", 4))); },
         "its MS-ADPCM block at byte 590 names predictor 9, beyond the 7 there are", false},
        {"over the size limit", [](const auto& p) { std::filesystem::resize_file(p, kDataFileMaxBytes + 1); },
         "it is larger than the limit", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::string name = std::string("case ") + c.name + ".wav";
        if (std::string(c.name) == "over the size limit")
            writeTextFile(dir.path / name, ""); // grown sparse: nothing is written
        c.make(dir.path / name);
        musicReset();
        logReset();
        std::filesystem::remove(dir.path / "app_log.txt");

        // A reader of a FIFO would wait for a writer: one comes along, and says so, should anyone open it.
        std::atomic<bool> done{false}, opened{false};
        std::thread writer(
            [&, fifo = std::filesystem::is_fifo(dir.path / name)]
            {
                while (fifo && !done)
                    if (const int fd = open((dir.path / name).c_str(), O_WRONLY | O_NONBLOCK); fd >= 0)
                    {
                        opened = true;
                        close(fd);
                    }
                    else
                        sleepMs(1);
            });
        audio_track_name = name;
        musicStart();
        done = true;
        writer.join();
        EXPECT_FALSE(opened) << "the file was opened for reading";

        EXPECT_EQ(audio_loaded, c.loads);
        std::vector<std::string> lines;
        std::istringstream log(readTextFile(dir.path / "app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find(name) != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines.size(), c.reason ? 1u : 0u);
        if (c.reason && !lines.empty())
        {
            EXPECT_NE(lines[0].find(c.reason), std::string::npos) << lines[0];
        }
    }
}

namespace
{
// Counts the opens of files, as the system reports them.
class OpenWatch
{
  public:
    OpenWatch() : fd(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
    ~OpenWatch() { close(fd); }
    void watch(const std::filesystem::path& file) { watches[inotify_add_watch(fd, file.c_str(), IN_OPEN)] = file; }
    // The files opened since the last call.
    std::vector<std::filesystem::path> opened()
    {
        std::vector<std::filesystem::path> files;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = read(fd, buffer, sizeof(buffer))) > 0;)
            for (ssize_t at = 0; at < n;)
            {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                files.push_back(watches[event->wd]);
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        return files;
    }

  private:
    int fd;
    std::map<int, std::filesystem::path> watches;
};
} // namespace

// The music's name comes from a project file or the window. One that leads out of the asset folder, or that a join
// cut short would turn into another file's, is refused with one line: no file is opened, and the production's time
// is the clock's. The track itself plays.
TEST_F(MusicTimeTest, AMusicPathOutOfTheAssetFolderIsRefusedAndTheClockDrives)
{
    const std::filesystem::path assets = dir.path / "assets";
    const std::string base = assets.string() + "/";
    dataSetBasePath(base.c_str());
    const std::filesystem::path outside = dir.path / "x.wav", track = assets / "music/quorvane_demo.wav";
    writeTone(outside.string(), 22050, 2.0);
    writeTone(track.string(), 22050, 1.0);
    std::filesystem::create_symlink(outside, assets / "music/out.wav");
    // Its first 1,024 characters joined to the asset folder name the track.
    const size_t room = 1024 - base.size() - std::string("music/quorvane_demo.wav").size();
    std::string cut = "music/" + std::string(room % 2, '/');
    for (size_t i = 0; i < room / 2; ++i)
        cut += "./";
    cut += "quorvane_demo.wav";
    ASSERT_EQ(base.size() + cut.size(), 1024u);
    cut += ".gone";
    while (cut.size() < 2000)
        cut += cut.size() + 2 <= 2000 ? "/a" : "a";

    const struct
    {
        std::string name;
        std::string line; // in the one line naming it; empty: it plays
    } cases[] = {
        {"../x.wav", "leads out of the asset folder: the timeline goes on by the clock"},
        {"music/../../x.wav", "leads out of the asset folder: the timeline goes on by the clock"},
        {outside.string(), "is an absolute path: asset paths are relative to the asset folder: the timeline goes on"},
        {"music/out.wav", "leads out of the asset folder: the timeline goes on by the clock"},
        {cut, "LoadFile: Failed to find a file: " + cut},
        {"music/quorvane_demo.wav", ""},
    };
    OpenWatch opens;
    opens.watch(outside);
    opens.watch(track);
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name.substr(0, 40));
        musicReset();
        logReset();
        std::filesystem::remove(dir.path / "app_log.txt");
        audio_track_name = c.name;
        musicStart();
        sync_to_audio = true;
        s->export_time_to_global = true;

        std::vector<std::string> lines;
        std::istringstream log(readTextFile(dir.path / "app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find(c.name) != std::string::npos)
                lines.push_back(line);
        if (c.line.empty())
        {
            EXPECT_TRUE(audio_loaded);
            EXPECT_TRUE(lines.empty()) << lines.front();
            EXPECT_EQ(opens.opened(), std::vector<std::filesystem::path>{track});
            continue;
        }
        EXPECT_FALSE(audio_loaded);
        EXPECT_FALSE(timelineTimeSeconds().has_value()) << "the clock gives the time";
        EXPECT_TRUE(opens.opened().empty());
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_NE(lines[0].find(c.line), std::string::npos) << lines[0];
    }
}

// The fuzzer's WAV whose reader goes round, as a project's music: it is refused at once with one line naming it,
// nothing plays and the production's time is the clock's. The start runs in a child under a CPU limit: a reader that
// goes round is stopped there, not left to spin.
TEST_F(MusicTimeTest, MusicWhoseReaderGoesRoundIsRefusedAtOnceAndTheClockDrives)
{
    writeTextFile(dir.path / "music/loop.wav", wavWhoseReaderGoesRound());
    logReset();
    logSetConsoleEcho(false);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        const rlimit cpu = {20, 20};
        setrlimit(RLIMIT_CPU, &cpu);
        audio_track_name = "music/loop.wav";
        musicStart();
        sync_to_audio = true;
        s->export_time_to_global = true;
        _exit(audio_loaded ? 1 : timelineTimeSeconds() ? 2 : 0);
    }
    int status = 0;
    rusage used{};
    ASSERT_EQ(wait4(child, &status, 0, &used), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the start did not return: " << strsignal(WTERMSIG(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: music plays; 2: the time is the music's";
    const double cpuSeconds = double(used.ru_utime.tv_sec + used.ru_stime.tv_sec) +
                              double(used.ru_utime.tv_usec + used.ru_stime.tv_usec) / 1e6;
    EXPECT_LT(cpuSeconds, 1.0);

    std::vector<std::string> lines;
    std::istringstream log(readTextFile(dir.path / "app_log.txt"));
    for (std::string line; std::getline(log, line);)
        if (line.find("music/loop.wav") != std::string::npos)
            lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("its reader went round"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("the timeline goes on by the clock"), std::string::npos) << lines[0];
}

// Names that name no music file, each refused with one line that says the timeline goes on by the clock: the
// production's time is the clock's, no file is opened, and the name stays as written for the save.
TEST_F(MusicTimeTest, ANameThatNamesNoMusicFileIsRefusedAndTheClockDrives)
{
    writeTone((dir.path / "music/short.wav").string(), 22050, 0.5);
    const struct
    {
        const char* label;
        std::string name;
        const char* line; // in the one line, before "the timeline goes on by the clock"
    } cases[] = {
        {"a trailing slash", "music/short.wav/", "Failed to find a file: music/short.wav/ (Not a directory"},
        {"a NUL inside", std::string("music/short.wav\0.flac", 21),
         "The music <music/short.wav\\0.flac> has a NUL character inside"},
        {"a folder", "music", "Cannot read the file music: it is not a regular file (a directory)"},
        {"an empty name", "", "Cannot read a file without a name: it names the asset folder"},
    };
    OpenWatch opens;
    opens.watch(dir.path / "music/short.wav");
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        musicReset();
        logReset();
        logSetConsoleEcho(false);
        std::filesystem::remove(dir.path / "app_log.txt");
        audio_track_name = c.name;
        musicStart();
        sync_to_audio = true;
        s->export_time_to_global = true;
        EXPECT_FALSE(audio_loaded);
        EXPECT_FALSE(timelineTimeSeconds().has_value()) << "the clock gives the time";
        EXPECT_TRUE(opens.opened().empty());
        EXPECT_EQ(audio_track_name, c.name);

        std::vector<std::string> lines;
        std::istringstream log(readTextFile(dir.path / "app_log.txt"));
        for (std::string line; std::getline(log, line);)
            if (line.find("LoadFile") != std::string::npos || line.find("The music <") != std::string::npos)
                lines.push_back(line);
        EXPECT_EQ(lines.size(), 1u) << readTextFile(dir.path / "app_log.txt");
        if (lines.empty())
            continue;
        EXPECT_NE(lines[0].find(std::string(c.line)), std::string::npos) << lines[0];
        EXPECT_NE(lines[0].find("the timeline goes on by the clock"), std::string::npos) << lines[0];
    }
}
