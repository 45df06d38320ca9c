/*
 * Compares a GPU exclusive prefix sum, and the total it writes, with the same sums computed on the
 * CPU. A single GpuPrefixScan object records the runs for all counts first, and the results are
 * read back only afterwards. The input is produced by a pure function of the count, so the second
 * loop can rebuild it instead of keeping it. A second test checks that Run returns false when a
 * range cannot hold the count.
 */
#include "asset_shader_test.h"
#include "engine/api/gpu_prefix_scan.h"

#include <algorithm>
#include <numeric>

namespace
{
using PrefixScanTest = AssetShaderTest;

// first and count are in words, not bytes. Copying with memcpy avoids reading the byte vector
// through a uint32_t pointer.
std::vector<uint32_t> wordsOf(const std::vector<uint8_t>& bytes, size_t first, size_t count)
{
    std::vector<uint32_t> out(count);
    memcpy(out.data(), bytes.data() + 4 * first, 4 * count);
    return out;
}

// Large values too, so that sums wrap.
std::vector<uint32_t> valuesFor(uint32_t count)
{
    // The values depend only on i, so a second call gives the same input again. Index 0 yields
    // 0xF0000000, and two such values already sum past 32 bits. The others are between 0 and 12.
    std::vector<uint32_t> values(count);
    for (uint32_t i = 0; i < count; ++i)
        values[i] = (i * 2654435761u) % 7u == 0 ? 0xF0000000u + i : (i * 40503u) % 13u;
    return values;
}
} // namespace

// Every case is recorded before any is read back: one object's scratch serves them all in command order.
TEST_F(PrefixScanTest, MatchesTheCpuScanAtEveryLevelAndInPlace)
{
    struct Case
    {
        uint32_t count;
        bool inPlace;
    };
    // Around one group, around one block of totals, and past a block of blocks (three levels).
    const Case cases[] = {{0, false},    {1, false},    {63, false},  {64, false},    {65, false},    {1023, false},
                          {1024, false}, {1025, false}, {5000, true}, {70000, false}, {1049576, true}};
    // 64 words are 256 bytes, an offset that meets the largest storage buffer alignment a Vulkan
    // device may require.
    constexpr uint32_t kLead = 64; // the ranges start past the buffer's start
    GpuPrefixScan scan;
    struct Run
    {
        GpuBufferHandle *values, *offsets, *total;
    };
    std::vector<Run> runs;
    for (const Case& c : cases)
    {
        const std::vector<uint32_t> values = valuesFor(c.count);
        // The lead also keeps the buffer at 256 bytes when the count is 0.
        const uint64_t bytes = 4ull * (kLead + c.count);
        Run run{owned(gpubufferCreateGPUOnly("test:values", bytes)), nullptr,
                owned(gpubufferCreateGPUOnly("test:total", 16))};
        // In place means that input and output are the same range of the same buffer.
        run.offsets = c.inPlace ? run.values : owned(gpubufferCreateGPUOnly("test:offsets", bytes));
        gpubufferWrite(run.values, 4 * kLead, 4ull * c.count, values.data());
        // With a count of 0 the total must still be written as 0. The marker would show up if the
        // run skipped it.
        const uint32_t marker = 0xABABABABu;
        gpubufferWrite(run.total, 0, 4, &marker);
        // BufferRange takes the buffer, then the size, then the offset, both in bytes.
        const BufferRange in = {run.values, 4 * c.count, 4 * kLead};
        const BufferRange out = {run.offsets, 4 * c.count, 4 * kLead};
        EXPECT_TRUE(scan.Run(in, out, c.count, {run.total, 4, 0})) << c.count;
        runs.push_back(run);
    }
    for (size_t k = 0; k < runs.size(); ++k)
    {
        const Case& c = cases[k];
        SCOPED_TRACE(testing::Message() << c.count << (c.inPlace ? " in place" : ""));
        const std::vector<uint32_t> values = valuesFor(c.count);
        std::vector<uint32_t> expected(c.count);
        // Each output is the sum of the values before it, so the first is 0. Unsigned addition
        // wraps on the CPU just as in the shader.
        std::exclusive_scan(values.begin(), values.end(), expected.begin(), 0u);
        const std::vector<uint32_t> got = wordsOf(readBack(runs[k].offsets, 4ull * (kLead + c.count)), kLead, c.count);
        // The first wrong offset, not a million of them.
        const size_t wrong = size_t(std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
        // The text after the check is evaluated only on failure, when wrong is below the size. On
        // success it would index one past the end.
        EXPECT_EQ(wrong, got.size()) << "offset " << wrong << " is " << got[wrong] << ", not " << expected[wrong];
        EXPECT_EQ(wordsOf(readBack(runs[k].total, 4), 0, 1).front(), std::accumulate(values.begin(), values.end(), 0u));
    }
}

TEST_F(PrefixScanTest, RefusesRangesTooSmallForTheCount)
{
    GpuBufferHandle* words = owned(gpubufferCreateGPUOnly("test:words", 64));
    GpuBufferHandle* total = owned(gpubufferCreateGPUOnly("test:total", 16));
    const BufferRange sixteen = {words, 64, 0};
    GpuPrefixScan scan;
    // 64 bytes hold 16 words, so 17 values do not fit. Next the output is one word short, then the
    // total has no room. The last call passes with 16 and shows that the ranges themselves were
    // fine.
    EXPECT_FALSE(scan.Run(sixteen, sixteen, 17, {total, 4, 0}));
    EXPECT_FALSE(scan.Run(sixteen, {words, 60, 0}, 16, {total, 4, 0}));
    EXPECT_FALSE(scan.Run(sixteen, sixteen, 16, {total, 0, 0}));
    EXPECT_TRUE(scan.Run(sixteen, sixteen, 16, {total, 4, 0}));
}
