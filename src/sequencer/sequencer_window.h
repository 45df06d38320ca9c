#pragma once

// The "Sequencer" window: the tool bar, the timeline widget with the keyframe editing of its rows, and key
// navigation. Drawn once per editor frame while *open is set; the current frame advances every call, also
// while the window is hidden or collapsed. Its first-use size is 500 x 400 unless the caller set one.
void SequencerWindow(bool* open);
