/*
 * Checks how the scene player's values become the settings a frame renders with. The SceneTest
 * cases write raw cvar values into the fixture's player, run a build function on them and compare
 * the struct it fills. The Halton test stands apart because the jitter expectations are worked out
 * from that sequence. The light test builds its own Scene and needs no player.
 */
#include "core/clock.h"
#include "fx/scene/scene_render_settings.h"
#include "scene_fixture.h"

#include <span>

TEST(HaltonSequence, RadicalInverses)
{
    struct Case
    {
        uint32_t index, base;
        float expected;
    };
    // The digits of the index are mirrored behind the point: 71 is 1000111 in base 2, giving
    // 0.1110001 = 113/128 = 0.8828125, and 2122 in base 3, giving 0.2212 = 77/81. Index 0 has no
    // digits and yields 0.
    const Case cases[] = {{1, 2, 0.5f},        {2, 2, 0.25f},         {3, 2, 0.75f}, {1, 3, 1.0f / 3.0f},
                          {2, 3, 2.0f / 3.0f}, {4, 3, 4.0f / 9.0f},   {0, 2, 0.0f},  {0, 3, 0.0f},
                          {71, 2, 0.8828125f}, {71, 3, 77.0f / 81.0f}};
    for (const Case& c : cases)
        EXPECT_NEAR(HaltonSequence(c.index, c.base), c.expected, 1e-6f) << c.index << " base " << c.base;
}

TEST_F(SceneTest, JitterFollowsTheFrameNumberUnlessPinned)
{
    sceneplayerfx* s = player();
    renderSize = {2, 2}; // jitter = (2 H - 1) / 2 x range
    struct Case
    {
        uint32_t frame;
        float sequenceIndex, range, screenshots;
        float x, y;
    };
    // The index is the frame modulo 71, plus one, so it never reaches 0; x uses base 2 and y base
    // 3. For i = 71, x is (2 * 0.8828125 - 1) / 2 = 0.3828125. The screenshots row keeps 2.9 and 1
    // in its cvars to show that this mode overrides both the pinned index and the range.
    const Case cases[] = {
        {70, -1, 1, 0, 0.3828125f, 73.0f / 162.0f},  // i = 71
        {141, -1, 1, 0, 0.3828125f, 73.0f / 162.0f}, // i = 71 again
        {71, -1, 1, 0, 0.0f, -1.0f / 6.0f},          // i = 1
        {5, 2.9f, 1, 0, 0.25f, -7.0f / 18.0f},       // pinned: i = 3
        {5, 2.9f, 1, 1, -0.5f, -10.0f / 9.0f},       // screenshots: frame 5 gives i = 6, range 4
        {70, -1, 0, 0, 0.0f, 0.0f},                  // no range, no jitter
    };
    for (const Case& c : cases)
    {
        renderFrameNumber = c.frame;
        s->jitterSequenceIndex.value.x = c.sequenceIndex;
        s->cameraJitterRange.value.x = c.range;
        s->setupForScreenshots.value.x = c.screenshots;
        SceneRenderSettings settings(nullptr);
        BuildSceneRenderSettings(settings, s);
        EXPECT_NEAR(settings.jitter[0], c.x, 1e-6f) << "frame " << c.frame;
        EXPECT_NEAR(settings.jitter[1], c.y, 1e-6f) << "frame " << c.frame;
        EXPECT_EQ(settings.taaBlendFactor, c.screenshots > 0.5f ? 1.0f : 0.25f);
    }
}

TEST_F(SceneTest, BlendModeIsTruncatedAndClamped)
{
    sceneplayerfx* s = player();
    // 1.7 must give 1, which rules out rounding; -3 and 5 land on the ends of the range 0 to 2.
    const std::pair<float, int32_t> cases[] = {{1.7f, 1}, {-3.0f, 0}, {5.0f, 2}, {0.0f, 0}};
    for (auto [value, expected] : cases)
    {
        s->blendMode.value.x = value;
        SceneRenderSettings settings(nullptr);
        EXPECT_EQ(BuildSceneRenderSettings(settings, s).blendMode, expected) << value;
    }
}

TEST_F(SceneTest, VolumetricFogStrengthNeedsTheSwitch)
{
    sceneplayerfx* s = player();
    struct Case
    {
        float enabled, strength, expected;
    };
    // The last case sets the switch to exactly 0.5, which still counts as off.
    for (const Case c : {Case{1, 1.5f, 1.5f}, Case{1, 0, 0}, Case{0, 1.5f, 0}, Case{0.5f, 1.5f, 0}})
    {
        s->fogEnabled.value.x = c.enabled;
        s->fogStrength.value.x = c.strength;
        SceneRenderSettings settings(nullptr);
        EXPECT_EQ(BuildSceneRenderSettings(settings, s).volumetricFogStrength, c.expected) << c.enabled;
    }
}

TEST(UpdateLightShadowMatrices, ShadowCastersTakeTheirProjection)
{
    Light* spot = lightCreateSpot(60.0f, true, 64, 64);
    Light* directional = lightCreateDirectional(10, 10, true, 64, 64);
    Light* unlit = lightCreateSpot(60.0f, false, 64, 64);
    Scene scene;
    scene.lights = {spot, directional, unlit};
    // Distinct, non-zero projections make a copy recognisable: the unlit spot's first element is
    // 2, so a 0 in its shadow matrix shows that a light without shadows was skipped.
    for (Light* light : scene.lights)
        for (int i = 0; i < 16; ++i)
            light->projection.m[i] = float(i + 1) * (light == spot ? 1.0f : 2.0f);
    UpdateLightShadowMatrices(&scene);
    EXPECT_EQ(std::memcmp(&spot->shadowMatrices[0], &spot->projection, sizeof(Matrix)), 0);
    EXPECT_EQ(std::memcmp(&directional->shadowMatrices[0], &directional->projection, sizeof(Matrix)), 0);
    EXPECT_EQ(unlit->shadowMatrices[0].m[0], 0.0f);
    for (Light* light : scene.lights)
        delete light;
}

namespace
{
struct PublishingVoxelizer : EngineComponent, VoxelLightingPublisher
{
    PublishingVoxelizer() : EngineComponent(ComponentType::Voxelizer, "vx") {}
};
} // namespace

// The voxelizer's published settings pass through; without a voxelizer the voxel passes see nothing voxelized
// and no rows.
TEST_F(SceneTest, VolumetricParamsPassThePublishedSettings)
{
    sceneplayerfx* s = player();
    PublishingVoxelizer voxelizer;
    voxelizer.settings.voxelizer = &voxelizer;
    s->voxelizer = &voxelizer;
    VoxelLightingSettings p;
    BuildVolumetricParams(p, s);
    EXPECT_EQ(p.voxelizer, &voxelizer);
    EXPECT_TRUE(p.voxelized);

    // The same params struct is filled again, so the build must clear what the first call left in
    // it.
    s->voxelizer = nullptr;
    BuildVolumetricParams(p, s);
    EXPECT_FALSE(p.voxelized);
    EXPECT_EQ(p.voxelizer, nullptr);
}
