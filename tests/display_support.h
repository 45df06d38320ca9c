#pragma once
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

// How long one awaited event of a run (its window, a frame on the screen, a file, the exit saves) may take on a slow,
// loaded 2-core machine without a GPU. Waits end at the event; a run that reaches the limit has failed.
inline constexpr std::chrono::seconds kSlowRunLimit{600};

// A private X server for one test, 1920x1080x24, so that tests never share a display.
class XvfbServer
{
  public:
    XvfbServer()
    {
        int fds[2];
        if (pipe(fds) != 0)
            return;
        pid = fork();
        if (pid == 0)
        {
            // The server must not hold the test's output open, or whoever reads it waits for the server.
            close(fds[0]);
            const int null = open("/dev/null", O_WRONLY);
            dup2(null, 1);
            dup2(null, 2);
            const std::string fd = std::to_string(fds[1]);
            // No key auto-repeat: on a loaded machine a key that xdotool holds a little long must not type twice.
            execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-r",
                   static_cast<char*>(nullptr));
            _exit(127);
        }
        close(fds[1]);
        char text[32] = {};
        size_t used = 0;
        while (used + 1 < sizeof(text) && read(fds[0], text + used, 1) == 1 && text[used] != '\n')
            ++used;
        close(fds[0]);
        if (used > 0)
            display.append(":").append(text, used);
    }
    ~XvfbServer() { stop(); }
    // Ends the server, as a crash or a logout that takes it down does.
    void stop()
    {
        if (pid > 0)
        {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        pid = -1;
    }
    XvfbServer(const XvfbServer&) = delete;
    XvfbServer& operator=(const XvfbServer&) = delete;

    // Runs a shell command with DISPLAY pointing at this server and returns its standard output.
    std::string run(const std::string& command) const
    {
        FILE* pipe = popen(("DISPLAY=" + display + " " + command).c_str(), "r");
        std::string output;
        char buffer[256];
        while (size_t n = fread(buffer, 1, sizeof(buffer), pipe))
            output.append(buffer, n);
        pclose(pipe);
        return output;
    }

    // Asks the named top-level window to close, as a window manager's close button does.
    bool closeWindow(const std::string& title) const;
    // Sends the named top-level window left button presses and releases that the server timed at the given
    // milliseconds, and returns once the server has passed them on.
    struct ButtonEvent
    {
        bool press;
        unsigned long milliseconds;
    };
    bool sendLeftButton(const std::string& title, const std::vector<ButtonEvent>& events) const;
    // Sends the named top-level window a press and a release of the key that carries the key symbol.
    bool sendKey(const std::string& title, unsigned long keysym) const;

    std::string display;

  private:
    pid_t pid = -1;
};

// Where a program started in the background writes: a file it makes, a descriptor (a pipe's end), or a terminal
// (a pseudo-terminal's far end) it takes as its own in a session of its own, as a shell's foreground job has it.
struct RunConsole
{
    std::string file;
    int descriptor = -1;
    std::string terminal;
};

// A program started in the background with its output in a file, or another console.
class BackgroundRun
{
  public:
    BackgroundRun(const std::vector<std::string>& args, const std::string& display, const std::string& outputFile)
        : BackgroundRun(args, display, RunConsole{outputFile, -1, ""})
    {
    }
    BackgroundRun(const std::vector<std::string>& args, const std::string& display, const RunConsole& console)
    {
        std::vector<std::string> env;
        for (char** e = environ; *e; ++e)
            if (std::string(*e).rfind("DISPLAY=", 0) != 0)
                env.emplace_back(*e);
        env.push_back("DISPLAY=" + display);
        std::vector<char*> argv, envp;
        for (const std::string& a : args)
            argv.push_back(const_cast<char*>(a.c_str()));
        argv.push_back(nullptr);
        for (std::string& e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        if (!console.terminal.empty())
        {
            // Opened after setsid, the terminal becomes the controlling one and the program its foreground group.
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
            posix_spawn_file_actions_addopen(&actions, 0, console.terminal.c_str(), O_RDWR, 0);
            posix_spawn_file_actions_adddup2(&actions, 0, 1);
        }
        else if (console.descriptor >= 0)
            posix_spawn_file_actions_adddup2(&actions, console.descriptor, 1);
        else
            posix_spawn_file_actions_addopen(&actions, 1, console.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&actions, 1, 2);
        if (posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data()) != 0)
            pid = -1;
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
    }
    ~BackgroundRun()
    {
        if (pid > 0 && !finished)
        {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }
    BackgroundRun(const BackgroundRun&) = delete;
    BackgroundRun& operator=(const BackgroundRun&) = delete;

    pid_t processId() const { return pid; }

    // The exit code, or -1 when the program did not end in time (it is then killed).
    int wait(std::chrono::seconds limit)
    {
        const auto end = std::chrono::steady_clock::now() + limit;
        int status = 0;
        while (std::chrono::steady_clock::now() < end)
        {
            if (waitpid(pid, &status, WNOHANG) == pid)
            {
                finished = true;
                return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return -1;
    }

  private:
    pid_t pid = -1;
    bool finished = false;
};
