/*
 * Pins down the text of the buffer memory report: which buffers get a line, in what order, and how
 * sizes are rounded.
 */
#include "engine/api/gpu_buffer.h"

#include <gtest/gtest.h>

TEST(BufferMemoryReport, ListsBuffersAboveTheLimitSmallestFirst)
{
    const std::vector<std::string> lines =
        bufferMemoryReportLines({{"big", 2500000}, {"limit", 64000}, {"justAbove", 64001}, {"tiny", 16}});
    // The total adds only the listed buffers: 2500000 + 64001 = 2564001 bytes, or 0.00256GB; all
    // four would give 0.00263GB.
    const std::vector<std::string> expected = {
        "justAbove                                : 64kB",
        "big                                      : 2500kB",
        "TOTAL                                    : 0.00256GB",
    };
    EXPECT_EQ(lines, expected);
}

TEST(BufferMemoryReport, NothingAboveTheLimitGivesOnlyTheTotal)
{
    const std::vector<std::string> expected = {"TOTAL                                    : 0GB"};
    EXPECT_EQ(bufferMemoryReportLines({{"small", 64000}}), expected);
    EXPECT_EQ(bufferMemoryReportLines({}), expected);
}
