#pragma once
#include <cstdint>
#include <vector>

// The engine clock: seconds since the last reset, from the high-resolution counter, or frames at a
// fixed rate in the recorder so that recorded frames do not depend on render speed.
struct EngineClock
{
    int32_t paused = 0;
    int32_t fixedStep = 0;
    double pauseStart = 0.0;
    int32_t fixedStartFrame = 0;
    int32_t baseValid = 0;
    double base = 0.0;
    double now = 0.0;
    float fps = 25.0f;
    int32_t frameCounter = 0;
};

extern EngineClock engineClock;
// Raised by one for every rendered frame; not the clock's fixed-step frame counter.
extern uint32_t renderFrameNumber;

double timeSeconds();
void timeReset();
// Restarts the clock at 0 on its next reading, so that whatever runs before it does not count.
void timeResetAtNextRead();
// The clock's seconds in full precision: the timeline's frames, up to the largest, come from it unrounded.
double engineSeconds();
// engineSeconds in single precision, times scale.
float engineTime(float scale);
// Makes the clock read t seconds from now on.
void timeSet(double t);
void timePause();
void timeResume();
void timeEnableFixedStep(float fps);

namespace System::Timer
{
struct TimerNode
{
    std::vector<float> samples; // grows by 10,000 at a time
    const char* path = nullptr;
    int32_t depth = 0;
    double start = 0.0;
    float average = 0.0f; // over the samples after the first 200, or over all until there are more
    double total = 0.0;
    float last = 0.0f;
};

TimerNode* timerCreateNode();
TimerNode* timerFindNode();
void timernodeAddValue(TimerNode* node, float sample);
const char* timerNodePath();

// Once per frame, at its start: the time since the previous frame's start, so that the whole frame, with its
// submission and presentation, becomes a sample of "frame".
TimerNode* timerFrameBegin();
} // namespace System::Timer
