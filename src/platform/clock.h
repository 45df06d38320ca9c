#pragma once
#include <cstdint>

// High-resolution counter and sleep over the steady clock.
int64_t clockCounter();
int64_t clockFrequency();
void clockSleepMs(uint32_t milliseconds);
