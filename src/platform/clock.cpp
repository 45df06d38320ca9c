/*
 * Reads the steady clock in nanoseconds; a difference of two counters divided by clockFrequency()
 * is a time in seconds.
 */
#include "platform/clock.h"

#include <chrono>
#include <thread>

int64_t clockCounter()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

int64_t clockFrequency() { return 1000000000; }

void clockSleepMs(uint32_t milliseconds) { std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds)); }
