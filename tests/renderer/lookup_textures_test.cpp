/*
 * Checks the two lookup textures into which curves and gradients are baked, one row each, as half
 * floats. The tests add curves or update a list of gradients, then compare the CPU image texel by
 * texel with independent formulas, and fetch a few texels on the GPU to prove that the rows were
 * uploaded. Curve rows are handed out one after another until a reset, whereas a gradient update
 * assigns rows to its whole list at once. An object that finds no free row gets row -1.
 */
#include "core/project.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_sampler.h"
#include "graph/cvar.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "half_float.h"
#include "render_test_support.h"
#include "renderer/lookup_textures.h"
#include "sample_probe.h"

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
class LookupTexturesTest : public RenderTest
{
};

// Reads the CPU image, which has one half float per texel and rows packed without gaps.
float curveTexel(int32_t row, int32_t column)
{
    const auto* halves = reinterpret_cast<const uint16_t*>(curveTextureImage()->pixels);
    return halfToFloat(halves[row * kLookupTextureWidth + column]);
}

// As for curves, but with four halves per texel, so the texel index is multiplied by 4 before the
// channel is added.
std::array<float, 4> gradientTexel(int32_t row, int32_t column)
{
    const auto* halves = reinterpret_cast<const uint16_t*>(gradientTextureImage()->pixels);
    std::array<float, 4> texel;
    for (int c = 0; c < 4; ++c)
        texel[c] = halfToFloat(halves[(row * kLookupTextureWidth + column) * 4 + c]);
    return texel;
}

// A half float has 11 significant bits, a relative rounding error of up to about 0.0005, which the
// relative term covers; the absolute term serves expected values at or near 0.
bool nearHalf(float actual, float expected)
{
    return std::fabs(actual - expected) <= std::fabs(expected) * 1e-3f + 1e-4f;
}

// The curve read the way an editor user sees it: the segment around x, extended beyond both ends.
float referenceCurve(const std::vector<CurveKey>& keys, int mode, float x)
{
    const size_t n = keys.size();
    // At least one key is required. A single key is constant everywhere, and past the last key its
    // value is held.
    if (n == 1 || x > keys[n - 1].x)
        return keys[n - 1].y;
    size_t s = 0; // the segment [s, s + 1] that holds x; the first one for x before the first key
    // With keys at 0, 0.5 and 1, x = 0.7 passes the key at 0.5 and stops at s = 1; x = 0.5 exactly
    // stays in segment 0.
    while (s + 2 < n && x > keys[s + 1].x)
        ++s;
    // A step holds the left key's value up to and including the next key: at x = 0.5 the curve
    // still has the value of the key at 0.
    if (mode == 0)
        return x <= keys[0].x ? keys[0].y : (x <= keys[s + 1].x ? keys[s].y : keys[s + 1].y);
    // For x before the first key w is negative, so the linear and cubic shapes extend the first
    // segment instead of holding its value.
    const float w = (x - keys[s].x) / (keys[s + 1].x - keys[s].x);
    if (mode == 1)
        return keys[s].y + w * (keys[s + 1].y - keys[s].y);
    // Cubic through the neighbouring values, ends repeated.
    const float p0 = keys[s == 0 ? 0 : s - 1].y, p1 = keys[s].y, p2 = keys[s + 1].y;
    const float p3 = keys[s + 2 < n ? s + 2 : n - 1].y;
    // The polynomial gives p1 at w = 0 and p2 at w = 1. For the three test keys at x = 0.25, w is
    // 0.5 and the values are 0, 0, 1 and 0.25, so the result is 0.5 + 0.1875 - 0.09375 = 0.59375.
    return p1 + w * (p2 - p0) + w * w * (2 * p0 - 2 * p1 + p2 - p3) + w * w * w * (p3 - p2 + p1 - p0);
}
} // namespace

