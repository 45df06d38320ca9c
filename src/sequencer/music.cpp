#include "sequencer/music.h"

#include "core/clock.h"
#include "core/data_files.h"
#include "core/log.h"
#include "sequencer/keyframes.h"
#include "sequencer/sequence.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

std::string audio_track_name;
AudioStream audio_stream = 0;
bool audio_loaded = false;
bool audio_paused = false;
bool sync_to_audio = false;
bool audio_initialised = false;

namespace
{
bool musicEndSaid = false; // the line that the open music played out was logged
// The music may have run ahead of the clock since this was set: the last frame advance read the music's position,
// or the music was started.
bool followedMusic = false;
} // namespace

void die()
{
    LOG_ERROR("die", __LINE__, "Failed to init bass!\\n");
    fputs("Failed to open a sound output\n", stderr);
    exit(10);
}

namespace
{
constexpr const char* kOnByTheClock = ": the timeline goes on by the clock";

// The track's name as written: a NUL in it is shown, not taken for its end.
std::string shownTrackName()
{
    std::string shown;
    for (char c : audio_track_name)
        shown += c == '\0' ? std::string("\\0") : std::string(1, c);
    return shown;
}

// The name comes from a project file or the window: like every path a project names, it stays inside the asset
// folder, and the file is read only as resolved there. The read refuses a FIFO, a device or a file over the size
// limit without waiting on it, each with its reason; the decoder only sees the bytes, within its budget.
void openTrack()
{
    if (const std::string refused = dataPathRefusal(audio_track_name); !refused.empty())
    {
        LOG_WARN("musicStart", __LINE__, "The music <%s> %s%s", shownTrackName().c_str(), refused.c_str(),
                 kOnByTheClock);
        return;
    }
    std::optional<std::string> bytes = dataLoadConfinedBytes(audio_track_name, kOnByTheClock);
    if (!bytes)
        return;
    const std::string path = dataFullPathStr(audio_track_name);
    std::string problem;
    audio_stream = audioStreamCreateMemory(std::move(*bytes), problem);
    if (audio_stream == 0)
        LOG_WARN("musicStart", __LINE__, "Cannot open the music file <%s>: %s%s", path.c_str(), problem.c_str(),
                 kOnByTheClock);
    else if (!problem.empty())
        LOG_WARN("musicStart", __LINE__, "The music file <%s> plays only as far as it goes: %s", path.c_str(),
                 problem.c_str());
}
} // namespace

void musicStart()
{
    if (!audio_initialised)
    {
        if (!audioInit(44100))
            die();
        audio_initialised = true;
        if (audioUsesNullOutput())
            LOG_INFO("musicStart", __LINE__, "No sound device: the music plays on a silent output");
    }
    if (audio_stream == 0)
        openTrack();
    audio_loaded = audio_stream != 0;
    if (audio_loaded)
    {
        audioStart();
        audioChannelPlay(audio_stream, false);
        audio_paused = false;
        followedMusic = true;
    }
}

void musicChangeTrack()
{
    if (audio_stream == 0)
        return;
    audioStreamClose(audio_stream);
    audio_stream = 0;
    audio_loaded = false;
    audio_paused = false;
    musicEndSaid = false;
    followedMusic = false;
}

void musicReset()
{
    musicEndSaid = false;
    followedMusic = false;
    audioFree();
    audio_track_name.clear();
    audio_stream = 0;
    audio_loaded = false;
    audio_paused = false;
    sync_to_audio = false;
    audio_initialised = false;
}

bool musicEnded() { return audio_loaded && audioChannelEnded(audio_stream); }

bool musicPlayedOut() { return sync_to_audio && musicEnded(); }

double musicPositionSeconds() { return audioChannelBytes2Seconds(audio_stream, audioChannelGetPosition(audio_stream)); }

