/*
 * Keeps the engine's time and measures frame times. The clock is the distance from a stored base
 * to the counter or, in fixed steps, the frames since a start frame divided by the rate; the
 * resets and timeSet update both forms. Reading it through engineSeconds also changes it: now is
 * refreshed unless paused, and a pending reset is completed. The frame timer uses timeSeconds
 * directly, so pauses and resets do not touch it.
 */
#include "core/clock.h"

#include "core/log.h"
#include "platform/clock.h"

#include <cmath>
#include <memory>
#include <new>
#include <string>

EngineClock engineClock;
uint32_t renderFrameNumber = 0;

double timeSeconds() { return double(clockCounter()) / double(clockFrequency()); }

void timeReset()
{
    const double t = timeSeconds();
    engineClock.fixedStartFrame = engineClock.frameCounter;
    engineClock.pauseStart = t;
    engineClock.now = t;
    engineClock.base = t;
    engineClock.baseValid = 1;
}

void timeResetAtNextRead()
{
    engineClock.fixedStartFrame = engineClock.frameCounter;
    engineClock.baseValid = 0;
}

double engineSeconds()
{
    // Comes before the pause test, so a pause does not hold the clock here: only frameCounter
    // moves it. Frame 60 from start frame 10 at 25 fps reads 2 seconds.
    if (engineClock.fixedStep)
        return (double(engineClock.frameCounter) - engineClock.fixedStartFrame) / engineClock.fps;
    double t = engineClock.now;
    if (!engineClock.paused)
        engineClock.now = t = timeSeconds();
    if (!engineClock.baseValid)
    {
        engineClock.base = t;
        engineClock.baseValid = 1;
    }
    return t - engineClock.base;
}

float engineTime(float scale) { return float(engineSeconds()) * scale; }

// Setting 2 seconds at frame 10 and 25 fps puts the start frame at -40, so a fixed-step reading
// gives 50 / 25 = 2. The offset is rounded to whole frames: 0.03 becomes one frame, 0.04 seconds.
void timeSet(double t)
{
    const double now = timeSeconds();
    engineClock.pauseStart = now;
    engineClock.now = now;
    // In fixed steps the time comes from the frame counter, so the start frame carries the offset.
    engineClock.fixedStartFrame = engineClock.frameCounter - int32_t(std::lround(t * engineClock.fps));
    engineClock.baseValid = 1;
    engineClock.base = now - t;
}

void timePause()
{
    engineClock.pauseStart = timeSeconds();
    engineClock.paused = 1;
}

void timeResume()
{
    engineClock.paused = 0;
    // Moves the base by the length of the pause: base 100, paused at 110 and resumed at 115,
    // becomes 105, and a reading at 116 is 11. It relies on timePause having set pauseStart.
    engineClock.base += timeSeconds() - engineClock.pauseStart;
}

void timeEnableFixedStep(float fps)
{
    engineClock.fixedStep = 1;
    engineClock.fps = fps;
}

namespace System::Timer
{
namespace
{
// Must stay a power of two, because timerBucket masks with kBuckets - 1.
constexpr uint32_t kBuckets = 8192;
constexpr size_t kGrowth = 10000;
constexpr int32_t kWarmupSamples = 200;

struct TimerEntry
{
    std::string path;
    std::unique_ptr<TimerNode> node;
    std::unique_ptr<TimerEntry> next;
};

// Nodes and entries live until the process ends.
std::unique_ptr<std::unique_ptr<TimerEntry>[]> timerTable;

uint32_t timerBucket(const char* text)
{
    uint32_t h = 5381;
    for (const char* c = text; *c; ++c)
        h = (h * 33) ^ uint32_t(int32_t(static_cast<signed char>(*c)));
    return h & (kBuckets - 1);
}

TimerEntry* timerFindEntry(const char* path)
{
    if (!timerTable)
        return nullptr;
    for (TimerEntry* e = timerTable[timerBucket(path)].get(); e; e = e->next.get())
        if (e->path == path)
            return e;
    return nullptr;
}

void timerAllocTable()
{
    if (!timerTable)
        timerTable = std::make_unique<std::unique_ptr<TimerEntry>[]>(kBuckets);
}
} // namespace

const char* timerNodePath()
{
    // No code pushes timer names, so the path is always the bare frame timer.
    return "frame";
}

TimerNode* timerFindNode()
{
    TimerEntry* entry = timerFindEntry(timerNodePath());
    return entry ? entry->node.get() : nullptr;
}

TimerNode* timerCreateNode()
{
    timerAllocTable();
    const char* path = timerNodePath();
    TimerEntry* entry = timerFindEntry(path);
    if (entry && entry->node)
    {
        LOG_ERROR("System::Timer::timerCreateNode", 158, "Timer node already created:%s (%s)", "frame", path);
        return nullptr;
    }
    auto* node = new TimerNode();
    node->depth = 0;
    node->start = timeSeconds();
    if (entry)
        entry->node.reset(node);
    else
    {
        const uint32_t bucket = timerBucket(path);
        timerTable[bucket] = std::make_unique<TimerEntry>(
            TimerEntry{path, std::unique_ptr<TimerNode>(node), std::move(timerTable[bucket])});
        entry = timerTable[bucket].get();
    }
    // Points into the entry on the heap, which stays where it is when the chain changes.
    node->path = entry->path.c_str();
    LOG_INFO("System::Timer::timerCreateNode", 176, "Created %s", path);
    return node;
}

void timernodeAddValue(TimerNode* node, float sample)
{
    if (!node)
        return;
    if (node->samples.size() == node->samples.capacity())
    {
        try
        {
            node->samples.reserve(node->samples.capacity() + kGrowth);
        }
        catch (const std::bad_alloc&)
        {
            LOG_ERROR("System::Timer::timernodeAddValue", 203, "Not enough memory for new entries table: %s",
                      node->path);
            return;
        }
    }
    node->samples.push_back(sample);
    const int32_t count = int32_t(node->samples.size());
    if (count > kWarmupSamples)
    {
        // Sample 201 is the first to enter total and is divided by 1, so the average restarts
        // without the 200 before it.
        node->total += sample;
        node->average = float(node->total / double(count - kWarmupSamples));
    }
    else // slow frames may never leave the warm-up: until then, the average of all
        node->average += (sample - node->average) / float(count);
    node->last = sample;
}

TimerNode* timerFrameBegin()
{
    timerAllocTable();
    TimerNode* node = timerFindNode();
    // Read once for both the interval and the new start, so no time is lost between two samples.
    // The first call only creates the node and adds no sample.
    const double now = timeSeconds();
    if (node)
        timernodeAddValue(node, float(now - node->start));
    else
        node = timerCreateNode();
    if (node)
        node->start = now;
    return node;
}
} // namespace System::Timer