TEST_F(LookupTexturesTest, CurvesBakeTheirExpectedShapes)
{
    const std::vector<CurveKey> three = {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.25f}};
    // The range is the x of the last key, or 0 when there are no keys or the last one is not above
    // 0. The predefined shapes take nothing but this range from the keys, and an unknown mode
    // bakes zeros.
    const struct
    {
        const char* label;
        std::vector<CurveKey> keys;
        int mode;
        std::function<float(float)> expected; // of x in 0 .. range
        float range;
    } table[] = {
        {"step", three, CurveDiscrete, [&](float x) { return referenceCurve(three, 0, x); }, 1.0f},
        {"linear", three, CurveLinear, [&](float x) { return referenceCurve(three, 1, x); }, 1.0f},
        {"cubic", three, CurveCubic, [&](float x) { return referenceCurve(three, 2, x); }, 1.0f},
        {"predefined linear", {{2.0f, 0.0f}}, CurvePredefinedLinear, [](float x) { return x; }, 2.0f},
        {"quadratic", three, CurvePredefinedQuadratic, [](float x) { return x * x; }, 1.0f},
        {"smoothstep", three, CurvePredefinedSmoothstep, [](float x) { return x * x * (3 - 2 * x); }, 1.0f},
        {"single key step", {{0.3f, 0.7f}}, CurveDiscrete, [](float) { return 0.7f; }, 0.3f},
        {"single key linear", {{0.3f, 0.7f}}, CurveLinear, [](float) { return 0.7f; }, 0.3f},
        {"single key cubic", {{0.3f, 0.7f}}, CurveCubic, [](float) { return 0.7f; }, 0.3f},
        {"keys at or below 0", {{-1.0f, 2.0f}, {0.0f, 3.0f}}, CurveLinear, [](float) { return 3.0f; }, 0.0f},
        {"no keys", {}, CurveLinear, [](float) { return 0.0f; }, 0.0f},
        {"unknown mode", three, 9, [](float) { return 0.0f; }, 1.0f},
    };
    curveTextureResetRows();
    int32_t expectedRow = 0;
    for (const auto& row : table)
    {
        CurveValue curve;
        curve.keys = row.keys;
        curve.interpolation = row.mode;
        ASSERT_EQ(curveTextureAddCurve(curve), expectedRow) << row.label;
        EXPECT_EQ(curve.texture_row, expectedRow);
        for (int32_t i = 0; i < kLookupTextureWidth; ++i)
        {
            // The row spans 0 to range with both ends included: texel 0 is x = 0 and texel 127 is
            // x = range.
            const float x = float(double(i) / 127.0 * double(row.range));
            EXPECT_PRED2(nearHalf, curveTexel(expectedRow, i), row.expected(x)) << row.label << " texel " << i;
        }
        ++expectedRow;
    }

    // Keys that share an x give a step instead of a division by zero.
    CurveValue jump;
    jump.keys = {{0.5f, 0.0f}, {0.5f, 1.0f}};
    const int32_t r = curveTextureAddCurve(jump);
    // The last texel has x = 63.5 / 127 = 0.5, which is not beyond the shared position, so the row
    // holds the first key's value throughout.
    for (int32_t i = 0; i < kLookupTextureWidth; ++i)
        EXPECT_EQ(curveTexel(r, i), i * 0.5f / 127.0f <= 0.5f ? 0.0f : 1.0f) << i;

    // Each row reaches the texture, not just the CPU image.
    const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
    // texelFetch reads single texels without filtering. Row 3 is the predefined linear curve with
    // range 2, so its last texel must be 2.
    const std::vector<Texel> fetched =
        sampleView(curveTexture()->id, {0, 1, -1, 0}, sampler, "sampler2D", "texelFetch(tex, ivec2(c.xy), 0)",
                   {{127, 3, 0, 0}, {64, 1, 0, 0}, {0, 0, 0, 0}});
    EXPECT_FLOAT_EQ(fetched[0][0], curveTexel(3, 127));
    EXPECT_FLOAT_EQ(fetched[0][0], 2.0f);
    EXPECT_FLOAT_EQ(fetched[1][0], curveTexel(1, 64));
    EXPECT_FLOAT_EQ(fetched[2][0], 0.0f);
}

TEST_F(LookupTexturesTest, CurveRowsStopAtTheLastRowAndRestartPerLayer)
{
    curveTextureResetRows();
    CurveValue curve;
    // A curve without keys still takes up a row, so an empty curve is enough to fill the texture.
    for (int32_t i = 0; i < kLookupTextureRows; ++i)
        ASSERT_EQ(curveTextureAddCurve(curve), i);
    EXPECT_EQ(curveTextureAddCurve(curve), -1);
    // The row stored in the curve is overwritten too, so it does not keep pointing at the row it
    // got before.
    EXPECT_EQ(curve.texture_row, -1);
    curveTextureResetRows();
    EXPECT_EQ(curveTextureAddCurve(curve), 0);
}

