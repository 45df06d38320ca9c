/*
 * Measures GPU time per named scope with Vulkan timestamp queries and turns the results into
 * display rows. A scope writes one timestamp when it opens and one when it closes; each write
 * looks up or creates the name's slot and appends it to the frame's write list, whose positions
 * double as row numbers. Collecting ends a frame: it reads the pool written longest ago, builds
 * the rows from this frame's write list, then resets that pool for the next frame. All of this
 * works on the one profiler held by the device context, and pools must be created before
 * collecting does anything.
 */
#include "engine/api/gpu_timestamps.h"

#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"

#include <fmt/format.h>

uint32_t nextQueryIndex = 0;
bool gpuProfilingEnabled = true;

namespace
{
GpuTimestampProfiler& profiler() { return GFXAPI::GetDeviceContext().timestamps; }

// Resets from the host, without a command buffer. Vulkan requires a reset before a query is
// written again, and the GPU must be finished with the pool by then.
void resetPool(VkQueryPool pool) { vkResetQueryPool(GFXAPI::GetDeviceContext().device(), pool, 0, kTimestampQueries); }

// A timestamp written on a plain context of its own, inside the root's command buffer when one exists.
int32_t writeOnOwnContext(const std::string& name, int32_t openingRow, GpuTimestampScope* opening, bool push)
{
    // Built while a root is recording, this context takes the root as its parent, so ending it
    // submits nothing. Without a root it gets its own command buffer, and EndRender submits that.
    RenderContext context;
    BeginRenderTransfer(context);
    int32_t row = -1;
    if (opening)
        gpuTimestampOpen(profiler(), context, *opening, name, push);
    else
        row = gpuTimestampWrite(profiler(), context, name, openingRow);
    EndRender(context);
    return row;
}
} // namespace

GpuTimestampScope::GpuTimestampScope(std::string_view name, bool push)
    : ownContext(1), enabled(gpuProfilingEnabled ? 1 : 0)
{
    // The flag is latched at construction, so switching profiling off while the scope is open
    // still gives the opening its closing.
    if (enabled)
        writeOnOwnContext(std::string(name), -1, this, push);
}

GpuTimestampScope::GpuTimestampScope(RenderContext& context, std::string_view name)
    : context(&context), enabled(gpuProfilingEnabled ? 1 : 0)
{
    if (enabled)
        gpuTimestampOpen(profiler(), context, *this, std::string(name), false);
}

GpuTimestampScope::~GpuTimestampScope()
{
    if (!enabled)
        return;
    GpuTimestampProfiler& p = profiler();
    // Popped before the closing write so that both ends carry the same depth. With two scopes on
    // the stack the opening is written at depth 2, the push makes it 3, and this pop brings it
    // back to 2.
    if (pushed && !p.scopeStack.empty())
        p.scopeStack.pop_back();
    if (ownContext)
        writeOnOwnContext(name, opening, nullptr, false);
    else
        gpuTimestampWrite(p, *context, name, opening);
}

void gpuTimestampCreatePools(GpuTimestampProfiler& profiler, uint32_t count)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    profiler.pools.assign(count, VK_NULL_HANDLE);
    profiler.poolCount = count;
    profiler.currentPool = 0;
    auto info = vkInit<VkQueryPoolCreateInfo>(VK_STRUCTURE_TYPE_QUERY_POOL_CREATE_INFO);
    info.queryType = VK_QUERY_TYPE_TIMESTAMP;
    info.queryCount = kTimestampQueries;
    for (uint32_t i = 0; i < count; i++)
    {
        VK_REPORT(vkCreateQueryPool(device.device(), &info, nullptr, &profiler.pools[i]));
        // The first frame writes to pool 0 before any collect has run, so the pools need this
        // initial reset.
        resetPool(profiler.pools[i]);
        device.setObjectName(VK_OBJECT_TYPE_QUERY_POOL, uint64_t(profiler.pools[i]),
                             fmt::format("TimestampQueryPool:{0}", i));
    }
}

int32_t gpuTimestampWrite(GpuTimestampProfiler& profiler, RenderContext& context, const std::string& name,
                          int32_t openingRow)
{
    auto found = profiler.slots.find(name);
    if (found == profiler.slots.end())
    {
        TimestampSlot slot;
        slot.name = name;
        // The index stays with the name across frames, which lets results of an older frame be
        // matched with the names written in this one.
        slot.query = nextQueryIndex++;
        found = profiler.slots.emplace(name, slot).first;
    }
    TimestampSlot& slot = found->second;
    slot.depth = int32_t(profiler.scopeStack.size());
    slot.openingRow = openingRow;
    // Beyond the pool's queries and the row table nothing is recorded.
    const bool fits = slot.query < kTimestampQueries && profiler.written.size() < kTimestampQueries;
    // Bottom of pipe takes the time once all earlier commands have finished. On an inactive
    // context the row is still listed below, but its query stays unavailable and reads 0.
    if (fits && context.active && !profiler.pools.empty())
        vkCmdWriteTimestamp(recordingCommandBuffer(context), VK_PIPELINE_STAGE_BOTTOM_OF_PIPE_BIT,
                            profiler.pools[profiler.currentPool], slot.query);
    if (fits)
    {
        // The pointer stays valid when more names are added, because an unordered_map does not
        // move its elements on rehash.
        profiler.written.push_back(&slot);
        profiler.writtenNames.insert(name);
    }
    return openingRow != -1 ? openingRow : int32_t(profiler.written.size()) - 1;
}

