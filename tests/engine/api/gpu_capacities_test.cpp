#include "engine/api/gpu_capacities.h"

#include "core/log.h"

#include <gtest/gtest.h>

TEST(GpuCapacities, LavapipeLimitsClampOnlyThePoolWithOneLine)
{
    logSetConsoleEcho(true);
    GpuCapacities capacities;
    testing::internal::CaptureStdout();
    gpuCapacitiesClamp(capacities, 134217728, 0x80000000ull);
    const std::string out = testing::internal::GetCapturedStdout();

    EXPECT_EQ(capacities.allocatorPoolBytes, 134217728u);
    EXPECT_EQ(capacities.internalStagingBytes, 128000000u);
    EXPECT_EQ(capacities.stagingRingBytes, 48000000u);
    EXPECT_EQ(capacities.constRingBytes, 8000000u);
    EXPECT_NE(out.find("GPU-only allocator pool: 512000000 bytes exceed the device limit, clamped to 134217728"),
              std::string::npos);
    EXPECT_EQ(out.find('\n'), out.rfind('\n')) << "exactly one line: " << out;
}

TEST(GpuCapacities, AllocationLimitAppliesToEveryBuffer)
{
    GpuCapacities capacities;
    testing::internal::CaptureStdout();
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
    gpuCapacitiesClamp(capacities, 1ull << 40, 1ull << 40);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(capacities.allocatorPoolBytes, 512000000u);
}
