/*
 * Checks the float-to-half conversion and the lookup data built into or stored beside the program:
 * the LTC tables, the BRDF table and the blue-noise textures. The BRDF texels are decoded by a
 * separate half-to-float function here, then tested for known limits and trends instead of exact
 * values. The noise images are read through libpng and judged by their statistics.
 */
#include "shaders/ltc_tables.h"
#include "test_support.h"
#include "tools/half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <png.h>

namespace
{
// Splits the half into 1 sign, 5 exponent and 10 mantissa bits. For 0x3c00 the exponent is 15 and
// the mantissa 0, giving 1024 * 2^-10 = 1.
float floatFromHalf(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    const float sign = (h & 0x8000) ? -1.0f : 1.0f;
    // Zero and subnormals have no implicit leading bit; 0x0001 gives 2^-24 and 0x8000 gives -0.
    if (exponent == 0)
        return sign * ldexpf(float(mantissa), -24);
    if (exponent == 31)
        return mantissa ? NAN : sign * INFINITY;
    // Adding 1024 restores the implicit leading bit; 25 is the exponent bias of 15 plus the 10
    // mantissa bits.
    return sign * ldexpf(float(mantissa + 1024), exponent - 25);
}
} // namespace

TEST(LookupData, HalfFloatRoundsToNearestEven)
{
    struct Case
    {
        float value;
        uint16_t half;
    };
    const Case cases[] = {
        {0.0f, 0x0000},
        {-0.0f, 0x8000},
        {1.0f, 0x3c00},
        {-2.0f, 0xc000},
        {65504.0f, 0x7bff},
        {65536.0f, 0x7c00},
        {1.0f + 1.0f / 2048, 0x3c00}, // tie between 0x3c00 and 0x3c01: even wins
        {1.0f + 3.0f / 2048, 0x3c02}, // tie between 0x3c01 and 0x3c02: even wins
        {5.9604645e-08f, 0x0001},     // smallest subnormal
        {2.9802322e-08f, 0x0000},     // half of it: a tie that rounds to even zero
        {6.1035156e-05f, 0x0400},     // smallest normal
    };
    for (const Case& c : cases)
        EXPECT_EQ(halfFromFloat(c.value), c.half) << c.value;
    // NaN has many encodings, so only its defining form is checked: all exponent bits set and a
    // nonzero mantissa, which tells it from infinity.
    EXPECT_EQ(halfFromFloat(NAN) & 0x7c00, 0x7c00);
    EXPECT_NE(halfFromFloat(NAN) & 0x3ff, 0);
}

TEST(LookupData, LtcTablesStartWithThePublishedTexels)
{
    const float first[4][4] = {{1, 0, 0, 0.00002f}, {1, 0, 0, 0.000504f}, {1, 0, 0, 0.002016f}, {1, 0, 0, 0.004535f}};
    for (int t = 0; t < 4; ++t)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(ltcTable1[t * 4 + c], first[t][c], 1e-6f);
    EXPECT_EQ(ltcTable2[0], 1.0f);
    EXPECT_EQ(ltcTable2[1], 0.0f);
    EXPECT_EQ(ltcTable2[3], 0.0f);
    // Component 1 of texel 65.
    EXPECT_LT(ltcTable1[65 * 4 + 1], 0.0f) << "negative entries are read with their sign";
}

TEST(LookupData, BrdfTableIsSplitSumGgx)
{
    const std::string raw = readTextFile(std::string(QV_INTERNAL_DIR) + "/brdf_256_256_halffloat.raw");
    // 256 x 256 texels of two channels, two bytes each; the reads below rely on this size.
    ASSERT_EQ(raw.size(), 256u * 256 * 2 * 2);
    auto texel = [&raw](int x, int y, int channel)
    {
        // The file is held as chars, so the two bytes are copied out instead of being read through
        // a cast pointer.
        uint16_t h;
        memcpy(&h, raw.data() + ((y * 256 + x) * 2 + channel) * 2, 2);
        return floatFromHalf(h);
    };
    // Smooth surface seen head-on: everything reflects, scale ~1, bias ~0.
    EXPECT_NEAR(texel(255, 0, 0), 1.0f, 0.02f);
    // x is N.V and y is roughness, so texel (255, 0) is the head-on view of the smoothest row.
    EXPECT_NEAR(texel(255, 0, 1), 0.0f, 0.02f);
    // Grazing angles push energy into the bias term; roughness lowers the total.
    EXPECT_GT(texel(0, 0, 1), texel(255, 0, 1));
    EXPECT_LT(texel(128, 255, 0) + texel(128, 255, 1), texel(128, 0, 0) + texel(128, 0, 1));
    // A step of 15 reaches both edges, since 17 * 15 = 255, and samples 18 x 18 texels.
    for (int y = 0; y < 256; y += 15)
        for (int x = 0; x < 256; x += 15)
            for (int c = 0; c < 2; ++c)
            {
                const float v = texel(x, y, c);
                // Written as a positive range test so that NaN fails it as well.
                ASSERT_TRUE(v >= 0.0f && v <= 1.0f) << x << "," << y << " = " << v;
            }
}

TEST(LookupData, BlueNoiseTexturesCoverEveryLevelEvenly)
{
    for (int i : {0, 15})
    {
        png_image image{};
        // libpng's simplified API needs a zeroed structure with the version set before the read
        // begins.
        image.version = PNG_IMAGE_VERSION;
        const std::string path =
            std::string(QV_INTERNAL_DIR) + "/textures/bluenoise/128/LDR_RGBA_" + std::to_string(i) + ".png";
        ASSERT_TRUE(png_image_begin_read_from_file(&image, path.c_str())) << path;
        ASSERT_EQ(image.width, 128u);
        ASSERT_EQ(image.height, 128u);
        // Set between the two read calls so that libpng converts to four 8-bit channels, whatever
        // the file stores.
        image.format = PNG_FORMAT_RGBA;
        std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
        ASSERT_TRUE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr));
        for (int c = 0; c < 4; ++c)
        {
            // A rank map: every byte value appears exactly 64 times per channel.
            std::vector<int> histogram(256, 0);
            double neighbourDiff = 0;
            for (int p = 0; p < 128 * 128; ++p)
            {
                ++histogram[pixels[p * 4 + c]];
                // Wraps at the right edge, because the texture tiles: pixel 127 is compared with
                // pixel 0.
                const int right = (p % 128 == 127) ? p - 127 : p + 1;
                neighbourDiff += std::abs(int(pixels[p * 4 + c]) - int(pixels[right * 4 + c]));
            }
            // 128 * 128 pixels shared among 256 values gives 64 each.
            for (int v = 0; v < 256; ++v)
                ASSERT_EQ(histogram[v], 64) << "channel " << c << " value " << v;
            // Blue noise has few low frequencies: neighbours differ more than white noise's 85 on average.
            EXPECT_GT(neighbourDiff / (128 * 128), 90.0) << "channel " << c;
        }
    }
}
