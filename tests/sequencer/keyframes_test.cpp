#include "graph/cvar.h"
#include "sequencer/keyframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <utility>
#include <vector>

namespace
{
void addKeys(Cvar* cvar, std::initializer_list<std::pair<int, float>> keys, bool interpolated, bool linear)
{
    for (auto [frame, value] : keys)
        keyframeSet(cvar, frame, {value, 0, 0, 0});
    KeyframeTrack& track = keyframeTrack(cvar);
    track.interpolated = interpolated;
    track.linear = linear;
}
// Tracks are keyed by cvar address: cvars of earlier tests may have lived at the same addresses.
struct Keyframes : testing::Test
{
    void SetUp() override { keyframeReset(); }
};
} // namespace

TEST_F(Keyframes, EvaluationTable)
{
    struct Case
    {
        std::initializer_list<std::pair<int, float>> keys;
        bool interpolated, linear;
        float frame, expected;
    };
    const Case cases[] = {
        {{{0, 1}, {100, 3}}, true, false, 50, 2},            // two keys: linear even without the flag
        {{{0, 1}, {100, 3}}, true, false, -5, 1},            // before the first key
        {{{0, 1}, {100, 3}}, true, false, 250, 3},           // after the last key
        {{{0, 0}, {10, 10}, {20, 0}}, true, false, 5, 7.5f}, // spline, first segment mirrored
        {{{0, 0}, {10, 10}, {20, 0}}, false, false, 15, 10}, // step
        {{{0, 0}, {10, 10}, {20, 0}}, true, true, 15, 5},    // linear wins
        {{{0, 0}, {10, 10}, {20, 0}}, false, false, 9.99f, 0},
        {{{0, 0}, {10, 10}, {20, 0}}, true, false, NAN, 0}, // not a number: the first key
        {{{7, 4}}, true, false, 100, 4},                    // one key
    };
    // Tracks are keyed by the cvar's address: every case gets its own cvar.
    std::deque<Cvar> cvars(std::size(cases) + 1);
    int next = 0;
    for (const Case& c : cases)
    {
        Cvar& cvar = cvars[next++];
        cvar.value = {42, 0, 0, 0};
        addKeys(&cvar, c.keys, c.interpolated, c.linear);
        SCOPED_TRACE(testing::Message() << "frame " << c.frame << " interpolated " << c.interpolated);
        EXPECT_NEAR(evaluateKeyframes(&cvar, c.frame).x, c.expected, 1e-5f);
    }
    Cvar& untouched = cvars[next];
    untouched.value = {1, 2, 3, 4};
    EXPECT_EQ(evaluateKeyframes(&untouched, 10).w, 4.0f) << "no keys: the cvar's own value";
    EXPECT_FALSE(hasKeyframes(&untouched));
}

TEST_F(Keyframes, SplineInteriorSegmentUsesNeighbours)
{
    Cvar cvar;
    addKeys(&cvar, {{0, 0}, {10, 10}, {20, 0}, {30, 10}}, true, false);
    // Segment 1..2: P0 = 0, P1 = 10, P2 = 0, P3 = 10 at u = 0.5.
    const float k = 10 + 10 - 0 - 0, c2 = 0 - 20 + 0 - 10, c1 = 0 - 0;
    EXPECT_NEAR(evaluateKeyframes(&cvar, 15).x, k / 8 + c2 / 4 + c1 / 2 + 10, 1e-5f);
    EXPECT_NEAR(evaluateKeyframes(&cvar, 20).x, 0.0f, 1e-5f) << "passes through its keys";
}

TEST_F(Keyframes, SetReplacesOrInsertsInFrameOrder)
{
    Cvar cvar;
    cvar.value = {5, 6, 7, 8};
    keyframeAddCurrent(&cvar, 100);
    keyframeSet(&cvar, 50, {1, 1, 1, 1});
    keyframeSet(&cvar, 100, {2, 2, 2, 2});
    const KeyframeTrack* track = keyframeFindTrack(&cvar);
    ASSERT_NE(track, nullptr);
    ASSERT_EQ(track->keys.size(), 2u);
    EXPECT_EQ(track->keys[0].frame, 50);
    EXPECT_EQ(track->keys[1].value.x, 2.0f);
    EXPECT_EQ(keyframeAt(&cvar, 100).value.y, 2.0f);
    EXPECT_EQ(keyframeAt(&cvar, 99).value.x, 0.0f) << "the shared zero key";
    EXPECT_EQ(keyframeAt(&cvar, 99).frame, 0);

    KeyframeTrack* before = keyframeFindTrack(&cvar);
    Cvar others[64];
    for (Cvar& other : others)
        keyframeAddCurrent(&other, 1);
    EXPECT_EQ(keyframeFindTrack(&cvar), before) << "tracks stay put while others are added";

    std::optional<int32_t> best;
    nearestKeyframe(&cvar, +1, 50, best);
    EXPECT_EQ(best, 100);
    best.reset();
    nearestKeyframe(&cvar, -1, 50, best);
    EXPECT_EQ(best, std::nullopt) << "no key before frame 50";
}

