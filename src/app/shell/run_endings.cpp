#include "app/shell/run_endings.h"

#include "core/exit_codes.h"
#include "core/log.h"
#include "core/startup_options.h"
#include "system/vulkan/vulkan_device.h"

#include <X11/Xlib.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <exception>
#include <fmt/format.h>
#include <new>
#include <string>
#include <thread>
#include <unistd.h>
#include <utility>

namespace
{
// Signals closer together than this are one request to end (a closed terminal sends SIGHUP twice, Ctrl-C reaches
// every process of the group); a later SIGINT or SIGTERM is a user who will not wait for the saves.
constexpr int64_t kMillisecondsBeforeASignalEndsAtOnce = 3000;
constexpr int kEndingSignals[] = {SIGINT, SIGTERM, SIGHUP};

std::atomic<int> firstSignal{0};
std::atomic<int64_t> firstSignalAt{0};
// What a later signal writes as it ends the process, made before any signal can come: the log's line and the
// console's.
char endAtOnceLogLine[3][200];
char endAtOnceLine[3][160];

std::function<void()> exitSaves;
std::thread::id mainThread;
std::terminate_handler previousTerminate = nullptr;

const char* signalName(int signal) { return signal == SIGINT ? "SIGINT" : signal == SIGTERM ? "SIGTERM" : "SIGHUP"; }

size_t signalIndex(int signal) { return signal == SIGINT ? 0 : signal == SIGTERM ? 1 : 2; }

int64_t monotonicMilliseconds()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return int64_t(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void onEndSignal(int signal)
{
    const int savedErrno = errno;
    const int64_t now = monotonicMilliseconds();
    // The time first: whoever sees a first signal sees its time.
    int64_t unset = 0;
    firstSignalAt.compare_exchange_strong(unset, now);
    int none = 0;
    const bool first = firstSignal.compare_exchange_strong(none, signal);
    if (first || signal == SIGHUP || now - firstSignalAt.load() < kMillisecondsBeforeASignalEndsAtOnce)
    {
        errno = savedErrno;
        return;
    }
    logWriteFromSignalHandler(endAtOnceLogLine[signalIndex(signal)]);
    const char* line = endAtOnceLine[signalIndex(signal)];
    [[maybe_unused]] const ssize_t written = write(STDERR_FILENO, line, strlen(line));
    // Ended by the signal itself, as the shell expects of an interrupted program.
    struct sigaction standard = {};
    standard.sa_handler = SIG_DFL;
    sigaction(signal, &standard, nullptr);
    raise(signal);
}

// One line, the exit saves when the projects are loaded and this is the thread that runs them, then the code.
[[noreturn]] void endNow(int code, const std::string& cause)
{
    static std::atomic<bool> ending{false};
    // Memory that runs out again within the saves, or a second thread's failure, ends here.
    if (ending.exchange(true))
        _exit(code);
    const bool saving = exitSaves && std::this_thread::get_id() == mainThread;
    logErrorToStderr("appEnd", __LINE__, "%s: the run ends%s", cause.c_str(),
                     saving      ? " after the exit saves"
                     : exitSaves ? ""
                                 : " before any file is saved");
    if (saving)
        exitSaves();
    fflush(stdout);
    fflush(stderr);
    _exit(code);
}

int onDisplayLost(Display* display)
{
    endNow(kExitDisplayLost, fmt::format("The connection to the display {0} is lost",
                                         display && DisplayString(display) ? DisplayString(display) : ""));
}

void onOutOfMemory(const std::string& what, VkResult result)
{
    endNow(kExitOutOfMemory, fmt::format("Out of memory ({0}): cannot make {1}", vkResultName(result), what));
}

// Where no one catches it, memory the program's own data could not get ends the run as the device's does.
void onTerminate()
{
    if (const std::exception_ptr error = std::current_exception())
    {
        try
        {
            std::rethrow_exception(error);
        }
        catch (const std::bad_alloc&)
        {
            endNow(kExitOutOfMemory, "Out of memory: the program's data cannot grow");
        }
        catch (...)
        {
        }
    }
    if (previousTerminate)
        previousTerminate();
    std::abort();
}
} // namespace

void appEndOnSignals()
{
    // Start-up calls this first, on the thread that runs the frames and the saves.
    mainThread = std::this_thread::get_id();
    for (int signal : kEndingSignals)
    {
        const char* name = signalName(signal);
        snprintf(endAtOnceLine[signalIndex(signal)], sizeof(endAtOnceLine[0]),
                 "%s again, seconds after the first: the run ends at once; a file whose save did not finish keeps "
                 "what it held\n",
                 name);
        snprintf(endAtOnceLogLine[signalIndex(signal)], sizeof(endAtOnceLogLine[0]),
                 "ERROR [appEndOnSignals : %4d]\"%.*s\"\n", __LINE__,
                 int(strlen(endAtOnceLine[signalIndex(signal)]) - 1), endAtOnceLine[signalIndex(signal)]);
    }
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    for (int signal : kEndingSignals)
        sigaddset(&action.sa_mask, signal);
    action.sa_flags = SA_RESTART;
    for (int signal : kEndingSignals)
        sigaction(signal, &action, nullptr);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, nullptr);
}

int appEndSignal()
{
    static bool told = false;
    const int signal = firstSignal;
    if (signal && !told)
    {
        told = true;
        LOG_INFO("appEndOnSignals", __LINE__, "%s: the run ends as %s", signalName(signal),
                 startupOptions.mode == AppMode::Editor ? "when its window is closed" : "ESC does");
    }
    return signal;
}

void appSetExitSaves(std::function<void()> saves) { exitSaves = std::move(saves); }

void appEndOnLostDisplay() { XSetIOErrorHandler(onDisplayLost); }

void appEndOnOutOfMemory()
{
    vkSetOutOfMemoryHandler(onOutOfMemory);
    previousTerminate = std::set_terminate(onTerminate);
}
