/*
 * Pins the CPU side of the image types to literal results: pixel conversion, lookups by type,
 * widening three-channel data for the GPU, allocation, and float to half. Most tests walk a table
 * of inputs and expected bytes, so a new case is usually a new row. Buffers that get written are
 * filled with 0xEE first, which exposes a write outside the intended run. Error paths are checked
 * through the exact log text as well as the returned fallback, so rewording a message breaks tests
 * here.
 */
#include "engine/api/grd_image.h"
#include "log_capture.h"
#include "test_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

class ImageTypeTest : public testing::Test
{
  protected:
    ScopedTempDir dir; // the log file lands here
};

TEST_F(ImageTypeTest, ConvertsEveryListedPairPixelByPixel)
{
    // Each source holds two pixels. The second pixel's channels add up to more than 255 in both
    // colour sources, so an average kept in eight bits would fail: 200 + 100 + 0 gives 100, and
    // 255 + 255 + 254 = 764 gives 254.
    const std::vector<uint8_t> rgba = {1, 2, 2, 9, 200, 100, 0, 50};
    const std::vector<uint8_t> rgb = {10, 20, 30, 255, 255, 254};
    const std::vector<uint8_t> grey = {7, 250};
    const struct
    {
        ImageType from;
        // Bound to one of the vectors above, which therefore have to outlive the table.
        const std::vector<uint8_t>& source;
        ImageType to;
        std::vector<uint8_t> expected;
    } table[] = {
        {Rgba8, rgba, Rgb8, {1, 2, 2, 200, 100, 0}},
        {Rgba8, rgba, R8, {1, 100}}, // (1 + 2 + 2) / 3 rounds down
        {Rgba8, rgba, Rg8, {1, 9, 100, 50}},
        {Rgb8, rgb, Rgba8, {10, 20, 30, 255, 255, 255, 254, 255}},
        {Rgb8, rgb, R8, {20, 254}},
        {Rgb8, rgb, Rg8, {20, 255, 254, 255}},
        {R8, grey, Rgba8, {7, 7, 7, 255, 250, 250, 250, 255}},
        {R8, grey, Rgb8, {7, 7, 7, 250, 250, 250}},
        {Rgba8, rgba, Rgba8, rgba},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(testing::Message() << row.from << " -> " << row.to);
        std::vector<uint8_t> out(row.expected.size() + 1, 0xEE);
        // The last argument counts pixels, not bytes: for Rgba8 to R8 it means 8 bytes read and 2
        // written.
        imgConvert(row.source.data(), row.from, out.data(), row.to, 2);
        EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), row.expected);
        EXPECT_EQ(out.back(), 0xEE); // nothing written past the run
    }
}

TEST_F(ImageTypeTest, EqualTypesCopyExactlyAndUnlistedPairsLogAndWriteNothing)
{
    // Three pixels of four 16-bit channels, 24 bytes in all. The values 1 to 24 are all different,
    // so a dropped, repeated or swapped byte shows in the comparison.
    std::vector<uint8_t> halves(3 * 8);
    for (size_t i = 0; i < halves.size(); i++)
        halves[i] = uint8_t(i + 1);
    std::vector<uint8_t> out(halves.size() + 1, 0xEE);
    imgConvert(halves.data(), Rgba16F, out.data(), Rgba16F, 3);
    EXPECT_EQ(std::vector<uint8_t>(out.begin(), out.end() - 1), halves);
    EXPECT_EQ(out.back(), 0xEE);

    std::vector<uint8_t> untouched(16, 0xEE);
    const uint8_t source[4] = {1, 2, 3, 4};
    const std::string log = capturedLog(
        [&]
        {
            imgConvert(source, Rgba8, untouched.data(), Rgba16F, 1);
            // A listed pair with a count of zero has to stay silent too: the log below holds one
            // line, and that one belongs to the call before.
            imgConvert(source, Rgba8, untouched.data(), R8, 0);
        });
    EXPECT_EQ(log, errorLine("imgConvert", "Unsupported image format:format:0x1 , dstFormat:9\\n"));
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE));
}

