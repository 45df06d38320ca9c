/*
 * Checks the matrix, quaternion, vector and string helpers of core/math.h, and the start-up UUID
 * seed, against hand-worked numbers or a second route to the same value. Some tests judge a matrix
 * by what it does to a point or direction sent through transform; expectMatrixNear compares whole
 * matrices where two routes must agree. Matrices from entRotationFromEuler are the yardstick for
 * the quaternion and translate-rotate-scale tests, so a change there shows up in several places.
 */
#include "core/math.h"
#include "core/startup_globals.h"

#include <gtest/gtest.h>

#include <cmath>
#include <ctime>

namespace
{
void expectMatrixNear(const Matrix& a, const Matrix& b, float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(a.m[i], b.m[i], tolerance) << "element " << i;
}

// Written row by row with the offset in the last column, elements 3, 7 and 11, to suit column
// vectors.
Matrix translation(float x, float y, float z) { return {{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}}; }

// A w of 1 makes v a point that translation moves; a w of 0 makes it a direction that only turns
// and scales.
vec4 transform(const Matrix& m, vec4 v)
{
    vec4 out;
    vec4MulMat4(&v, &m, &out);
    return out;
}
} // namespace

TEST(Math, MulAppliesTheFirstOperandFirst)
{
    const Matrix rotate = entRotationFromEuler(0, 0, 90); // (1,0,0) -> (0,1,0)
    const Matrix move = translation(10, 0, 0);
    Matrix out;
    // The result is the middle argument. (1,0,0) turns to (0,1,0) and then moves to (10,1,0); the
    // other order would give (0,11,0).
    mat4Mul(&rotate, &out, &move); // rotate, then translate
    const vec4 p = transform(out, {1, 0, 0, 1});
    EXPECT_NEAR(p.x, 10.0f, 1e-5f);
    EXPECT_NEAR(p.y, 1.0f, 1e-5f);

    // The output may be the same matrix as the first operand or, below, the second; both must
    // match the product written to a separate matrix.
    Matrix aliased = rotate;
    mat4MulSafe(&aliased, &aliased, &move);
    expectMatrixNear(aliased, out);
    aliased = move;
    mat4MulSafe(&rotate, &aliased, &aliased);
    expectMatrixNear(aliased, out);

    Matrix identity, t;
    mat4Identity(&identity);
    mat4Transpose(&move, &t);
    EXPECT_EQ(t.m[12], 10.0f);
    float m34[16], back[16];
    mat3x4Transpose(rotate.m, m34);
    EXPECT_NEAR(m34[1], rotate.m[4], 1e-6f);
    mat3x4Transpose(m34, back);
    for (int i : {0, 1, 2, 4, 5, 6, 8, 9, 10})
        EXPECT_NEAR(back[i], rotate.m[i], 1e-6f);
    vec3 v = {1, 2, 3}, r;
    vec3MulMat3(&v, &identity, &r);
    EXPECT_EQ(r.z, 3.0f);
}

TEST(Math, EulerCompositionAndQuaternions)
{
    // Ry x Rx x Rz: z is applied first, y last.
    const Matrix m = entRotationFromEuler(90, 90, 0);
    // With the order reversed, Ry would first turn z onto the x axis, Rx would leave it there, and
    // y would be 0.
    const vec4 p = transform(m, {0, 0, 1, 0}); // Rx(90): z -> -y; Ry leaves -y alone
    EXPECT_NEAR(p.y, -1.0f, 1e-5f);

    quat q;
    quatFromEuler(0, 0, 0, &q);
    EXPECT_EQ(q.w, 1.0f);
    EXPECT_EQ(q.x, 0.0f);
    Matrix identity, fromQ;
    mat4Identity(&identity);
    quatToMat4(&q, &fromQ);
    expectMatrixNear(fromQ, identity);

    // Every branch of the conversion gives the matrix back.
    const float angles[][3] = {{30, 45, 60}, {170, 0, 0}, {0, 170, 0}, {0, 0, 170}, {179, 10, -175}, {-90, 180, 45}};
    // A 170 degree turn about one axis leaves w at cos(85) = 0.087, so x, y or z becomes the
    // largest component in turn; 30,45,60 keeps w the largest.
    for (const auto& a : angles)
    {
        quatFromEuler(a[0], a[1], a[2], &q);
        quatToMat4(&q, &fromQ);
        SCOPED_TRACE(testing::Message() << a[0] << "," << a[1] << "," << a[2]);
        expectMatrixNear(fromQ, entRotationFromEuler(a[0], a[1], a[2]), 1e-4f);
    }
}

TEST(Math, TranslateRotateScaleScalesThenRotatesThenMoves)
{
    struct Case
    {
        vec3 translation, euler, scale;
        vec4 point;
    };
    // In the first case (1,0,0) is scaled to (2,0,0), turned onto the z axis and moved, which
    // gives x = 1 and y = 2. Unequal scales matter, because a uniform one would hide a swap of
    // scaling and rotation.
    const Case cases[] = {
        {{1, 2, 3}, {0, 90, 0}, {2, 1, 1}, {1, 0, 0, 1}},
        {{0, 0, 0}, {30, 45, 60}, {1, 3, 0.5f}, {1, 1, 1, 1}},
        {{-4, 0, 7}, {90, 0, 0}, {1, 1, -2}, {0, 1, 1, 1}},
        {{5, 6, 7}, {10, 20, 30}, {1, 1, 1}, {2, -1, 3, 0}}, // a direction does not move
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.euler.x << "," << c.euler.y << "," << c.euler.z);
        const Matrix rotation = entRotationFromEuler(c.euler.x, c.euler.y, c.euler.z);
        const vec4 scaled = {c.point.x * c.scale.x, c.point.y * c.scale.y, c.point.z * c.scale.z, c.point.w};
        const vec4 rotated = transform(rotation, scaled);
        const vec4 p = transform(mat4TranslateRotateScale(c.translation, c.euler, c.scale), c.point);
        EXPECT_NEAR(p.x, rotated.x + c.translation.x * c.point.w, 1e-5f);
        EXPECT_NEAR(p.y, rotated.y + c.translation.y * c.point.w, 1e-5f);
        EXPECT_NEAR(p.z, rotated.z + c.translation.z * c.point.w, 1e-5f);
        EXPECT_EQ(p.w, c.point.w);
    }
}

