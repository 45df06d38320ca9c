#include "core/log.h"

#include "platform/clock.h"

#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <unistd.h>
#include <utility>

namespace
{
std::mutex logMutex;
FILE* logFile = nullptr;
std::atomic<int> logDescriptor{-1}; // the file's, for signal handlers
bool logOpenAttempted = false;
bool logEcho = true;
thread_local bool logMuted = false;

// The file is read as plain text: a line's leading red or yellow becomes a word, and the console's other colour
// sequences (ESC '[' parameters 'm') stay out of it.
void writePlain(const char* text, FILE* file)
{
    for (const auto& [colour, word] : {std::pair{QV_LOG_RED, "ERROR "}, std::pair{QV_LOG_YELLOW, "WARNING "}})
        if (strncmp(text, colour, strlen(colour)) == 0)
        {
            fputs(word, file);
            text += strlen(colour);
            break;
        }
    const char* run = text;
    for (const char* c = text; *c; ++c)
    {
        if (c[0] != '\033' || c[1] != '[')
            continue;
        const char* end = c + 2;
        while ((*end >= '0' && *end <= '9') || *end == ';')
            ++end;
        if (*end != 'm')
            continue;
        fwrite(run, 1, size_t(c - run), file);
        run = end + 1;
        c = end;
    }
    fputs(run, file);
}
} // namespace

void logSetConsoleEcho(bool on) { logEcho = on; }

void logSetMuted(bool muted) { logMuted = muted; }

void logReset()
{
    std::lock_guard lock(logMutex);
    logDescriptor = -1;
    if (logFile)
        fclose(logFile);
    logFile = nullptr;
    logOpenAttempted = false;
    logEcho = true;
}

bool logConsoleEcho() { return logEcho; }

void logWriteFromSignalHandler(const char* line)
{
    const int descriptor = logDescriptor;
    if (descriptor < 0)
        return;
    [[maybe_unused]] const ssize_t written = write(descriptor, line, strlen(line));
}

void logColorReset()
{
    if (!logEcho || logMuted)
        return;
    fputs("\033[39m\n", stdout);
    // A console that went away (a closed terminal, a pipe whose reader ended) gets no more lines; the file goes on.
    if (ferror(stdout))
    {
        const int error = errno;
        clearerr(stdout);
        logEcho = false;
        LOG_WARN("logColorReset", __LINE__, "The console is gone (%s): its echo stops; the log goes on in this file",
                 strerror(error));
    }
}

void logPrintf(const char* format, ...)
{
    if (logMuted)
        return;
    bool openFailed = false;
    {
        std::lock_guard lock(logMutex);
        if (!logOpenAttempted)
        {
            logOpenAttempted = true;
            logFile = fopen("app_log.txt", "w");
            openFailed = logFile == nullptr;
            if (logFile)
                logDescriptor = fileno(logFile);
            // Also on standard error, with the reason: the player keeps its console quiet.
            if (openFailed)
                fprintf(stderr, "Failed to initialize log file <app_log.txt>: %s\n", strerror(errno));
        }
    }
    // Reported after the lock is released: the report goes through this same function.
    if (openFailed)
        LOG_ERROR("log_init", 27, "Failed to initialize log file <app_log.txt>");

    char text[32768];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);

    std::lock_guard lock(logMutex);
    if (logEcho)
        fputs(text, stdout);
    if (logFile)
    {
        writePlain(text, logFile);
        fputc('\n', logFile);
        fflush(logFile);
    }
}

void logErrorToStderr(const char* label, int line, const char* format, ...)
{
    char text[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(text, sizeof(text), format, args);
    va_end(args);
    LOG_ERROR(label, line, "%s", text);
    fprintf(stderr, "%s\n", text);
}

ScopedTimer::ScopedTimer(std::string name) : name(std::move(name)), start(clockCounter()) {}

ScopedTimer::~ScopedTimer()
{
    const uint64_t elapsed = uint64_t(clockCounter() - start);
    const int ms = int(elapsed * 1000 / uint64_t(clockFrequency()));
    logPrintf("[%s : %4d]\"%s : %dms : %.4fs\"", "~ScopedTimer", 19, name.c_str(), ms, double(float(ms / 1000.0)));
    logColorReset();
}
