#pragma once
#include <vulkan/vulkan.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

class RenderContext;

constexpr uint32_t kTimestampQueries = 4096;

// One per distinct timestamp name ever written; the query index is fixed at the name's first use.
struct TimestampSlot
{
    int32_t depth = 0;
    int32_t openingRow = -1; // -1 opening timestamp; closing: the row of its opening in the same frame
    uint64_t time = 0;       // last read-back time in microseconds
    std::string name;
    uint32_t query = 0;
};

struct TimestampRow
{
    const char* label = nullptr; // the scope's name on a shown row
    uint64_t last = 0;
    uint64_t average = 0;
    uint64_t maximum = 0;
    uint64_t samples[16] = {};
    uint32_t sampleIndex = 0;
    int32_t depth = 0;
};

// Timestamps of a frame go into that frame slot's query pool and are read back when the slot comes round.
struct GpuTimestampProfiler
{
    std::vector<TimestampRow> rows = std::vector<TimestampRow>(kTimestampQueries);
    uint32_t rowCount = 0;
    std::vector<std::string> scopeStack; // its size is the nesting depth
    std::unordered_map<std::string, TimestampSlot> slots;
    std::vector<TimestampSlot*> written; // in write order, this frame
    std::unordered_set<std::string> writtenNames;
    std::vector<VkQueryPool> pools;
    uint32_t currentPool = 0;
    uint32_t poolCount = 0;
    uint32_t framesCollected = 0;
};

extern uint32_t nextQueryIndex;
// Whether scopes write timestamps (the editor shows them). Off, a scope formats, allocates and records nothing,
// so callers build formatted names only when it is on.
extern bool gpuProfilingEnabled;

// Writes a timestamp when constructed and another when destroyed, on the given context or on plain contexts
// of its own (which record into the root's command buffer); nothing while profiling is off.
class GpuTimestampScope
{
  public:
    GpuTimestampScope(std::string_view name, bool push);
    GpuTimestampScope(RenderContext& context, std::string_view name);
    ~GpuTimestampScope();
    GpuTimestampScope(const GpuTimestampScope&) = delete;
    GpuTimestampScope& operator=(const GpuTimestampScope&) = delete;

    RenderContext* context = nullptr;
    uint8_t ownContext = 0;
    std::string name;
    int32_t opening = -1;
    uint8_t pushed = 0;
    uint8_t enabled = 0;
};

void gpuTimestampCreatePools(GpuTimestampProfiler& profiler, uint32_t count);
void gpuTimestampsCollect(GpuTimestampProfiler& profiler);
int32_t gpuTimestampWrite(GpuTimestampProfiler& profiler, RenderContext& context, const std::string& name,
                          int32_t openingRow);
void gpuTimestampOpen(GpuTimestampProfiler& profiler, RenderContext& context, GpuTimestampScope& scope,
                      const std::string& name, bool push);
void gpuTimestampPushScope(GpuTimestampProfiler& profiler);
// Turns the times of the timestamps written this frame into rows; results are 64-bit ticks, 0 when the
// query was not available.
void gpuTimestampRowsFromResults(GpuTimestampProfiler& profiler, const uint64_t* ticks, uint64_t nanosecondsPerTick);