TEST(Math, SlerpTakesTheShortArcAndBlendsNearlyEqualRotations)
{
    quat a, b, out;
    quatFromEuler(10, 20, 30, &a);
    const quat negated = {-a.x, -a.y, -a.z, -a.w};
    // a and its negation have a dot product of -1 but are one rotation, so on the short arc the
    // result must stay there for any t.
    for (float t : {0.0f, 0.3f, 1.0f})
    {
        quatSlerp(t, &a, &negated, &out);
        // q and -q are the same rotation; either sign is accepted.
        const float sign = out.w * negated.w >= 0 ? 1.0f : -1.0f;
        EXPECT_NEAR(out.x, sign * negated.x, 1e-5f);
        EXPECT_NEAR(out.w, sign * negated.w, 1e-5f);
    }

    a = {0, 0, 0, 1};
    const float half = acosf(0.5f);
    b = {0, 0, sinf(half), 0.5f}; // a . b = 0.5: sine weights
    quatSlerp(0.5f, &a, &b, &out);
    // The angle between a and b is 60 degrees, so both weights are sin(30)/sin(60) = 0.577 and w
    // is 0.577 * 1.5 = 0.866; a linear blend would give 0.75.
    const float expectedW = (sinf(0.5f * half) / sinf(half)) * 1.0f + (sinf(0.5f * half) / sinf(half)) * 0.5f;
    EXPECT_NEAR(out.w, expectedW, 1e-5f);
    EXPECT_NEAR(out.x * out.x + out.y * out.y + out.z * out.z + out.w * out.w, 1.0f, 1e-4f);

    b = {0, 0, sqrtf(1 - 0.9995f * 0.9995f), 0.9995f}; // nearly equal: linear blend
    quatSlerp(0.25f, &a, &b, &out);
    // The plain weighted sum is expected, 0.999875, without scaling back to unit length.
    EXPECT_FLOAT_EQ(out.w, 0.75f + 0.25f * 0.9995f);
    EXPECT_FLOAT_EQ(out.z, 0.25f * b.z);
}

TEST(Math, OrthoLookDirectionAndRotation)
{
    Matrix ortho;
    mat4Ortho(-1, 1, -1, 1, 0, 1, &ortho);
    EXPECT_NEAR(transform(ortho, {0, 0, 0, 1}).z, 0.0f, 1e-6f);
    EXPECT_NEAR(transform(ortho, {0, 0, 1, 1}).z, 1.0f, 1e-6f);
    mat4Ortho(0, 4, 0, 2, 1, 3, &ortho);
    const vec4 corner = transform(ortho, {4, 2, 3, 1});
    EXPECT_NEAR(corner.x, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.y, 1.0f, 1e-6f);
    EXPECT_NEAR(corner.z, 1.0f, 1e-6f);

    Matrix look;
    // The second vector is a point to look at. Taken as a direction, (1,1,5) would give a z of
    // about 0.96 and fail.
    mat4LookDirection({1, 1, 1}, {1, 1, 5}, 0, &look);
    const vec4 forward = transform(look, {0, 0, 1, 0});
    EXPECT_NEAR(forward.z, 1.0f, 1e-6f);
    mat4LookDirection({0, 0, 0}, {3, -2, 7}, 30, &look);
    const vec3 f = vec3NormalizeSafe({3, -2, 7});
    const vec4 mapped = transform(look, {f.x, f.y, f.z, 0});
    EXPECT_NEAR(mapped.x, 0.0f, 1e-5f);
    EXPECT_NEAR(mapped.y, 0.0f, 1e-5f);
    EXPECT_NEAR(mapped.z, 1.0f, 1e-5f);

    vec3 v = {1, 0, 0};
    vec3RotateAxisAngle(&v, {0, 0, 1}, 90);
    EXPECT_NEAR(v.x, 0.0f, 1e-6f);
    EXPECT_NEAR(v.y, 1.0f, 1e-6f);
    const vec3 zero = vec3NormalizeSafe({0, 0, 0});
    EXPECT_EQ(zero.x, 0.0f);
}

TEST(Math, SplitStringKeepsOnlyNonEmptyPieces)
{
    using Views = std::vector<std::string_view>;
    EXPECT_EQ(splitString(";a;;b;", ';'), (Views{"a", "b"}));
    EXPECT_EQ(splitString("", ';'), Views{});
    EXPECT_EQ(splitString("abc", ';'), Views{"abc"});
    EXPECT_EQ(splitString(";;;", ';'), Views{});
}

TEST(StartupGlobals, UuidSeedIsTheStartTime)
{
    const uint64_t seconds = uint64_t(time(nullptr));
    // The seed sits above the low 10 bits, which leaves 1024 ids per second of start time; the
    // shift takes it back out.
    const uint64_t seed = nextUuid.load() >> 10;
    EXPECT_LE(seed, seconds);
    EXPECT_GE(seed + 600, seconds);
}