TEST_F(ImageTypeTest, LookupsAnswerTheTableAndLogInvalidTypes)
{
    std::string bytesOfRg32F, nameOfRg32F, nameOfStencilDepth;
    // Starts as the opposite of the expected answer, as does the zero in bytesOfOutside, so
    // neither check can pass unless the lookup really ran.
    bool integerOfRg32F = true;
    int bytesOfOutside = 0;
    const std::string log = capturedLog(
        [&]
        {
            // The order of these calls matters, because their messages are compared as one joined
            // string.
            bytesOfRg32F = std::to_string(GFXAPI::imgBytesForImageType(Rg32F));
            bytesOfOutside = GFXAPI::imgBytesForImageType(ImageType(23));
            nameOfRg32F = GFXAPI::imgGetInternalImageTypeName(Rg32F);
            nameOfStencilDepth = GFXAPI::imgGetInternalImageTypeName(Depth32FStencil8);
            integerOfRg32F = GFXAPI::imgIsImageTypeInteger(Rg32F);
        });
    // Five calls leave four lines. Rg32F is 14, printed as 0xe, and the out-of-range 23 is printed
    // as 0x17.
    EXPECT_EQ(log, errorLine("GFXAPI::imgBytesForImageType", "Unknown image type used:0xe") +
                       errorLine("GFXAPI::imgBytesForImageType", "Unknown image type used:0x17") +
                       errorLine("GFXAPI::imgGetInternalImageTypeName", "Invalid image type:0xe (14)") +
                       errorLine("GFXAPI::imgIsImageTypeInteger", "Invalid image type:0xe (14)"));
    // The fallback size is one byte, not zero, both for a type the table lacks and for a value
    // outside it.
    EXPECT_EQ(bytesOfRg32F, "1");
    EXPECT_EQ(bytesOfOutside, 1);
    EXPECT_EQ(nameOfRg32F, "<unsupported>");
    EXPECT_EQ(nameOfStencilDepth, "<unsupported>"); // and no log line
    EXPECT_FALSE(integerOfRg32F);

    // Three types share the name r32f and two share r8ui, so an internal name cannot be turned
    // back into a single type.
    EXPECT_EQ(GFXAPI::imgGetInternalImageTypeName(Depth), "r32f");
    EXPECT_EQ(GFXAPI::imgGetInternalImageTypeName(Depth32F), "r32f");
    EXPECT_EQ(GFXAPI::imgGetInternalImageTypeName(R32F), "r32f");
    EXPECT_EQ(GFXAPI::imgGetInternalImageTypeName(R8UI), "r8ui");
    EXPECT_EQ(GFXAPI::imgGetInternalImageTypeName(Stencil8), "r8ui");
    EXPECT_EQ(GFXAPI::imgBytesForImageType(Depth), 3);
    EXPECT_EQ(GFXAPI::imgBytesForImageType(Rgb16F), 6);
    // The byte table and the Vulkan format answer separately: Depth counts as 3 bytes above but
    // maps to a 32-bit format here, so neither can be derived from the other.
    EXPECT_EQ(imgTypeToVkFormat(Depth), VK_FORMAT_D32_SFLOAT);
    EXPECT_TRUE(GFXAPI::imgIsImageTypeInteger(Stencil8));
    EXPECT_FALSE(GFXAPI::imgIsImageTypeInteger(Rgba16F));
    // Shader format names come from a different lookup: Rg32F works in both directions here,
    // although its internal name is unsupported.
    EXPECT_EQ(imgTypeFromShaderFormat("rg32f"), Rg32F);
    EXPECT_EQ(imgTypeToShaderFormat(Rg32F), "rg32f");
    EXPECT_EQ(imgTypeToShaderFormat(Depth32F), "<unknown>");
    // Matching is exact: one trailing space is enough to get the -1 result.
    EXPECT_EQ(imgTypeFromShaderFormat("rgba8 "), ImageType(-1));
}

