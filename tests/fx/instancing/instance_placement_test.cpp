#include "fx/instancing/instance_placement.h"
#include "graph/cvar.h"
#include "sequencer/keyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
vec3 translationOf(const PlacedInstance& placed) { return {placed.rows[3], placed.rows[7], placed.rows[11]}; }
// Column c of the linear part: where the local axis c goes.
vec3 axisOf(const PlacedInstance& placed, int c) { return {placed.rows[c], placed.rows[4 + c], placed.rows[8 + c]}; }

void expectNear(vec3 actual, vec3 expected, const std::string& what)
{
    EXPECT_NEAR(actual.x, expected.x, 1e-4f) << what;
    EXPECT_NEAR(actual.y, expected.y, 1e-4f) << what;
    EXPECT_NEAR(actual.z, expected.z, 1e-4f) << what;
}

Placement placed(const ReplicatorSettings& settings)
{
    Placement placement;
    EXPECT_TRUE(placeReplicas(settings, placement));
    return placement;
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
} // namespace

TEST(ReplicatorPlacement, GridCellsInZYXOrderCentredWithInteriorCellsLeftOut)
{
    struct Case
    {
        vec3 replicas;
        bool exterior;
        uint32_t sized, placed;
        std::vector<std::pair<uint32_t, vec3>> at; // packed index, translation with spacing (1, 1, 1)
    };
    const Case cases[] = {
        {{3, 3, 3}, false, 27, 27, {{0, {-1, -1, -1}}, {1, {0, -1, -1}}, {3, {-1, 0, -1}}, {13, {0, 0, 0}}}},
        // The centre cell is missing: the row through it holds its two ends only.
        {{3, 3, 3}, true, 27, 26, {{0, {-1, -1, -1}}, {11, {1, -1, 0}}, {12, {-1, 0, 0}}, {13, {1, 0, 0}}}},
        {{20, 20, 20}, true, 8000, 2168, {{0, {-9.5f, -9.5f, -9.5f}}, {2167, {9.5f, 9.5f, 9.5f}}}},
        {{4, 1, 1}, true, 4, 4, {{1, {-0.5f, 0, 0}}}}, // a flat grid has no interior
        {{0.5f, -2, kNaN}, false, 1, 1, {{0, {0, 0, 0}}}},
    };
    for (const Case& c : cases)
    {
        const Placement placement = placed({.position = {1, 1, 1}, .replicas = c.replicas, .exteriorOnly = c.exterior});
        const std::string what = std::to_string(c.replicas.x) + (c.exterior ? " exterior" : "");
        EXPECT_EQ(placement.sizedFor, c.sized) << what;
        ASSERT_EQ(placement.instances.size(), c.placed) << what;
        for (uint32_t i = 0; i < c.placed; ++i)
            ASSERT_EQ(placement.instances[i].hash, i) << what << " hashes follow the packed order";
        for (const auto& [index, position] : c.at)
            expectNear(translationOf(placement.instances[index]), position, what + " #" + std::to_string(index));
        EXPECT_FALSE(placement.clamped);
    }
}

TEST(ReplicatorPlacement, GridSpacingScaleAndCentredRotationPerCell)
{
    const Placement line = placed({.position = {2, 0, 0}, .replicas = {3, 1, 1}});
    ASSERT_EQ(line.instances.size(), 3u);
    for (uint32_t i = 0; i < 3; ++i)
        expectNear(translationOf(line.instances[i]), {-2.0f + 2.0f * float(i), 0, 0}, "spacing 2");

    // One copy at the origin scaled by "instance scale"; white.
    const Placement one = placed({.position = {5, 5, 5}, .scale = {2, 3, 4}, .replicas = {0.5f, -2, 1}});
    ASSERT_EQ(one.instances.size(), 1u);
    const float expected[12] = {2, 0, 0, 0, 0, 3, 0, 0, 0, 0, 4, 0};
    for (int i = 0; i < 12; ++i)
        EXPECT_FLOAT_EQ(one.instances[0].rows[i], expected[i]) << i;
    EXPECT_FLOAT_EQ(one.instances[0].color.w, 1.0f);

    // Rotation per step about x, centred: the end cells turn by -30 and +30 degrees, the middle one not at all.
    const Placement turned = placed({.rotation = {30, 0, 0}, .replicas = {3, 1, 1}});
    const float c = std::cos(30 * kDegToRad), s = std::sin(30 * kDegToRad);
    expectNear(axisOf(turned.instances[0], 1), {0, c, -s}, "first cell");
    expectNear(axisOf(turned.instances[1], 1), {0, 1, 0}, "middle cell");
    expectNear(axisOf(turned.instances[2], 1), {0, c, s}, "last cell");
}