// Many keys at once end as one keyframeSet per key would leave them: one key per frame, the last value given for it.
TEST_F(Keyframes, SetManyMergesLikeOneKeyAtATime)
{
    using Keys = std::vector<std::pair<int32_t, float>>;
    struct Case
    {
        Keys existing, added, expected;
    };
    const Case cases[] = {
        {{}, {{5, 1}, {1, 2}, {5, 3}, {-1, 4}}, {{-1, 4}, {1, 2}, {5, 3}}},
        {{{1, 1}, {9, 2}}, {{9, 3}, {3, 4}, {9, 5}, {1, 6}}, {{1, 6}, {3, 4}, {9, 5}}},
        {{{2, 1}}, {}, {{2, 1}}},
    };
    for (const Case& c : cases)
    {
        Cvar cvar;
        for (auto [frame, value] : c.existing)
            keyframeSet(&cvar, frame, {value, 0, 0, 0});
        std::vector<Keyframe> added;
        for (auto [frame, value] : c.added)
            added.push_back({{value, 0, 0, 0}, frame});
        keyframeSetMany(&cvar, added);
        Keys result;
        for (const Keyframe& key : keyframeTrack(&cvar).keys)
            result.emplace_back(key.frame, key.value.x);
        EXPECT_EQ(result, c.expected) << testing::PrintToString(c.added);
        keyframeRemoveTrack(&cvar);
    }
}

TEST_F(Keyframes, SphericalTracksInterpolateRotations)
{
    Cvar cvar;
    keyframeSet(&cvar, 0, {0, 0, 0, 9});
    keyframeSet(&cvar, 100, {0, 90, 0, 9});
    KeyframeTrack& track = keyframeTrack(&cvar);
    track.spherical = true;
    const vec4 half = evaluateKeyframes(&cvar, 50);
    EXPECT_NEAR(half.y, 45.0f, 1e-3f);
    EXPECT_NEAR(half.x, 0.0f, 1e-3f);
    EXPECT_EQ(half.w, 0.0f);
    // Evenly spaced keys about one axis: the spline passes halfway between its middle keys.
    keyframeSet(&cvar, 100, {0, 30, 0, 0});
    keyframeSet(&cvar, 200, {0, 60, 0, 0});
    keyframeSet(&cvar, 300, {0, 90, 0, 0});
    const vec4 spline = evaluateKeyframes(&cvar, 150);
    // Around the y axis only; the angle lies between the neighbouring keys (as an equivalent rotation).
    Matrix m;
    quat q;
    quatFromEuler(spline.x, spline.y, spline.z, &q);
    quatToMat4(&q, &m);
    const float angle = atan2f(m.m[2], m.m[10]) * 57.29578f;
    EXPECT_NEAR(angle, 45.0f, 0.5f);
}

TEST_F(Keyframes, EulerExtraction)
{
    Matrix identity;
    mat4Identity(&identity);
    const vec3 zero = mat4ToEulerDegrees(identity);
    EXPECT_EQ(zero.x, 0.0f);
    EXPECT_EQ(zero.y, 0.0f);
    EXPECT_EQ(zero.z, 0.0f);

    const float angles[][3] = {{20, 30, 40}, {-60, 10, 170}, {5, -120, -30}};
    for (const auto& a : angles)
    {
        Matrix r = entRotationFromEuler(a[0], a[1], a[2]);
        const vec3 e = mat4ToEulerDegrees(r);
        EXPECT_NEAR(e.x, a[0], 1e-3f);
        EXPECT_NEAR(e.y, a[1], 1e-3f);
        EXPECT_NEAR(e.z, a[2], 1e-3f);
        for (float& v : r.m)
            v *= 3.0f; // uniform scale leaves the angles alone
        r.m[15] = 1.0f;
        const vec3 scaled = mat4ToEulerDegrees(r);
        EXPECT_NEAR(scaled.y, a[1], 1e-3f);
    }
    // Gimbal lock: m12 = -+1 takes the second branch with z = 0, and the angles still rebuild the rotation.
    for (const float x : {90.0f, -90.0f})
    {
        const vec3 locked = mat4ToEulerDegrees(entRotationFromEuler(x, 30, 0));
        EXPECT_NEAR(locked.x, x, 1e-2f);
        EXPECT_NEAR(locked.y, 30.0f, 1e-2f);
        EXPECT_EQ(locked.z, 0.0f);
    }
    // Degenerate input gives finite angles.
    Matrix broken{};
    broken.m[6] = 2.0f; // m12 beyond 1 with a zero column elsewhere
    const vec3 clamped = mat4ToEulerDegrees(broken);
    EXPECT_TRUE(std::isfinite(clamped.x) && std::isfinite(clamped.y) && std::isfinite(clamped.z));
}
