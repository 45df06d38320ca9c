#include "engine/api/envmap_conversion.h"
#include "half_float.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace
{
// An Rgb32F image whose texel (x, y) holds colour(x, y). With spare > 0, that many extra texels hold NaN just
// past the last one, where no read may reach.
CpuImage* makeSource(int32_t width, int32_t height, const std::function<std::array<float, 3>(int32_t, int32_t)>& colour,
                     int32_t spare = 0)
{
    CpuImage* image = imgAlloc(width, height + (spare ? 1 : 0), Rgb32F);
    auto* rgb = reinterpret_cast<float*>(image->pixels);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const auto c = colour(x, y);
            std::copy(c.begin(), c.end(), rgb + (size_t(y) * width + x) * 3);
        }
    for (int32_t i = 0; i < spare * 3; ++i)
        rgb[size_t(width) * height * 3 + i] = std::numeric_limits<float>::quiet_NaN();
    image->height = height;
    return image;
}

std::array<float, 4> halfTexel(const CpuImage* image, int32_t x, int32_t y)
{
    const auto* h = reinterpret_cast<const uint16_t*>(image->pixels) + (size_t(y) * image->width + x) * 4;
    return {halfToFloat(h[0]), halfToFloat(h[1]), halfToFloat(h[2]), halfToFloat(h[3])};
}

std::array<float, 3> coordinates(int32_t x, int32_t y) { return {float(x), float(y), 0.0f}; }
} // namespace

TEST(EnvmapConversion, FaceCentresLookAtTheirDirections)
{
    // Source 257 x 129: x runs 0..256 over longitude -pi..pi, y 0..128 from the top (looking up) down.
    struct Case
    {
        int32_t face;
        float x, y;
    };
    const Case cases[] = {
        {0, 128, 64}, // +X: longitude 0, the centre column
        {1, 256, 64}, // -X: longitude pi, the last column
        {2, 128, 0},  // +Y: the top row
        {3, 128, 128}, {4, 64, 64}, {5, 192, 64},
    };
    for (const Case& c : cases)
    {
        float position[2];
        envmapFaceSourcePosition(c.face, 4, 4, 8, 257, 129, position);
        EXPECT_NEAR(position[0], c.x, 1e-3f) << "face " << c.face;
        EXPECT_NEAR(position[1], c.y, 1e-3f) << "face " << c.face;
    }
    // Past longitude pi the -X face continues at the left edge of the source.
    float left[2], right[2];
    envmapFaceSourcePosition(1, 0, 4, 8, 257, 129, left);
    envmapFaceSourcePosition(1, 7, 4, 8, 257, 129, right);
    EXPECT_GT(left[0], 192.0f);
    EXPECT_LT(right[0], 64.0f);
}

TEST(EnvmapConversion, WrapBringsCoordinatesBackOverThePolesAndAround)
{
    struct Case
    {
        float u, t, wrappedU, wrappedT;
    };
    const Case cases[] = {
        {0.5f, -1.5f, -0.5f, 0.5f}, // over the top pole: half a turn round
        {0.2f, 1.4f, -0.8f, -0.6f}, // over the bottom pole
        {-1.3f, 0.0f, 0.7f, 0.0f},    {2.9f, 0.3f, 0.9f, 0.3f}, {1.0f, 1.0f, 1.0f, 1.0f}, // the edges themselves stay
        {-1.0f, -1.0f, -1.0f, -1.0f},
    };
    for (const Case& c : cases)
    {
        float u = c.u, t = c.t;
        envmapWrap(u, t);
        EXPECT_NEAR(u, c.wrappedU, 1e-6f) << c.u << ", " << c.t;
        EXPECT_NEAR(t, c.wrappedT, 1e-6f) << c.u << ", " << c.t;
    }
}

TEST(EnvmapConversion, BilinearSamplingBlendsAndStaysInsideTheImage)
{
    CpuImage* source = makeSource(4, 2, coordinates, 2);
    CpuImage* destination = imgAlloc(5, 1, Rgba16F);
    const float positions[] = {1.5f, 0.5f, 3.0f, 0.0f, 3.0f, 1.0f, 3.0f, 0.25f, 7.0f, -2.0f};
    envmapSampleBilinear(destination, 5, 1, source, positions);
    const std::array<float, 4> expected[] = {
        {1.5f, 0.5f, 0, 1}, {3, 0, 0, 1}, {3, 1, 0, 1}, {3, 0.25f, 0, 1}, {3, 0, 0, 1}};
    for (int32_t k = 0; k < 5; ++k)
        EXPECT_EQ(halfTexel(destination, k, 0), expected[k]) << "sample " << k;
    imgFree(destination);
    imgFree(source);
}

TEST(EnvmapConversion, FacesAreFiniteAndOpaqueWhateverLiesPastTheSource)
{
    CpuImage* source = makeSource(
        16, 8,
        [](int32_t x, int32_t y) {
            return std::array<float, 3>{float(x), float(y), 2.0f};
        },
        1);
    std::vector<CpuImage*> faces = ConvertEqurectToCubemap(source);
    ASSERT_EQ(faces.size(), 6u);
    for (int32_t f = 0; f < 6; ++f)
    {
        ASSERT_NE(faces[f], nullptr);
        EXPECT_EQ(faces[f]->type, Rgba16F);
        EXPECT_EQ(faces[f]->width, kEnvmapFaceSize);
        EXPECT_EQ(faces[f]->height, kEnvmapFaceSize);
        size_t bad = 0;
        for (int32_t y = 0; y < kEnvmapFaceSize; ++y)
            for (int32_t x = 0; x < kEnvmapFaceSize; ++x)
            {
                const auto t = halfTexel(faces[f], x, y);
                bad += !(std::isfinite(t[0]) && std::isfinite(t[1]) && t[2] == 2.0f && t[3] == 1.0f);
            }
        EXPECT_EQ(bad, 0u) << "face " << f;
        imgFree(faces[f]);
    }
    imgFree(source);
}

TEST(EnvmapConversion, ThumbnailSamplesARegularGridFromTheCorner)
{
    CpuImage* source = makeSource(256, 128, coordinates);
    CpuImage* thumbnail = envmapThumbnail(source, 128 * 64 / 256);
    ASSERT_NE(thumbnail, nullptr);
    ASSERT_EQ(thumbnail->width, 64);
    ASSERT_EQ(thumbnail->height, 32);
    for (int32_t i = 0; i < 32; ++i)
        for (int32_t k = 0; k < 64; ++k)
            ASSERT_EQ(halfTexel(thumbnail, k, i), (std::array<float, 4>{4.0f * k, 4.0f * i, 0, 1})) << k << ", " << i;
    imgFree(thumbnail);
    imgFree(source);

    // Sources narrower than the thumbnail or too flat for a row still give a picture of at least one row.
    CpuImage* narrow = makeSource(16, 2, coordinates, 1);
    CpuImage* flat = envmapThumbnail(narrow, 2 * 64 / 16 / 16);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(flat->height, 1);
    EXPECT_EQ(halfTexel(flat, 63, 0), (std::array<float, 4>{15, 0, 0, 1}));
    imgFree(flat);
    imgFree(narrow);
}

TEST(EnvmapConversion, FloatSourcesGiveHalfFloatResults)
{
    EXPECT_EQ(envmapResultType(Rgb32F), Rgba16F);
    EXPECT_EQ(envmapResultType(Rgba32F), Rgba16F);
    EXPECT_EQ(envmapResultType(Rgba8), Rgba8);
}