TEST(ReplicatorPlacement, RadialFanAndCircularRing)
{
    // Radial: scale grows by "instance scale" per copy, everything at the origin.
    const Placement fan = placed({.pattern = 1, .scale = {0.5f, 0.5f, 0.5f}, .replicas = {4, 9, 9}});
    ASSERT_EQ(fan.instances.size(), 4u);
    for (uint32_t j = 0; j < 4; ++j)
    {
        EXPECT_NEAR(fan.instances[j].rows[0], 1.0f + 0.5f * float(j), 1e-5f) << j;
        expectNear(translationOf(fan.instances[j]), {0, 0, 0}, "radial copies stay at the origin");
    }
    // Only the x angle is centred: with 3 copies and 20 degrees about z the copies turn by 0, 20 and 40.
    const Placement spun = placed({.pattern = 1, .scale = {0, 0, 0}, .rotation = {0, 0, 20}, .replicas = {3, 1, 1}});
    const float angles[] = {0, 20, 40};
    for (uint32_t j = 0; j < 3; ++j)
        expectNear(axisOf(spun.instances[j], 0), {std::cos(angles[j] * kDegToRad), std::sin(angles[j] * kDegToRad), 0},
                   "radial z angle " + std::to_string(j));

    // Circular: four copies on a ring of radius 10, each turned with the ring; "instance position" offsets a
    // copy in the ring's turning frame.
    const Placement ring = placed({.pattern = 2, .replicas = {4, 1, 1}, .radius = 10});
    const vec3 ringAt[] = {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}};
    const vec3 facing[] = {{1, 0, 0}, {0, 1, 0}, {-1, 0, 0}, {0, -1, 0}};
    ASSERT_EQ(ring.instances.size(), 4u);
    for (uint32_t j = 0; j < 4; ++j)
    {
        expectNear(translationOf(ring.instances[j]), ringAt[j], "ring position " + std::to_string(j));
        expectNear(axisOf(ring.instances[j], 0), facing[j], "ring turn " + std::to_string(j));
        EXPECT_EQ(ring.instances[j].hash, j);
    }
    const Placement offset = placed({.pattern = 2, .position = {1, 0, 0}, .replicas = {4, 1, 1}, .radius = 10});
    expectNear(translationOf(offset.instances[1]), {0, 11, 0}, "offset carried round the ring");

    // Counts below 1 give one copy; a pattern past the three places nothing.
    for (float replicas : {0.0f, -3.0f, 0.99f, kNaN})
        EXPECT_EQ(placed({.pattern = 2, .replicas = {replicas, 1, 1}, .radius = 10}).instances.size(), 1u) << replicas;
    Placement kept = ring;
    EXPECT_FALSE(placeReplicas({.pattern = 3}, kept));
    EXPECT_EQ(kept.instances.size(), 4u);
}

TEST(ReplicatorPlacement, HugeCountsAreClampedWithoutWalkingEveryCell)
{
    const ReplicatorSettings cases[] = {
        {.replicas = {2000, 2000, 1}},
        // 10^27 cells asked, of which the exterior alone exceeds the budget.
        {.replicas = {1e9f, 1e9f, 1e9f}, .exteriorOnly = true},
        {.pattern = 2, .replicas = {5e6f, 1, 1}},
    };
    for (const ReplicatorSettings& settings : cases)
    {
        const Placement placement = placed(settings);
        EXPECT_TRUE(placement.clamped);
        EXPECT_EQ(placement.sizedFor, kMaxPlacedInstances);
        EXPECT_EQ(placement.instances.size(), kMaxPlacedInstances);
    }
}

TEST(ManualPlacement, ScaleAppliesBeforeTheRotation)
{
    Placement placement;
    placement.begin(1);
    placement.put(mat4TranslateRotateScale({1, 2, 3}, {0, 90, 0}, {2, 1, 1}), kWhite, 0);
    const PlacedInstance& slot = placement.instances[0];
    const Matrix yaw = entRotationFromEuler(0, 90, 0);
    // The local x axis is stretched, then turned: twice the yaw's image of x.
    expectNear(axisOf(slot, 0), {2 * yaw.m[0], 2 * yaw.m[4], 2 * yaw.m[8]}, "scaled x axis");
    expectNear(axisOf(slot, 1), {yaw.m[1], yaw.m[5], yaw.m[9]}, "y axis");
    expectNear(translationOf(slot), {1, 2, 3}, "position in w");
}

