/*
 * Checks the CPU-side arithmetic that turns float settings into instance counts, dispatch sizes
 * and matrices, with no GPU involved. Most tests walk a table of inputs and expected results,
 * passing the input text to the assertions so a failing row can be identified. The count helpers
 * share a ceiling of 1048576 and return a flag beside the count. Products are the main hazard:
 * several rows pick factors whose 32-bit product would wrap to a small number and slip under the
 * ceiling.
 */
#include "fx/instancing/gpu_generator_records.h"
#include "renderer/modifier_code.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace
{
// Used only as an input, since NaN compares unequal even to itself and could never pass as an
// expected value.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(GpuGeneratorRecords, ImageGridAndCountFromReplicas)
{
    struct Case
    {
        float replicas[2];
        int32_t columns, rows;
        uint32_t count;
        bool clamped;
    };
    // Each axis is truncated and raised to at least 1, so 1.9 x 2.9 gives 1 x 2 = 2. The ceiling
    // applies to the count and not to the grid: 65536 x 65536 keeps its columns and rows.
    // 2147483520 is the largest float below 2^31, so the axis still fits an int32_t.
    const Case cases[] = {
        {{8, 8}, 8, 8, 64, false},
        {{0, 5}, 1, 5, 5, false},
        {{-3, 5}, 1, 5, 5, false},
        {{1.9f, 2.9f}, 1, 2, 2, false},
        {{1024, 1024}, 1024, 1024, 1048576, false},
        // 65,536 x 65,536 wraps a u32 product to 0; counted in 64 bits it clamps.
        {{65536, 65536}, 65536, 65536, 1048576, true},
        {{3e9f, 3e9f}, 2147483520, 2147483520, 1048576, true},
        {{kNaN, 4}, 1, 4, 4, false},
    };
    for (const Case& c : cases)
    {
        const ImageGrid grid = imageInstancingGrid(c.replicas[0], c.replicas[1]);
        const std::string what = std::to_string(c.replicas[0]) + "x" + std::to_string(c.replicas[1]);
        EXPECT_EQ(grid.columns, c.columns) << what;
        EXPECT_EQ(grid.rows, c.rows) << what;
        const GeneratorCount count = imageInstancingCount(grid);
        EXPECT_EQ(count.count, c.count) << what;
        EXPECT_EQ(count.clamped, c.clamped) << what;
    }
}

TEST(GpuGeneratorRecords, BoxWorldMatrixScalesThenMoves)
{
    const Matrix box = boxWorldMatrix({1, 2, 3}, {4, 5, 6});
    // Row-major: the size sits on the diagonal and the position at indices 3, 7 and 11, unscaled.
    const float expected[16] = {4, 0, 0, 1, 0, 5, 0, 2, 0, 0, 6, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(box.m[i], expected[i]) << i;
}

TEST(GpuGeneratorRecords, GridThreadsAndMaxInstancesCountIn64Bits)
{
    struct Case
    {
        vec3 resolution;
        uint64_t threads;
    };
    // Axes below 1, or NaN, count as one cell: 0.5, -2, 3 gives 1 * 1 * 3 = 3.
    const Case grids[] = {
        {{64, 64, 64}, 262144},
        {{0.5f, -2, 3}, 3},
        {{kNaN, 1, 1}, 1},
        // 2048^3 wraps a u32 product to 0.
        {{2048, 2048, 2048}, 8589934592ull},
    };
    for (const Case& c : grids)
        EXPECT_EQ(gridThreads(gridCells(c.resolution)), c.threads) << c.resolution.x;

    struct CountCase
    {
        float asked;
        uint32_t count;
        bool clamped;
    };
    // The flag reports only a cut at the ceiling; raising 0, -5 or NaN to 1 leaves it false.
    const CountCase counts[] = {
        {100000, 100000, false},  {0, 1, false},         {-5, 1, false},   {1048576, 1048576, false},
        {1048577, 1048576, true}, {5e9f, 1048576, true}, {kNaN, 1, false},
    };
    for (const CountCase& c : counts)
    {
        const GeneratorCount count = maxInstancesCount(c.asked);
        EXPECT_EQ(count.count, c.count) << c.asked;
        EXPECT_EQ(count.clamped, c.clamped) << c.asked;
    }
}

TEST(GpuGeneratorRecords, TraceBouncesSourceAndCount)
{
    struct Case
    {
        uint32_t sourceCount;
        float bounces;
        // The source count after its floor of one, which is then multiplied by the bounces.
        uint32_t v, count;
        bool clamped;
    };
    const Case cases[] = {
        {10, 4, 10, 40, false},
        {0, 4, 1, 4, false}, // an empty source counts as one instance
        {10, 0, 10, 10, false},
        {10, -3, 10, 10, false},
        {1048576, 2, 1048576, 1048576, true},
        // 65,536 x 65,536 wraps a u32 product to 0.
        {65536, 65536, 65536, 1048576, true},
    };
    for (const Case& c : cases)
    {
        const uint32_t sourceCount = traceBouncesSourceCount(c.sourceCount);
        const std::string what = std::to_string(c.sourceCount) + " x " + std::to_string(c.bounces);
        EXPECT_EQ(sourceCount, c.v) << what;
        const GeneratorCount count = traceBouncesCount(c.bounces, sourceCount);
        EXPECT_EQ(count.count, c.count) << what;
        EXPECT_EQ(count.clamped, c.clamped) << what;
    }
}

TEST(GpuGeneratorRecords, DirectionalWindowMapsTheUnitSquareOntoTheLightsWindow)
{
    // diag(8, 4, 100, 1) x T(-0.5, -0.5, 0), row-major with the translation in the fourth column.
    const Matrix window = directionalLightWindow(8, 4, 100);
    // x becomes 8x - 4, so 0..1 spans -4..4; y spans -2..2, and z runs 0..100 without centring.
    const float expected[16] = {8, 0, 0, -4, 0, 4, 0, -2, 0, 0, 100, 0, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(window.m[i], expected[i]) << i;
}

TEST(GpuGeneratorRecords, LightReplicasBoundedBothWays)
{
    struct Case
    {
        float replicas;
        uint32_t count;
        bool clamped;
    };
    // Unlike the other counts, zero is allowed here, and a negative request sets the flag while
    // NaN quietly gives 0.
    const Case cases[] = {
        {1000, 1000, false},       {0, 0, false},         {-1, 0, true},
        {-5e10f, 0, true},         {2e6f, 1048576, true}, {kNaN, 0, false},
        {1048576, 1048576, false},
    };
    for (const Case& c : cases)
    {
        const GeneratorCount count = lightInstancingCount(c.replicas);
        EXPECT_EQ(count.count, c.count) << c.replicas;
        EXPECT_EQ(count.clamped, c.clamped) << c.replicas;
    }
}

TEST(GpuGeneratorRecords, DispatchesStayWithin65535GroupsPerAxis)
{
    struct Case
    {
        uint64_t threads;
        uint32_t x, y;
    };
    // Groups hold 64 threads, rounded up: 65 threads need 2. 8589934592 threads make 134217728
    // groups, which at 65535 per row need 2049 rows.
    const Case cases[] = {
        {0, 0, 0},
        {1, 1, 1},
        {64, 1, 1},
        {65, 2, 1},
        {262144, 4096, 1},
        {65535ull * 64, 65535, 1},
        // One more group than fits on x: a second row over y.
        {65535ull * 64 + 1, 65535, 2},
        {8589934592ull, 65535, 2049},
        // Beyond 65,535 x 65,535 groups the dispatch is cut.
        {~0ull >> 1, 65535, 65535},
    };
    for (const Case& c : cases)
    {
        const DispatchGroups groups = dispatchGroupsFor(c.threads);
        EXPECT_EQ(groups.x, c.x) << c.threads;
        EXPECT_EQ(groups.y, c.y) << c.threads;
        // Skips the cut dispatch, which cannot cover its threads. The check is "at least" because
        // the last row may be partly filled, and the product needs 64 bits: 65535 * 2049 * 64
        // exceeds a u32.
        if (c.threads && c.y < 65535)
        {
            EXPECT_GE(uint64_t(groups.x) * groups.y * 64, c.threads) << c.threads << " covers every thread";
        }
    }
}
