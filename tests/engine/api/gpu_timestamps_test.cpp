#include "engine/api/gpu_timestamps.h"
#include "engine/api/grd_compute.h"
#include "engine/api/grd_context.h"
#include "gpu_test_device.h"

#include <string>
#include <vector>

namespace
{
class GpuTimestampTest : public GpuTest
{
};

struct ShownRow
{
    std::string label;
    int32_t depth;
    bool operator==(const ShownRow&) const = default;
};

std::vector<ShownRow> shownRows(const GpuTimestampProfiler& profiler)
{
    std::vector<ShownRow> rows;
    for (uint32_t i = 0; i < profiler.rowCount; i++)
        if (profiler.rows[i].label)
            rows.push_back({profiler.rows[i].label, profiler.rows[i].depth});
    return rows;
}
} // namespace

TEST_F(GpuTimestampTest, ScopesOfOneNameGetNumberedRowsAndPushedScopesNest)
{
    DeviceContext& device = GFXAPI::GetDeviceContext();
    GpuTimestampProfiler& profiler = device.timestamps;
    for (int frame = 0; frame < 5; frame++)
    {
        RenderContext root;
        ASSERT_TRUE(BeginRenderTransfer(root));
        {
            GpuTimestampScope outer("Pass", true);
            GpuTimestampScope inner("Inner", true);
        }
        {
            GpuTimestampScope again("Pass", false);
        }
        {
            RenderContext pass;
            BeginRenderTransfer(pass);
            GpuTimestampScope third(pass, "Pass");
            GpuTimestampScope onContext(pass, "Deeper"); // a scope on a context never raises the depth
        }
        EndRender(root);
        device.beginNextFrame();
    }
    EXPECT_EQ(shownRows(profiler),
              (std::vector<ShownRow>{{"Pass", 0}, {"Inner", 1}, {"Pass_1", 0}, {"Pass_2", 0}, {"Deeper", 0}}));
    EXPECT_EQ(profiler.rowCount, 10u);
    EXPECT_TRUE(profiler.scopeStack.empty());
    // Read back from the GPU once every pool was written: the outer scope encloses the inner one.
    EXPECT_GE(profiler.rows[0].maximum, profiler.rows[1].last);
}

TEST_F(GpuTimestampTest, RowsAverageSixteenFramesAndKeepTheirMaximum)
{
    GpuTimestampProfiler profiler;
    RenderContext idle; // inactive: slots are made, nothing is recorded
    const int32_t opening = gpuTimestampWrite(profiler, idle, "Scope_opening", -1);
    EXPECT_EQ(gpuTimestampWrite(profiler, idle, "Scope", opening), opening);
    const uint32_t open = profiler.slots["Scope_opening"].query;
    const uint32_t close = profiler.slots["Scope"].query;

    std::vector<uint64_t> ticks(kTimestampQueries);
    auto frame = [&](uint64_t start, uint64_t end)
    {
        ticks[open] = start;
        ticks[close] = end;
        gpuTimestampRowsFromResults(profiler, ticks.data(), 1);
    };
    for (int i = 0; i < 16; i++)
        frame(5000, 105000); // 100 microseconds at one nanosecond per tick
    frame(5000, 1705000);
    const TimestampRow& row = profiler.rows[size_t(opening)];
    ASSERT_NE(row.label, nullptr);
    EXPECT_STREQ(row.label, "Scope");
    EXPECT_EQ(row.last, 1700u);
    EXPECT_EQ(row.average, 200u);
    EXPECT_EQ(row.maximum, 1700u);
    EXPECT_EQ(profiler.rows[1].label, nullptr);

    // A closing time before the opening one (an unavailable result reads 0) counts as no time.
    frame(5000, 0);
    EXPECT_EQ(row.last, 0u);
    frame(2000000, 1000);
    EXPECT_EQ(row.last, 0u);

    // A period below one nanosecond is cut to 0: every time reads 0.
    ticks[close] = 105000;
    gpuTimestampRowsFromResults(profiler, ticks.data(), 0);
    EXPECT_EQ(row.last, 0u);
}
