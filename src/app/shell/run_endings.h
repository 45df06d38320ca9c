#pragma once
#include <functional>

// The ways a run ends besides its window's close, ESC and the production's end: ending signals, a display that goes
// away, memory that runs out. None of them is a crash: each ends through the exit saves, or before the first frame
// with nothing written.

// SIGINT (Ctrl-C), SIGTERM and SIGHUP (a closed terminal, a logout) end the run as a close of its window does in the
// editor and as ESC does in the player and the recorder, however many arrive together. Only a SIGINT or SIGTERM that
// comes seconds after the first ends the process at once, with one line. SIGPIPE is ignored: an output that closes
// fails its writes and nothing more.
void appEndOnSignals();
// The first ending signal once one came, else 0; its line is logged the first time it is seen.
int appEndSignal();

// What a lost display or a lack of memory runs before the run ends, installed once the projects are loaded whole:
// before that the run ends without writing anything.
void appSetExitSaves(std::function<void()> saves);
// The display's connection breaking (its X server ended) ends the run with one line, through the exit saves, which
// need no window, and exit code 14.
void appEndOnLostDisplay();
// Device or host memory running out ends the run with one line naming what could not be made, through the exit
// saves, and exit code 15.
void appEndOnOutOfMemory();
