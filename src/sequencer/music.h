#pragma once
#include "platform/music_stream.h"

#include <cstdint>
#include <optional>
#include <string>

// The music and the time source of the timeline.
extern std::string audio_track_name; // relative to the asset base folder
extern AudioStream audio_stream;
extern bool audio_loaded;
extern bool audio_paused;
extern bool sync_to_audio;
extern bool audio_initialised;

// Opens the output once, the stream when none is open, and plays. A stream that cannot be opened (its reader
// going round in it included) leaves the audio unloaded with one line, so a later call tries the file again.
void musicStart();
// The track name was changed: the music open from the old name stops and is closed, so that the next start
// plays the named one and the session plays what a save writes.
void musicChangeTrack();
// Logs "Failed to init bass!" and ends the process with exit code 10.
[[noreturn]] void die();
double musicPositionSeconds();
// The music was opened and has played to its end.
bool musicEnded();
// The frame follows the music ("Sync To Audio") and the music has played to its end: the frame goes on by the
// clock.
bool musicPlayedOut();
// Toggles the pause of a loaded stream. While the frame follows the music, a pause holds the frame where the
// music stopped.
void musicTogglePause();
// The editor's Space key: the engine clock stops or goes on, and the music with it when it is loaded; time
// spent paused is not counted. A pause holds the current frame, the music and the clock at the start of the
// frame the timeline has reached.
void playbackTogglePause();
// Closes the music and the output and forgets the track, as at start-up.
void musicReset();
// Moves the current frame from the music or the engine clock, loops, and publishes it as timeline_frame. Music whose
// reader went round while it played or was moved is closed first, with one line, and the engine clock goes on from
// where it stood.
void timelineAdvanceFrame();
// The engine clock as the last frame advance read it: the time of the frame the timeline shows.
float timelineAdvanceClock();
// The production time in seconds when the timeline drives it; empty when the engine clock does. Closes music whose
// reader went round first, as the frame advance does.
std::optional<double> timelineTimeSeconds();
// Timeline frames at a time in seconds, fractional. A time set to a frame's start can read back a little short
// of it (the clock keeps single-precision seconds, the music whole samples): within a small part of a frame it
// is that frame's start exactly.
double timelineFramesAt(double seconds, int32_t framesPerSecond);
