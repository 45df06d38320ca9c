/*
 * Feeds plain values to the Vulkan helpers that name result codes, pick a queue family, derive
 * barrier access masks and choose a GPU, so no instance or device is created here. Most tests walk
 * a local table of inputs and expected results. Where a helper prints, standard output is captured
 * around the call and compared, which makes the exact wording and line order part of what is
 * checked.
 */
#include "system/vulkan/vulkan_device.h"
#include "system/vulkan/vulkan_startup.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

TEST(VkResultName, MatchesTable)
{
    const struct
    {
        // Kept as a plain int and cast to VkResult in the loop. Expected names carry no VK_
        // prefix; 0, which is VK_SUCCESS, and -12 both expect the fallback name.
        int value;
        const char* name;
    } table[] = {
        {1, "NOT_READY"},
        {5, "INCOMPLETE"},
        {-1, "ERROR_OUT_OF_HOST_MEMORY"},
        {-11, "ERROR_FORMAT_NOT_SUPPORTED"},
        {-1000000000, "ERROR_SURFACE_LOST_KHR"},
        {1000001003, "SUBOPTIMAL_KHR"},
        {-1000001004, "ERROR_OUT_OF_DATE_KHR"},
        {-1000011001, "ERROR_VALIDATION_FAILED_EXT"},
        {-1000012000, "ERROR_INVALID_SHADER_NV"},
        {0, "UNKNOWN_ERROR"},
        {-12, "UNKNOWN_ERROR"},
    };
    for (const auto& row : table)
        EXPECT_STREQ(vkResultName(VkResult(row.value)), row.name) << row.value;
}

TEST(VkReportFailure, PrintsTheFailureLineToStandardOutput)
{
    // Capture has to start before the call, and fetching the text ends it. File and line are
    // passed as literals, so the expected text does not change when this test moves.
    testing::internal::CaptureStdout();
    vkReportFailure(VK_ERROR_DEVICE_LOST, "src/x.cpp", 42);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Fatal : VkResult is \"ERROR_DEVICE_LOST\" in src/x.cpp at line 42\n");
}

namespace
{
// Builds a family with one queue and the given capabilities; the other properties stay zero.
VkQueueFamilyProperties family(VkQueueFlags flags)
{
    VkQueueFamilyProperties properties{};
    properties.queueFlags = flags;
    properties.queueCount = 1;
    return properties;
}
constexpr VkQueueFlags G = VK_QUEUE_GRAPHICS_BIT, C = VK_QUEUE_COMPUTE_BIT, T = VK_QUEUE_TRANSFER_BIT;
} // namespace

// The position in the list is the index returned. For a transfer request on {G|C|T, C, T} the
// answer is 2, because that family has neither graphics nor compute, although family 0 could
// transfer too. With {G|C|T, C|T} there is no such family, so the search falls back to the first
// match, 0.
TEST(FindQueueFamily, PrefersDedicatedFamiliesAsTabled)
{
    const struct
    {
        std::vector<VkQueueFamilyProperties> families;
        VkQueueFlags flags;
        uint32_t expected;
    } table[] = {
        {{family(G | C | T)}, G, 0},
        {{family(G | C | T)}, C, 0},                // only one family: compute shares the graphics family
        {{family(G | C | T), family(C | T)}, C, 1}, // a family without graphics wins even though it comes later
        {{family(G | C | T), family(C), family(T)}, T, 2},
        {{family(G | C | T), family(C | T)}, T, 0}, // no pure transfer family: first sharing a bit
        {{family(C), family(G)}, G, 1},
    };
    for (const auto& row : table)
        EXPECT_EQ(findQueueFamilyIndex(row.families, row.flags), row.expected);
}

// A lone transfer family cannot serve graphics, and the lookup must throw because no index would
// be valid.
TEST(FindQueueFamily, FailsWithoutMatchingFamily)
{
    EXPECT_THROW(findQueueFamilyIndex({family(T)}, G), std::runtime_error);
}

