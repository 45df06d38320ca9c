#pragma once
#include <cstdint>
#include <string>

// Program-wide log: every line goes to "app_log.txt" in the current folder and, when the console
// echo is on (editor mode), to standard output.
void logPrintf(const char* format, ...) __attribute__((format(printf, 1, 2)));
void logColorReset();
void logSetConsoleEcho(bool on);
// Back to the start-up state, for tests that run many cases in one process: the file is closed, the next
// line opens app_log.txt in the current folder again, and the console echo is on.
void logReset();
bool logConsoleEcho();
// Drops the lines of the calling thread while on: for work done again later, whose lines that later run gives.
void logSetMuted(bool muted);
// For a signal handler: the line (with its line feed) goes straight into the file, taking no lock.
void logWriteFromSignalHandler(const char* line);

#define QV_LOG_RED "\033[31m"
#define QV_LOG_YELLOW "\033[33m"

// Call-site convention: "[label : line]" then the message in double quotes, then the colour reset.
#define LOG_LINE(colour, label, line, fmt, ...)                                                                        \
    do                                                                                                                 \
    {                                                                                                                  \
        logPrintf(colour "[%s : %4d]\"" fmt "\"", label, line __VA_OPT__(, ) __VA_ARGS__);                             \
        logColorReset();                                                                                               \
    } while (0)
#define LOG_INFO(label, line, fmt, ...) LOG_LINE("", label, line, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_WARN(label, line, fmt, ...) LOG_LINE(QV_LOG_YELLOW, label, line, fmt __VA_OPT__(, ) __VA_ARGS__)
#define LOG_ERROR(label, line, fmt, ...) LOG_LINE(QV_LOG_RED, label, line, fmt __VA_OPT__(, ) __VA_ARGS__)

// An error the user must see (one that ends the program or drops a project): logged in red like LOG_ERROR and
// also written as one plain line to standard error, which the player otherwise leaves silent.
void logErrorToStderr(const char* label, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));

// Logs how long the enclosing block took when it goes out of scope.
class ScopedTimer
{
  public:
    explicit ScopedTimer(std::string name);
    ~ScopedTimer();
    ScopedTimer(const ScopedTimer&) = delete;
    ScopedTimer& operator=(const ScopedTimer&) = delete;

  private:
    std::string name;
    int64_t start;
};
