#pragma once

// The key a window's key event stands for in the UI: GLFW's own code, or Enter for the Linefeed key, which GLFW
// leaves unnamed (xdotool types a newline as it, and some keyboards have one).
int windowKey(int key, int scancode);
