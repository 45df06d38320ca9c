/*
 * Checks decomposeTransform by taking apart matrices built from known parts. The compose helper
 * makes each input with entRotationFromEuler, and the round trip test feeds the recovered angles
 * to the same function, so rotations are compared as matrices. The other tests give it a collapsed
 * axis, which must be refused, and a depth scale near the bottom of the float range, which must
 * still yield usable angles.
 */
#include "editor/transform_decomposition.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
Matrix compose(vec3 position, vec3 euler, vec3 scale)
{
    // The result is rotation times scale: column c is multiplied by s[c], so m.m[6], row 1 and
    // column 2, takes scale.z. The translation sits at elements 3, 7 and 11.
    Matrix m = entRotationFromEuler(euler.x, euler.y, euler.z);
    const float s[3] = {scale.x, scale.y, scale.z};
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            m.m[4 * r + c] *= s[c];
    m.m[3] = position.x, m.m[7] = position.y, m.m[11] = position.z;
    return m;
}

struct RoundTrip
{
    vec3 euler;
    float tolerance; // near gimbal lock z is folded into y, which is exact only at x = +-90
};

TEST(TransformDecomposition, RoundTripsThroughEulerRotation)
{
    const RoundTrip cases[] = {
        {{0, 0, 0}, 1e-5f},      {{30, 45, 60}, 1e-5f},       {{-70, 170, -120}, 1e-5f},  {{90, 20, 35}, 1e-5f},
        {{-90, -40, 75}, 1e-5f}, {{89.9999f, 10, 50}, 1e-4f}, {{-89.9f, 60, -30}, 5e-3f}, {{179, -5, 3}, 1e-5f},
    };
    const vec3 position = {1.5f, -2, 3}, scale = {2, 0.5f, 1.25f};
    for (const RoundTrip& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.euler.x << " " << c.euler.y << " " << c.euler.z);
        DecomposedTransform d;
        ASSERT_TRUE(decomposeTransform(compose(position, c.euler, scale), d));
        for (float v : {d.rotation.x, d.rotation.y, d.rotation.z})
            ASSERT_TRUE(std::isfinite(v));
        EXPECT_NEAR(d.position.x, position.x, 1e-5f);
        EXPECT_NEAR(d.position.z, position.z, 1e-5f);
        EXPECT_NEAR(d.scale.x, scale.x, 1e-5f);
        EXPECT_NEAR(d.scale.y, scale.y, 1e-5f);
        EXPECT_NEAR(d.scale.z, scale.z, 1e-5f);
        // Angles are not unique; the rotation they give back is.
        const Matrix expected = entRotationFromEuler(c.euler.x, c.euler.y, c.euler.z);
        const Matrix got = entRotationFromEuler(d.rotation.x, d.rotation.y, d.rotation.z);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(got.m[i], expected.m[i], c.tolerance) << "element " << i;
    }
}

TEST(TransformDecomposition, ZeroLengthColumnWritesNothing)
{
    for (int column = 0; column < 3; ++column)
    {
        Matrix m = compose({1, 2, 3}, {10, 20, 30}, {1, 1, 1});
        for (int r = 0; r < 3; ++r)
            m.m[4 * r + column] = 0.0f;
        // The sevens match neither the position nor the angles put into m, so a checked field
        // written before the refusal would show.
        DecomposedTransform d = {{7, 7, 7}, {7, 7, 7}, {7, 7, 7}};
        EXPECT_FALSE(decomposeTransform(m, d)) << "column " << column;
        EXPECT_EQ(d.rotation.x, 7.0f);
        EXPECT_EQ(d.position.y, 7.0f);
    }
}

TEST(TransformDecomposition, SinePastOneIsClampedNotNaN)
{
    // At a scale this small the squared length is subnormal and its root comes out short: |s| > 1.
    for (float x : {-90.0f, 90.0f})
    {
        DecomposedTransform d;
        // In float, 1e-22 squared is about 7 steps of 1.4e-45; the root of that is about 0.99e-22,
        // so the division gives roughly 1.01, outside the domain of asin.
        ASSERT_TRUE(decomposeTransform(compose({0, 0, 0}, {x, 30, 0}, {1, 1, 1e-22f}), d));
        EXPECT_NEAR(d.rotation.x, x, 1e-3f);
        EXPECT_NEAR(d.rotation.y, 30.0f, 1e-3f);
        EXPECT_EQ(d.rotation.z, 0.0f);
    }
}
} // namespace