TEST_F(LookupTexturesTest, GradientRowsHoldTheMarksBetweenAndBeyondThem)
{
    // A mark lists red, green, blue, alpha and position. The alpha of 0.3 is there to show that it
    // is not baked: the row's alpha is expected to be 1.
    Gradient single{{{0.2f, 0.4f, 0.6f, 0.3f, 0.5f}}, 0, -1};
    Gradient pair{{{1.0f, 0.0f, 0.0f, 1.0f, 0.25f}, {0.0f, 0.0f, 1.0f, 1.0f, 0.75f}}, 0, -1};
    Gradient flat{
        {{0.3f, 0.5f, 0.7f, 1.0f, 0.1f}, {0.3f, 0.5f, 0.7f, 1.0f, 0.5f}, {0.3f, 0.5f, 0.7f, 1.0f, 0.9f}}, 0, -1};
    // Three marks share position 0.5, which makes segments of zero width; the row must still come
    // out finite.
    Gradient coinciding{
        {{0, 0, 0, 1, 0.0f}, {1, 0, 0, 1, 0.5f}, {0, 1, 0, 1, 0.5f}, {0, 0, 1, 1, 0.5f}, {1, 1, 1, 1, 1.0f}}, 0, -1};
    Gradient empty{{}, 0, -1};
    gradientTextureUpdate({&single, &pair, &flat, &coinciding, &empty});
    EXPECT_EQ(single.textureRow, 0);
    EXPECT_EQ(empty.textureRow, 4);
    for (int32_t j = 0; j < kLookupTextureWidth; ++j)
    {
        const float t = float(j) / 127.0f;
        const auto one = gradientTexel(0, j);
        EXPECT_PRED2(nearHalf, one[0], 0.2f);
        EXPECT_PRED2(nearHalf, one[1], 0.4f);
        EXPECT_PRED2(nearHalf, one[2], 0.6f);
        EXPECT_EQ(one[3], 1.0f);

        const auto two = gradientTexel(1, j);
        // Texels 0 to 31 lie at or before the first mark (31 / 127 = 0.244) and texels from 96 on
        // lie past the last (96 / 127 = 0.756); only those between are blended.
        if (t <= 0.25f)
        {
            EXPECT_EQ(two[0] + two[1] + two[2], 1.0f) << j; // the first mark's red
        }
        else if (t > 0.75f)
        {
            EXPECT_EQ(two[2] - two[0] - two[1], 1.0f) << j; // the last mark's blue
        }
        // Blended channels may overshoot the 0 to 1 range slightly, so the bounds leave 0.05 on
        // each side.
        for (float c : two)
            EXPECT_TRUE(c > -0.05f && c < 1.05f) << j;

        const auto three = gradientTexel(2, j);
        EXPECT_NEAR(three[0], 0.3f, 2e-3f) << j;
        EXPECT_NEAR(three[1], 0.5f, 2e-3f) << j;
        EXPECT_NEAR(three[2], 0.7f, 2e-3f) << j;

        for (float c : gradientTexel(3, j))
            EXPECT_TRUE(std::isfinite(c)) << j;
        // A gradient without marks still gets a row, filled with opaque black.
        EXPECT_EQ(gradientTexel(4, j), (std::array<float, 4>{0, 0, 0, 1}));
    }
    // Between the marks the colour moves away from red towards blue.
    EXPECT_LT(gradientTexel(1, 40)[0], gradientTexel(1, 33)[0]);
    EXPECT_GT(gradientTexel(1, 90)[2], gradientTexel(1, 40)[2]);

    // t is clamped before the marks are searched.
    const GradientCieLABCurveEvaluator evaluator;
    // The evaluator is handed four floats, but only the three colour channels are compared.
    float below[4] = {}, at0[4] = {}, above[4] = {}, at1[4] = {};
    evaluator.Evaluate(-3.0f, pair, below);
    evaluator.Evaluate(0.0f, pair, at0);
    evaluator.Evaluate(7.0f, pair, above);
    evaluator.Evaluate(1.0f, pair, at1);
    EXPECT_EQ(std::vector<float>(below, below + 3), std::vector<float>(at0, at0 + 3));
    EXPECT_EQ(std::vector<float>(above, above + 3), std::vector<float>(at1, at1 + 3));

    const VkSampler sampler = samplerGetRecord(samplerForKind(4)).sampler;
    const std::vector<Texel> fetched = sampleView(gradientTexture()->id, {0, 1, -1, 0}, sampler, "sampler2D",
                                                  "texelFetch(tex, ivec2(c.xy), 0)", {{5, 0, 0, 0}, {127, 1, 0, 0}});
    EXPECT_EQ(fetched[0], (Texel{gradientTexel(0, 5)[0], gradientTexel(0, 5)[1], gradientTexel(0, 5)[2], 1.0f}));
    EXPECT_EQ(fetched[1], (Texel{0.0f, 0.0f, 1.0f, 1.0f}));
}