TEST_F(ImageTypeTest, ThreeChannelTypesLiveOnTheGpuWithFourChannels)
{
    const struct
    {
        ImageType type;
        VkFormat format;
        uint32_t gpuBytes;
    } table[] = {
        {Rgb8, VK_FORMAT_R8G8B8A8_UNORM, 4},
        {Rgb16F, VK_FORMAT_R16G16B16A16_SFLOAT, 8},
        {Rgb32F, VK_FORMAT_R32G32B32A32_SFLOAT, 16},
    };
    for (const auto& row : table)
    {
        EXPECT_EQ(imgTypeToVkFormat(row.type), row.format);
        EXPECT_EQ(imgGpuBytesForImageType(row.type), row.gpuBytes);
    }

    // Rgb16F pixels are six bytes: the widening reads exactly that and adds a half-float one.
    const uint8_t rgb16f[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    uint8_t wide[16] = {};
    // Two pixels take 12 bytes in and 16 out, so the destination must be sized by the GPU byte
    // count, 8 per pixel, and not by the CPU count of 6.
    imgExpandForGpu(rgb16f, Rgb16F, wide, 2);
    // A half-float one is 0x3C00, stored low byte first as 00 3C after each pixel's six bytes.
    const uint8_t expected[16] = {1, 2, 3, 4, 5, 6, 0x00, 0x3C, 7, 8, 9, 10, 11, 12, 0x00, 0x3C};
    EXPECT_EQ(memcmp(wide, expected, 16), 0);
}

TEST_F(ImageTypeTest, AllocationsAreZeroedAndDepthImagesHaveNoPixels)
{
    // A depth image is a valid object with null pixels, so code that reads pixels has to test the
    // pointer and not just the image. It still goes back through imgFree.
    CpuImage* depth = imgAlloc(4, 4, Depth32F);
    ASSERT_NE(depth, nullptr);
    EXPECT_EQ(depth->pixels, nullptr);
    EXPECT_EQ(depth->width, 4);
    EXPECT_EQ(depth->height, 4);
    EXPECT_EQ(depth->depth, 1u);
    EXPECT_EQ(depth->levels, 1u);
    imgFree(depth);

    CpuImage* rgb = imgAlloc(3, 2, Rgb8);
    ASSERT_NE(rgb, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(rgb->pixels, rgb->pixels + 18), std::vector<uint8_t>(18, 0));
    imgFree(rgb);

    // Cut to 32 bits, the size would wrap to 2,420,130,816 bytes, which looks plausible, so the
    // overflow has to be caught and not merely a zero result.
    EXPECT_EQ(imgAlloc(70000, 70000, Rgba8), nullptr); // 19.6 GB: the size does not fit 32 bits
    EXPECT_EQ(imgAlloc(0, 5, Rgba8), nullptr);
}

// Nearest with ties away from zero, overflow to infinity, subnormals and the sign in every case.
TEST_F(ImageTypeTest, FloatToHalfRoundsTiesAwayFromZero)
{
    // Expected values are raw bits: sign, five exponent bits biased by 15, ten mantissa bits. For
    // example, 0.1 is 1.6 x 2^-4, so the exponent field is 11 and the mantissa 0.6 x 1024 = 614.4
    // rounds to 614, giving 0x2C00 + 0x266 = 0x2E66.
    const struct
    {
        float value;
        uint16_t half;
    } table[] = {
        {1.0f, 0x3C00},
        {-2.0f, 0xC000},
        {0.1f, 0x2E66},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01}, // exactly half a half-step above 1: rounds up
        {1.0f + std::ldexp(1.0f, -12), 0x3C00}, // below the tie
        {-(1.0f + std::ldexp(1.0f, -11)), 0xBC01},
        {65504.0f, 0x7BFF},
        {65519.0f, 0x7BFF},
        {65520.0f, 0x7C00}, // the tie above the largest half carries into infinity
        {1e10f, 0x7C00},
        {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -24), 0x0001},
        {std::ldexp(1.0f, -25), 0x0001}, // half the smallest subnormal: a tie, away from zero
        {std::ldexp(1.0f, -26), 0x0000},
        {std::ldexp(3.0f, -25), 0x0002}, // 1.5 subnormal steps
        {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7C00},
        {-std::numeric_limits<float>::infinity(), 0xFC00},
        {std::numeric_limits<float>::quiet_NaN(), 0x7E00},
        {-std::numeric_limits<float>::quiet_NaN(), 0xFE00},
    };
    // Comparing bits instead of floats keeps -0 apart from 0 and lets the NaN rows be checked at
    // all, since NaN never equals itself.
    for (const auto& row : table)
        EXPECT_EQ(floatToHalf(row.value), row.half) << row.value;
}
