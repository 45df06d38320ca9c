#pragma once
#include <string>

// The "Sequencer" window: the tool bar, the timeline widget with the keyframe editing of its rows, and key
// navigation. Drawn once per editor frame while *open is set; the current frame advances every call, also
// while the window is hidden or collapsed. Its first-use size is 500 x 400 unless the caller set one.
void SequencerWindow(bool* open);
// The tool bar's "Global Time" text: the time of the current frame, and whether playback is paused.
std::string globalTimeLabel();