TEST(ImageLayoutBarrier, AccessMasksFollowTheLayouts)
{
    const struct
    {
        VkImageLayout from, to;
        // Expected masks: src covers the writes to finish before the transition, dst the accesses
        // that wait for it. The source depends on both layouts: from UNDEFINED it is host and
        // transfer writes when going to SHADER_READ_ONLY_OPTIMAL, but 0 when going to
        // TRANSFER_DST_OPTIMAL.
        VkAccessFlags src, dst;
    } table[] = {
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL,
         VK_ACCESS_HOST_WRITE_BIT | VK_ACCESS_TRANSFER_WRITE_BIT, VK_ACCESS_SHADER_READ_BIT},
        {VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT,
         VK_ACCESS_SHADER_READ_BIT},
        {VK_IMAGE_LAYOUT_UNDEFINED, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, 0, VK_ACCESS_TRANSFER_WRITE_BIT},
        {VK_IMAGE_LAYOUT_COLOR_ATTACHMENT_OPTIMAL, VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL,
         VK_ACCESS_COLOR_ATTACHMENT_WRITE_BIT, VK_ACCESS_TRANSFER_READ_BIT},
        {VK_IMAGE_LAYOUT_PREINITIALIZED, VK_IMAGE_LAYOUT_DEPTH_STENCIL_ATTACHMENT_OPTIMAL, VK_ACCESS_HOST_WRITE_BIT,
         VK_ACCESS_DEPTH_STENCIL_ATTACHMENT_WRITE_BIT},
        {VK_IMAGE_LAYOUT_GENERAL, VK_IMAGE_LAYOUT_PRESENT_SRC_KHR, 0, 0},
    };
    for (const auto& row : table)
    {
        const ImageLayoutAccess access = imageLayoutAccessMasks(row.from, row.to);
        // Layouts are streamed as numbers, so a failure identifies the row by its enum values.
        EXPECT_EQ(access.src, row.src) << row.from << " -> " << row.to;
        EXPECT_EQ(access.dst, row.dst) << row.from << " -> " << row.to;
    }
}

TEST(VulkanChooseGpu, LastOverrideMatchWinsAndEveryMatchIsPrinted)
{
    const std::string pattern = "Fast";
    testing::internal::CaptureStdout();
    // "Slow" is the only discrete GPU and would win without an override, so a result of 2 shows
    // that the pattern outranks the device type. Both "Fast" names match, and the later one
    // replaces the earlier.
    const size_t chosen = vulkanChooseGpu(
        {"Slow", "Fast A", "Fast B"},
        {VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU, VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_CPU}, &pattern);
    EXPECT_EQ(chosen, 2u);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n"
              "GPU:0 Slow\nGPU:1 Fast A\nGPU:2 Fast B\n"
              "GPU Override to Fast A\nGPU Override to Fast B\nRunning on:Fast B\n");
}

TEST(VulkanChooseGpu, FallsBackToDiscreteThenDeviceZero)
{
    // Differs from "Fast" only in case, so it matches nothing and the choice falls to the discrete
    // GPU at index 1.
    const std::string caseMismatch = "fast";
    testing::internal::CaptureStdout();
    EXPECT_EQ(vulkanChooseGpu({"A", "Fast"}, {VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
                              &caseMismatch),
              1u);
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Running on:Fast\n"), std::string::npos);

    // The previous capture ended when its text was fetched, so this call needs a new one.
    testing::internal::CaptureStdout();
    EXPECT_EQ(
        vulkanChooseGpu({"A", "B"}, {VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU}, nullptr),
        0u);
    // With neither a pattern nor a discrete GPU, device 0 is used and the "Running on:" line is
    // not printed.
    EXPECT_EQ(testing::internal::GetCapturedStdout().find("Running on:"), std::string::npos);
}

// A pattern that matches no GPU's name is said, with the name of the device used instead.
TEST(VulkanChooseGpu, AnOverrideMatchingNothingNamesTheDeviceUsed)
{
    // Both cases use the same two names and differ only in device types. With a discrete GPU at
    // index 1, that device is named and the "Running on:" line follows; without one, device 0 is
    // named and that line is absent.
    const struct
    {
        std::vector<VkPhysicalDeviceType> types;
        size_t chosen;
        const char* line;
    } cases[] = {
        {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_DISCRETE_GPU},
         1,
         "No GPU name contains 'Rare': running on Fast\nRunning on:Fast\n"},
        {{VK_PHYSICAL_DEVICE_TYPE_CPU, VK_PHYSICAL_DEVICE_TYPE_INTEGRATED_GPU},
         0,
         "No GPU name contains 'Rare': running on Slow\n"},
    };
    const std::string pattern = "Rare";
    for (const auto& c : cases)
    {
        testing::internal::CaptureStdout();
        EXPECT_EQ(vulkanChooseGpu({"Slow", "Fast"}, c.types, &pattern), c.chosen);
        EXPECT_EQ(testing::internal::GetCapturedStdout(),
                  std::string("GPU List (use -gpu_name 'pattern' to override. pattern is case sensitive)\n"
                              "GPU:0 Slow\nGPU:1 Fast\n") +
                      c.line);
    }
}
