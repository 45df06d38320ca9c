/*
 * Checks how gpuCapacitiesClamp cuts the default buffer sizes to two limits, the storage buffer
 * range and the largest allocation. The limits are passed in as plain numbers, so no device is
 * needed. Where a partition buffer shrinks, the element count that belongs to it shrinks by the
 * same share. The log lines are read from captured stdout.
 */
#include "engine/api/gpu_capacities.h"

#include "core/log.h"

#include <algorithm>
#include <gtest/gtest.h>

TEST(GpuCapacities, LavapipeLimitsClampThePoolAndThePartitionWithOneLineEach)
{
    logSetConsoleEcho(true);
    GpuCapacities capacities;
    testing::internal::CaptureStdout();
    // The first limit is the storage range of 128 MiB, which does the clamping here. The second,
    // an allocation limit of 2 GiB, is above every default checked.
    gpuCapacitiesClamp(capacities, 134217728, 0x80000000ull);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(capacities.allocatorPoolBytes, 134217728u);
    EXPECT_EQ(capacities.internalStagingBytes, 128000000u);
    EXPECT_EQ(capacities.stagingRingBytes, 48000000u);
    EXPECT_EQ(capacities.constRingBytes, 8000000u);
    EXPECT_EQ(capacities.partitionGeometryBytes, 134217728u);
    EXPECT_EQ(capacities.partitionFaceListBytes, 134217728u);
    // Each count keeps the share its buffer kept: 134217728 / 320000000 and / 256000004.
    EXPECT_EQ(capacities.partitionVertexLimit, 12582912u);
    EXPECT_EQ(capacities.partitionNodeLimit, 26214399u);
    const char* const lines[] = {
        "GPU-only allocator pool: 512000000 bytes exceed the device limit, clamped to 134217728 (26.2% kept)",
        "GeometryRaytrace: 320000000 bytes exceed the device limit, clamped to 134217728 (41.9% kept, its limit "
        "30000000 scaled to 12582912)",
        "GeometryIndicesList: 256000004 bytes exceed the device limit, clamped to 134217728 (52.4% kept, its limit "
        "50000000 scaled to 2621439",
    };
    for (const char* line : lines)
        EXPECT_NE(out.find(line), std::string::npos) << line << "\nin: " << out;
    // Three newlines mean that buffers left at their full size log nothing.
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

TEST(GpuCapacities, AllocationLimitAppliesToEveryBuffer)
{
    GpuCapacities capacities;
    testing::internal::CaptureStdout();
    // With a storage range of 1 TiB only the allocation limit acts. It cuts the 128000000 and
    // 512000000 byte buffers to 50000000 and leaves the ring at 48000000.
    gpuCapacitiesClamp(capacities, 1ull << 40, 50000000);
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(capacities.internalStagingBytes, 50000000u);
    EXPECT_EQ(capacities.allocatorPoolBytes, 50000000u);
    EXPECT_EQ(capacities.stagingRingBytes, 48000000u);
}

TEST(GpuCapacities, GenerousLimitsChangeNothing)
{
    GpuCapacities capacities;
    testing::internal::CaptureStdout();
    // Both limits are 1 TiB, far above the defaults, so no size changes and no line is logged.
    gpuCapacitiesClamp(capacities, 1ull << 40, 1ull << 40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capacities.allocatorPoolBytes, 512000000u);
}