TEST_F(LookupTexturesTest, GradientsBeyondTheLastRowAreNotBaked)
{
    std::vector<Gradient> gradients(kLookupTextureRows + 1);
    std::vector<Gradient*> list;
    for (size_t i = 0; i < gradients.size(); ++i)
    {
        // The brightness alternates with the index. The extra gradient has an even index, as the
        // row count is even, and is black, so if it were written over the last row the white
        // expected there would be lost.
        const float v = float(i % 2);
        gradients[i].entries = {{v, v, v, 1.0f, 0.0f}};
        list.push_back(&gradients[i]);
    }
    gradientTextureUpdate(list);
    EXPECT_EQ(gradients[kLookupTextureRows - 1].textureRow, kLookupTextureRows - 1);
    EXPECT_EQ(gradients[kLookupTextureRows].textureRow, -1);
    EXPECT_EQ(gradientTexel(kLookupTextureRows - 1, 64)[0], 1.0f);
}

// The editor rebakes in the middle of its frame, where a flush of the device is not allowed.
TEST_F(LookupTexturesTest, BakingEveryRowDoesNotFlushTheDevice)
{
    auto flushes = []
    {
        // Flushes the open output streams of this process, so that buffered log lines are in the
        // file before it is read.
        fflush(nullptr);
        const std::string log = readTextFile("app_log.txt");
        size_t count = 0;
        for (size_t at = log.find("GPUFlushAndWaitIdle"); at != std::string::npos;
             at = log.find("GPUFlushAndWaitIdle", at + 1))
            ++count;
        return count;
    };
    // An empty update comes first, so that anything done only on a first update falls before the
    // count is taken.
    gradientTextureUpdate({});
    std::vector<Gradient> gradients(kLookupTextureRows);
    std::vector<Gradient*> list;
    for (Gradient& gradient : gradients)
    {
        gradient.entries = {{1.0f, 0.5f, 0.25f, 1.0f, 0.0f}};
        list.push_back(&gradient);
    }
    const size_t before = flushes();
    gradientTextureUpdate(list);
    EXPECT_EQ(flushes(), before);
    EXPECT_EQ(gradientTexel(kLookupTextureRows - 1, 100)[1], 0.5f);
}

// Installed, the gradient loader bakes what it loads.
TEST_F(LookupTexturesTest, LoadedGradientsReachTheTexture)
{
    lookupTexturesInstall();
    registryInstallFactory();
    Project project("p");
    projectMakeCurrent(&project);
    // "b" comes first in the file but ends up in row 1, and "a" in row 0, so rows do not follow
    // the file's order. "a" has no entries and still takes a row.
    writeAsset("g.json", R"({"gradient_resources": [{"name": "b", "interpolation": 0,
        "entries": [{"color": "00ff00ff", "pos": 0}]}, {"name": "a", "interpolation": 0}]})");
    ASSERT_TRUE(LoadGradients("g.json"));
    auto* a = static_cast<GradientResource*>(get_by_name_type("a", PinTypeGradient));
    auto* b = static_cast<GradientResource*>(get_by_name_type("b", PinTypeGradient));
    ASSERT_TRUE(a && b);
    EXPECT_EQ(a->gradient->textureRow, 0);
    EXPECT_EQ(b->gradient->textureRow, 1);
    EXPECT_EQ(gradientTexel(1, 100), (std::array<float, 4>{0, 1, 0, 1}));
    // Cleared while the local project still exists, so that no destroyed project stays current.
    projectMakeCurrent(nullptr);
}
