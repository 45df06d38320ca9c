/*
 * Checks CurveEdit, which evaluates and edits the curve of a CurveValue through a pointer. Edits
 * land in value.keys itself, so the tests change keys through the edit object and read them back
 * from the value. The interpolation code picks the formula and also decides which points are on
 * show: predefined curves ignore the stored keys and offer two fixed points instead.
 */
#include "editor/curve_editor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace
{
struct EvaluateCase
{
    const char* what;
    int32_t interpolation;
    std::vector<CurveKey> keys;
    float x;
    float y;
};

TEST(CurveEditTest, Evaluate)
{
    const std::vector<CurveKey> step{{0.0f, 0.2f}, {0.5f, 0.8f}};
    const std::vector<CurveKey> diagonal{{0.0f, 0.0f}, {1.0f, 1.0f}};
    const std::vector<CurveKey> peak{{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}};
    const std::vector<CurveKey> stacked{{0.5f, 0.3f}, {0.5f, 0.9f}};
    // Linear inside is half-way from 0.2 to 1, so 0.2 + 0.5 * 0.4 = 0.4; smoothstep at 0.25 is 3 *
    // 0.0625 - 2 * 0.015625 = 0.15625. The stacked keys share one x, where dividing by the
    // segment's width would be dividing by zero.
    const EvaluateCase cases[] = {
        {"discrete left of a key", CurveDiscrete, step, 0.49f, 0.2f},
        {"discrete at a key keeps the left value", CurveDiscrete, step, 0.5f, 0.2f},
        {"discrete right of the last key", CurveDiscrete, step, 0.51f, 0.8f},
        {"linear inside", CurveLinear, {{0.2f, 0.2f}, {1.0f, 0.6f}}, 0.6f, 0.4f},
        {"linear extrapolates left", CurveLinear, {{0.2f, 0.2f}, {1.0f, 1.0f}}, 0.1f, 0.1f},
        {"one key everywhere", CurveLinear, {{0.3f, 0.7f}}, 0.05f, 0.7f},
        {"one key, cubic", CurveCubic, {{0.3f, 0.7f}}, 0.9f, 0.7f},
        {"cubic through two keys is the diagonal", CurveCubic, diagonal, 0.25f, 0.25f},
        {"cubic at an inner key", CurveCubic, peak, 0.5f, 1.0f},
        {"zero-width linear segment gives its left key", CurveLinear, stacked, 0.2f, 0.3f},
        {"zero-width cubic segment gives its left key", CurveCubic, stacked, 0.2f, 0.3f},
        {"no keys", CurveLinear, {}, 0.5f, 0.0f},
        {"predefined linear", CurvePredefinedLinear, {}, 0.3f, 0.3f},
        {"predefined quadratic", CurvePredefinedQuadratic, {}, 0.5f, 0.25f},
        {"predefined smoothstep", CurvePredefinedSmoothstep, {}, 0.25f, 0.15625f},
        {"unknown code", 9, diagonal, 0.5f, 0.0f},
    };
    for (const EvaluateCase& c : cases)
    {
        CurveValue value;
        value.keys = c.keys;
        value.interpolation = c.interpolation;
        CurveEdit edit(&value);
        EXPECT_NEAR(edit.Evaluate(0, c.x), c.y, 1e-5f) << c.what;
    }

    // The cubic through a peak is symmetric and stays near its keys.
    CurveValue value;
    value.keys = peak;
    value.interpolation = CurveCubic;
    CurveEdit edit(&value);
    EXPECT_NEAR(edit.Evaluate(0, 0.25f), edit.Evaluate(0, 0.75f), 1e-5f);
    // Straight lines would give 0.5 here; the wide bounds leave the exact tangents open.
    EXPECT_GT(edit.Evaluate(0, 0.25f), 0.25f);
    EXPECT_LT(edit.Evaluate(0, 0.25f), 1.0f);
}

TEST(CurveEditTest, EditingKeys)
{
    CurveValue value;
    value.keys = {{0.0f, 0.0f}, {0.4f, 0.5f}, {0.6f, 0.5f}, {1.0f, 1.0f}};
    value.interpolation = CurveLinear;
    CurveEdit edit(&value);

    // Dragged past its neighbour, the key is re-sorted and its new index returned; both axes are clamped.
    EXPECT_EQ(edit.EditPoint(0, 1, {0.7f, 1.4f}), 2);
    // Key 1 moves from 0.4 past the key at 0.6, so the order becomes 0, 0.6, 0.7, 1; its y of 1.4
    // is cut to 1.
    EXPECT_EQ(value.keys[2].x, 0.7f);
    EXPECT_EQ(value.keys[2].y, 1.0f);
    EXPECT_EQ(value.keys[1].x, 0.6f);
    // The points are the value's own storage, not a copy, so a pointer kept while a key is added
    // may dangle.
    EXPECT_EQ(edit.GetPoints(0), value.keys.data());

    // An index that names no key changes nothing.
    const std::vector<CurveKey> before = value.keys;
    // 4 is one past the last key and -1 one before the first; both come back unchanged.
    EXPECT_EQ(edit.EditPoint(0, 4, {0.5f, 0.5f}), 4);
    EXPECT_EQ(edit.EditPoint(0, -1, {0.5f, 0.5f}), -1);
    EXPECT_EQ(value.keys.size(), before.size());

    // The first and last keys are never deleted.
    edit.DelPoint(0, 0);
    edit.DelPoint(0, 3);
    EXPECT_EQ(value.keys.size(), 4u);
    edit.DelPoint(0, 1);
    EXPECT_EQ(value.keys.size(), 3u);

    // Added points are kept unclamped, in x order.
    edit.AddPoint(0, {0.2f, 1.3f});
    EXPECT_EQ(value.keys[1].x, 0.2f);
    EXPECT_EQ(value.keys[1].y, 1.3f);
    EXPECT_EQ(edit.GetPointCount(0), 4u);
}

TEST(CurveEditTest, PredefinedCurvesHaveTwoFixedPoints)
{
    for (int32_t code : {CurvePredefinedLinear, CurvePredefinedQuadratic, CurvePredefinedSmoothstep})
    {
        CurveValue value;
        value.interpolation = code;
        // Three keys at y 0.5 cannot be mistaken for the fixed points, whose last is (1,1).
        value.keys = {{0.0f, 0.5f}, {0.5f, 0.5f}, {1.0f, 0.5f}};
        CurveEdit edit(&value);
        ASSERT_EQ(edit.GetPointCount(0), 2u);
        EXPECT_EQ(edit.GetPoints(0)[1].x, 1.0f);
        EXPECT_EQ(edit.EditPoint(0, 1, {0.3f, 0.3f}), 1);
        edit.AddPoint(0, {0.3f, 0.3f});
        edit.DelPoint(0, 1);
        // None of the three calls may add or remove a stored key, even though EditPoint returned a
        // valid index.
        EXPECT_EQ(value.keys.size(), 3u) << code;
        EXPECT_EQ(edit.GetPoints(0)[1].y, 1.0f);
    }
}
} // namespace