struct PathPlacement : testing::Test
{
    void SetUp() override
    {
        keyframeReset();
        scale.value = {1, 1, 1, 0};
    }
    void TearDown() override { keyframeReset(); }

    Placement place(float replicas, float base, float step)
    {
        Placement placement;
        placePath({&position, &rotation, &scale, replicas, base, step}, placement);
        return placement;
    }

    Cvar position, rotation, scale;
};

TEST_F(PathPlacement, UnkeyedCvarsPileUpAtTheirValueAndCountsBelowOneGiveOne)
{
    const Placement pile = place(10, 0, 0.1f);
    ASSERT_EQ(pile.instances.size(), 10u);
    const float identity[12] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0};
    for (uint32_t i = 0; i < 10; ++i)
    {
        EXPECT_EQ(pile.instances[i].hash, i);
        for (int k = 0; k < 12; ++k)
            EXPECT_FLOAT_EQ(pile.instances[i].rows[k], identity[k]) << i;
    }
    for (float replicas : {0.0f, -4.0f})
        EXPECT_EQ(place(replicas, 0, 0.1f).instances.size(), 1u) << replicas;
    const Placement huge = place(5e6f, 0, 0.1f);
    EXPECT_TRUE(huge.clamped);
    EXPECT_EQ(huge.instances.size(), kMaxPlacedInstances);
}

TEST_F(PathPlacement, SamplesFollowTheTrackAtTheirTimesFacingAlongThePath)
{
    // One unit along +x per second.
    keyframeSet(&position, 0, {0, 0, 0, 0});
    keyframeSet(&position, 1000, {10, 0, 0, 0});
    // Time Base 2 and Time Step 0.5: frames 200, 250, 300, 350.
    const Placement trail = place(4, 2, 0.5f);
    ASSERT_EQ(trail.instances.size(), 4u);
    for (uint32_t i = 0; i < 4; ++i)
    {
        const std::string what = "sample " + std::to_string(i);
        expectNear(translationOf(trail.instances[i]), {2.0f + 0.5f * float(i), 0, 0}, what);
        expectNear(axisOf(trail.instances[i], 2), {1, 0, 0}, what + ": local z along the path");
        expectNear(axisOf(trail.instances[i], 1), {0, 1, 0}, what + ": local y up");
    }

    // Samples before time 0 are left out; hashes keep the sample index.
    const Placement early = place(4, 1, -1);
    EXPECT_EQ(early.sizedFor, 4u);
    ASSERT_EQ(early.instances.size(), 2u);
    EXPECT_EQ(early.instances[1].hash, 1u);
}

TEST(PathFrame, FacesAlongTheDirectionAndStaysFiniteAlongTheUpVector)
{
    struct Case
    {
        vec3 direction;
        float roll;
        vec3 z; // where the local z axis goes
    };
    const Case cases[] = {
        {{3, 0, 0}, 0, {1, 0, 0}},
        {{0, 0, -1}, 0, {0, 0, -1}},
        {{0, 5, 0}, 0, {0, 1, 0}},              // along the up vector
        {{0, -5, 0}, 0, {0, -1, 0}},            // against it
        {{1, 1, 0}, 45, {0.7071f, 0.7071f, 0}}, // along a rolled up vector
        {{0.005f, 0, 0}, 0, {0, 0, 1}},         // too short to orient: identity
    };
    for (const Case& c : cases)
    {
        const Matrix frame = pathFrame(c.direction, c.roll);
        const std::string what = std::to_string(c.direction.x) + "," + std::to_string(c.direction.y);
        for (float v : frame.m)
            ASSERT_TRUE(std::isfinite(v)) << what;
        expectNear({frame.m[2], frame.m[6], frame.m[10]}, c.z, what);
        // A rotation: orthonormal columns.
        for (int a = 0; a < 3; ++a)
            for (int b = 0; b < 3; ++b)
            {
                const float dot =
                    frame.m[a] * frame.m[b] + frame.m[4 + a] * frame.m[4 + b] + frame.m[8 + a] * frame.m[8 + b];
                EXPECT_NEAR(dot, a == b ? 1.0f : 0.0f, 1e-4f) << what;
            }
    }
}
