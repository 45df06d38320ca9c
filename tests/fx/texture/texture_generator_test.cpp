#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texture_generator.h"

#include <gtest/gtest.h>

#include <cmath>

TEST(TextureGeneratorFrame, ExtentsAreCutToTheDeviceLimits)
{
    const struct
    {
        int32_t width, height;
        ImageType type;
        uint32_t maxDimension;
        uint64_t maxBytes;
        TextureExtent expected;
    } cases[] = {
        {256, 256, Rgba8, 16384, 1u << 31, {256, 256}},
        {0, -5, Rgba8, 16384, 1u << 31, {1, 1}},
        {100000, 20, R8, 16384, 1u << 31, {16384, 20}},
        {16384, 16384, Rgba32F, 16384, uint64_t(1) << 31, {16384, 8192}},
        {1000, 1000, Rgba8, 16384, 4000 * 10, {1000, 10}},
        {1000, 1000, Rgba8, 16384, 400, {100, 1}},
    };
    for (const auto& c : cases)
    {
        const TextureExtent extent = textureExtentClamp(c.width, c.height, c.type, c.maxDimension, c.maxBytes);
        EXPECT_EQ(extent.width, c.expected.width) << c.width << " x " << c.height;
        EXPECT_EQ(extent.height, c.expected.height) << c.width << " x " << c.height;
    }
}

TEST(TextureGeneratorFrame, GroupsCoverEveryTexel)
{
    const struct
    {
        int32_t length;
        uint32_t groups;
    } cases[] = {{1920, 240}, {1080, 135}, {100, 13}, {7, 1}, {0, 0}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(textureGroups(c.length), c.groups) << c.length;
}

TEST(TextureGeneratorFrame, TimingLabelsJoinClassAndName)
{
    EXPECT_EQ(FormatClassLabel("{0}:{1}", "texgenfromdepthfx", "MyNode"), "texgenfromdepthfx:MyNode");
}

TEST(FourPointRamp, TexelsInEveryMode)
{
    const std::array<float, 4> v = {0.0f, 1.0f, -0.5f, 0.25f};
    const struct
    {
        float mode;
        int32_t texel;
        float expected;
    } cases[] = {
        // Discreete: four flat bands of 64.
        {0, 0, 0.0f},
        {0, 63, 0.0f},
        {0, 64, 1.0f},
        {0, 127, 1.0f},
        {0, 128, -0.5f},
        {0, 191, -0.5f},
        {0, 192, 0.25f},
        {0, 255, 0.25f},
        // Linear: segments of 85, the last texel exactly V3.
        {1, 0, 0.0f},
        {1, 84, 84.0f / 85.0f},
        {1, 85, 1.0f},
        {1, 127, 1.0f + (42.0f / 85.0f) * (-1.5f)},
        {1, 170, -0.5f},
        {1, 254, -0.5f + (84.0f / 85.0f) * 0.75f},
        {1, 255, 0.25f},
        // Bezier through the control values: the ends are V0 and V3.
        {2, 0, 0.0f},
        {2, 255, 0.25f},
        {2, 128,
         []
         {
             const float u = 128.0f / 255.0f, w = 1.0f - u;
             return 3.0f * u * w * w * 1.0f + 3.0f * u * u * w * -0.5f + u * u * u * 0.25f;
         }()},
        // Out of range: above 2 is Bezier, below 0 discrete; fractions truncate.
        {7.0f, 255, 0.25f},
        {7.0f, 64, rampValues(2.0f, v)[64]},
        {-3.0f, 64, 1.0f},
        {1.9f, 85, 1.0f},
        {0.9f, 84, 1.0f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(rampValues(c.mode, v)[size_t(c.texel)], c.expected, 1e-6f)
            << "mode " << c.mode << " texel " << c.texel;
}
