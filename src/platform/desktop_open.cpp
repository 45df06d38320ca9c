#include "platform/desktop_open.h"

#include <spawn.h>
#include <sys/wait.h>
#include <thread>

extern char** environ;

int desktopOpen(const std::string& path)
{
    std::string program = "xdg-open";
    std::string argument = path;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t child = 0;
    const int error = posix_spawnp(&child, program.c_str(), nullptr, nullptr, argv, environ);
    if (error != 0)
        return error;
    // Waited for so that it does not linger as a zombie; the caller does not wait for the browser.
    std::thread([child] { waitpid(child, nullptr, 0); }).detach();
    return 0;
}