void gpuTimestampOpen(GpuTimestampProfiler& profiler, RenderContext& context, GpuTimestampScope& scope,
                      const std::string& name, bool push)
{
    scope.name = name;
    // A name is taken once a scope has closed under it in this frame. After "Blur" has closed, the
    // next "Blur" becomes "Blur_1" and the one after that "Blur_2", so they do not overwrite one
    // slot.
    for (int32_t d = 1; profiler.writtenNames.count(scope.name); d++)
        scope.name = fmt::format("{0}_{1}", name, d);
    scope.opening = gpuTimestampWrite(profiler, context, scope.name + "_opening", -1);
    scope.pushed = push ? 1 : 0;
    if (push)
        gpuTimestampPushScope(profiler);
}

void gpuTimestampPushScope(GpuTimestampProfiler& profiler) { profiler.scopeStack.push_back(""); }

void gpuTimestampRowsFromResults(GpuTimestampProfiler& profiler, const uint64_t* ticks, uint64_t nanosecondsPerTick)
{
    // Times are cut to whole microseconds: 2500 ticks of 1 ns give 2.5, stored as 2.
    const double ticksToMicroseconds = double(nanosecondsPerTick) * 0.001;
    const size_t count = profiler.written.size();
    for (size_t i = 0; i < count; i++)
    {
        TimestampSlot& slot = *profiler.written[i];
        slot.time = uint64_t(double(ticks[slot.query]) * ticksToMicroseconds);
        TimestampRow& row = profiler.rows[i];
        row.label = slot.openingRow != -1 ? slot.name.c_str() : nullptr;
        row.depth = slot.depth;
    }
    for (size_t j = 1; j < count; j++)
    {
        const TimestampSlot& slot = *profiler.written[j];
        // A closing is measured from its opening, an opening from the timestamp just before it.
        // For A opening at 100, B opening at 130, B closing at 150 and A closing at 180, B gets 20
        // and A gets 80.
        const size_t reference = slot.openingRow != -1 ? size_t(slot.openingRow) : j - 1;
        const uint64_t now = slot.time;
        const uint64_t before = profiler.written[reference]->time;
        // A missing result (0) or a clock that went backwards counts as no time at all.
        const uint64_t d = now > before ? now - before : 0;
        TimestampRow& row = profiler.rows[j];
        row.last = d;
        row.samples[row.sampleIndex] = d;
        row.sampleIndex = (row.sampleIndex + 1) % 16;
        uint64_t sum = 0;
        uint64_t maximum = 0;
        for (uint64_t sample : row.samples)
        {
            sum += sample;
            maximum = std::max(maximum, sample);
        }
        // Divides by all 16 samples, filled or not: a first sample of 160 gives an average of 10.
        // The history belongs to the row's position, not to the name.
        row.average = sum >> 4;
        row.maximum = maximum;
        if (slot.openingRow != -1)
        {
            // The result moves up to the opening's row, so scopes are listed in the order they
            // opened. The closing row keeps the samples but loses its label.
            TimestampRow& open = profiler.rows[size_t(slot.openingRow)];
            open.label = row.label;
            open.last = row.last;
            open.average = row.average;
            open.maximum = row.maximum;
            open.depth = row.depth;
            row.label = nullptr;
        }
    }
    profiler.rowCount = uint32_t(count);
}

void gpuTimestampsCollect(GpuTimestampProfiler& profiler)
{
    if (profiler.poolCount == 0)
        return;
    DeviceContext& device = GFXAPI::GetDeviceContext();
    static uint64_t ticks[kTimestampQueries];
    static uint64_t results[kTimestampQueries * 2];
    std::fill(std::begin(ticks), std::end(ticks), 0);
    const uint32_t names = uint32_t(std::min<size_t>(profiler.slots.size(), kTimestampQueries));
    const uint32_t nextPool = (profiler.currentPool + 1) % profiler.poolCount;
    // Nothing is read until the pools have gone round. With 3 pools the first three calls skip
    // this, and the fourth reads pool 1.
    if (profiler.framesCollected >= profiler.poolCount && names > 0)
    {
        // Value and availability per query; what is not available yet reads 0.
        vkGetQueryPoolResults(device.device(), profiler.pools[nextPool], 0, names, sizeof(results), results,
                              2 * sizeof(uint64_t), VK_QUERY_RESULT_64_BIT | VK_QUERY_RESULT_WITH_AVAILABILITY_BIT);
        for (uint32_t q = 0; q < names; q++)
            ticks[q] = results[2 * q + 1] ? results[2 * q] : 0;
    }
    // Must run before the write list is cleared, and the pool is reset only after its results have
    // been read.
    gpuTimestampRowsFromResults(profiler, ticks, device.timestampPeriod);
    profiler.framesCollected++;
    profiler.currentPool = nextPool;
    resetPool(profiler.pools[profiler.currentPool]);
    profiler.written.clear();
    profiler.writtenNames.clear();
}