namespace
{
float advanceClock = 0.0f; // the engine clock as the last frame advance read it
// Far above what single-precision seconds lose over a production, far below a frame.
constexpr double kFrameSlack = 1.0 / 32.0;

int32_t wholeFrameAt(double seconds, int32_t framesPerSecond)
{
    return int32_t(std::floor(timelineFramesAt(seconds, framesPerSecond)));
}

void setStreamPaused(bool paused)
{
    audio_paused = paused;
    if (paused)
        audioChannelPause(audio_stream);
    else
        audioChannelPlay(audio_stream, false);
}

void setClock(double seconds)
{
    timeReset();
    timeSet(seconds);
}

// Music whose reader went round while it played or was moved cannot play on: it is closed with one line, as music
// that cannot be opened, and the clock goes on from where the music stood.
void dropFaultedMusic()
{
    const std::string fault = audio_loaded ? audioChannelFault(audio_stream) : std::string();
    if (fault.empty())
        return;
    const double at = musicPositionSeconds();
    LOG_WARN("dropFaultedMusic", __LINE__, "Cannot play on the music file <%s>: %s%s",
             dataFullPathStr(audio_track_name).c_str(), fault.c_str(), kOnByTheClock);
    musicChangeTrack();
    setClock(at);
}

void seekStream(double seconds)
{
    audioChannelSetPosition(audio_stream, audioChannelSeconds2Bytes(audio_stream, seconds));
    dropFaultedMusic();
}

// Both sources the frame advance can read go to the frame's start, whichever it reads now: else a frame set while
// the music plays would snap back to the clock, and switching "Sync To Audio" would jump to wherever the other
// stood.
void moveTimeSources(int32_t frame, int32_t framesPerSecond)
{
    const double seconds = double(frame) / framesPerSecond;
    if (audio_loaded)
        seekStream(seconds);
    setClock(seconds);
    followedMusic = false;
}

// The frame the timeline has reached by now, read from the source the frame advance follows: at a few frames a
// second the last advance is long past.
int32_t reachedFrame(const Sequence* s)
{
    if (!sync_to_audio || musicPlayedOut())
        return wholeFrameAt(engineSeconds(), s->frames_per_second);
    return audio_loaded ? wholeFrameAt(musicPositionSeconds(), s->frames_per_second) : s->frame_current;
}

// Where a playing timeline goes from `frame`: a frame outside a loop that is on jumps to its start. A loop without
// length loops the whole timeline, so that playback never runs past the frame count.
int32_t loopedFrame(const Sequence* s, int32_t frame)
{
    if (!s->loop_enabled)
        return frame;
    if (s->loop_end == s->loop_start)
        return frame >= s->frame_end ? 0 : frame;
    // A loop that starts before frame 0 jumps to 0: the current frame is never below it.
    return frame >= s->loop_end || frame < s->loop_start ? std::max(s->loop_start, 0) : frame;
}

// A pause stops the frame, the music and the clock together, on the start of the frame reached. At a few frames a
// second the sources may have run past the loop's end since the last advance: the pause holds where the loop
// would have taken them.
void holdReachedFrame()
{
    Sequence* s = sequenceGet();
    s->SetCurrentFrame(loopedFrame(s, reachedFrame(s)));
}
} // namespace

double timelineFramesAt(double seconds, int32_t framesPerSecond)
{
    const double frames = seconds * framesPerSecond;
    const double whole = std::round(frames);
    return std::abs(frames - whole) < kFrameSlack ? whole : frames;
}

void musicTogglePause()
{
    if (!audio_loaded)
        return;
    setStreamPaused(!audio_paused);
    if (audio_paused && sync_to_audio)
        holdReachedFrame();
    // Past the music's end the clock, which this button leaves running, goes on from the frame held.
    else if (musicPlayedOut())
        setClock(double(sequenceGet()->frame_current) / sequenceGet()->frames_per_second);
}

void playbackTogglePause()
{
    const bool resume = audio_loaded ? audio_paused : engineClock.paused != 0;
    // The clock is only moved when its state differs: resuming a running clock would jump it forward.
    if (resume && engineClock.paused)
        timeResume();
    else if (!resume && !engineClock.paused)
        timePause();
    if (audio_loaded)
        setStreamPaused(!resume);
    if (!resume)
        holdReachedFrame();
}

void Sequence::SetCurrentFrame(int32_t frame)
{
    frame_current = std::max(frame, 0);
    moveTimeSources(frame_current, frames_per_second);
}

void timelineAdvanceFrame()
{
    dropFaultedMusic();
    Sequence* s = sequenceGet();
    // Music that has played out hands the frame to the clock, which goes on from where the music stopped; Loop and
    // the ruler move both, so that music they move back into plays again.
    const bool playedOut = musicPlayedOut();
    if (playedOut && !audio_paused && followedMusic)
        setClock(musicPositionSeconds());
    if (playedOut && !musicEndSaid)
    {
        musicEndSaid = true;
        const double end = musicPositionSeconds();
        LOG_INFO("timelineAdvanceFrame", __LINE__,
                 "The music <%s> has played out at %d:%06.3f: the timeline goes on by the clock",
                 audio_track_name.c_str(), int32_t(end / 60), std::fmod(end, 60.0));
    }
    const double clock = engineSeconds();
    followedMusic = sync_to_audio && audio_loaded && !playedOut;
    // Without an open stream there is no position to follow; the frame stays where it is.
    if (followedMusic && !audio_paused)
        s->frame_current = wholeFrameAt(musicPositionSeconds(), s->frames_per_second);
    else if (!sync_to_audio || (playedOut && !audio_paused))
        s->frame_current = wholeFrameAt(clock, s->frames_per_second);

    const int32_t looped = loopedFrame(s, s->frame_current);
    advanceClock = float(clock);
    if (looped != s->frame_current && !engineClock.paused && !(sync_to_audio && audio_paused))
    {
        s->frame_current = looped;
        moveTimeSources(looped, s->frames_per_second);
        advanceClock = engineTime(1.0f);
    }
    if (s->frame_current != timeline_frame)
        keyframeReleaseEdits();
    timeline_frame = s->frame_current;
}

float timelineAdvanceClock() { return advanceClock; }

std::optional<double> timelineTimeSeconds()
{
    dropFaultedMusic();
    const Sequence* s = timelineSequence;
    if (!s || !s->export_time_to_global)
        return std::nullopt;
    if (sync_to_audio)
    {
        // A show whose music could not be opened still runs, and ends, on the engine clock; so does the editor's
        // timeline past the music's end.
        if (!audio_loaded || musicEnded())
            return std::nullopt;
        return musicPositionSeconds();
    }
    return s->frame_current / 100.0;
}
