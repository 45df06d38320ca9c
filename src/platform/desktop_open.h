#pragma once
#include <string>

// Hands one path to the desktop's opener ("xdg-open", looked up on PATH) as a single argument, without a shell,
// so no character of the path can change the command. 0 once the opener has started, otherwise the errno of the
// failed start (ENOENT when there is no opener). The opener's exit is collected in the background.
int desktopOpen(const std::string& path);
