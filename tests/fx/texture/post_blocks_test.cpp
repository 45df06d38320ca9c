#include "fx/texture/post_blocks.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>

namespace
{
void expectVec3(const float* actual, vec3 expected, const char* what)
{
    EXPECT_NEAR(actual[0], expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual[1], expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual[2], expected.z, 1e-5f) << what;
}
} // namespace

TEST(PostBlocks, FieldsSitAtTheirByteOffsets)
{
    struct Case
    {
        const char* field;
        size_t actual, expected;
    } cases[] = {
        {"glow threshold", offsetof(GlowParams, threshold), 16},
        {"glow colour", offsetof(GlowParams, color), 32},
        {"glow pass", offsetof(GlowParams, pass), 48},
        {"dof near", offsetof(DepthOfFieldParams, clip), 32},
        {"dof far", offsetof(DepthOfFieldParams, far), 48},
        {"dof adapt", offsetof(DepthOfFieldParams, autoFocusAdapt), 64},
        {"dof points", offsetof(DepthOfFieldParams, autoFocusPoints), 76},
        {"dof delta", offsetof(DepthOfFieldParams, delta), 84},
        {"custom param1", offsetof(CustomPostParams, param1), 32},
        {"custom flips", offsetof(CustomPostParams, flipY), 48},
        {"external colour 2", offsetof(ExternalPostParams, color2), 32},
        {"external flips", offsetof(ExternalPostParams, flipY), 48},
        {"image translation", offsetof(SimpleImageParams, colorTranslation), 64},
        {"image colour matrix", offsetof(SimpleImageParams, colorMatrix), 96},
        {"image alpha matrix", offsetof(SimpleImageParams, alphaMatrix), 160},
        {"image size", offsetof(SimpleImageParams, size), 224},
        {"image saturation", offsetof(SimpleImageParams, saturation), 240},
        {"tonemap exponent", offsetof(TonemapParams, exponent), 32},
        {"tonemap contrast", offsetof(TonemapParams, contrast), 64},
        {"tonemap type", offsetof(TonemapParams, type), 92},
        {"mixer blue", offsetof(ColorMixerParams, blue), 48},
        {"mixer hue", offsetof(ColorMixerParams, hueShift), 64},
        {"displace mask", offsetof(DisplaceParams, tagMask), 36},
        {"displace records", offsetof(DisplaceParams, image), 48},
        {"displace displacement", offsetof(DisplaceParams, displacement), 80},
        {"aberration strength", offsetof(AberrationParams, strength), 32},
        {"aberration mask", offsetof(AberrationParams, tagMask), 40},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.field;
}

TEST(PostBlocks, GlowClampsItsPassesAndThresholdsOnlyTheFirst)
{
    const struct
    {
        float passes;
        int32_t runs;
    } counts[] = {{0.0f, 1}, {-3.0f, 1}, {1.0f, 1}, {2.9f, 2}, {24.0f, 24}, {40.0f, 32}};
    for (const auto& c : counts)
        EXPECT_EQ(glowPassCount(c.passes), c.runs) << c.passes;

    const vec4 threshold{0.2f, 0.3f, 0.4f, 0.9f}, color{1.0f, 0.5f, 0.25f, 0.1f};
    const GlowParams first = glowBlurParams(960, 540, threshold, color, 2.0f, 0);
    expectVec3(first.threshold, {0.2f, 0.3f, 0.4f}, "pass 0 extracts");
    expectVec3(first.color, {2.0f, 1.0f, 0.5f}, "colour times intensity, alpha ignored");
    EXPECT_FLOAT_EQ(first.invSize[0], 1.0f / 960.0f);

    const GlowParams later = glowBlurParams(960, 540, threshold, color, 2.0f, 3);
    expectVec3(later.threshold, {0, 0, 0}, "later passes only blur");
    EXPECT_EQ(later.pass, 3.0f);

    const GlowParams merge = glowMergeParams(first, 1920, 1080);
    EXPECT_EQ(merge.size[0], 1920.0f);
    EXPECT_EQ(merge.size[1], 1080.0f);
    expectVec3(merge.threshold, {0.2f, 0.3f, 0.4f}, "a single pass leaves its threshold in the merge block");
    EXPECT_EQ(glowMergeParams(later, 1920, 1080).threshold[0], 0.0f);
}

TEST(PostBlocks, DepthOfFieldFromTheCamera)
{
    Camera camera;
    camera.fov = 90.0f;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    camera.projection.m[2] = 0.01f;
    camera.projection.m[6] = -0.02f;
    DepthOfFieldSettings settings;
    settings.focusPoint = 0.25f;
    settings.focusScale = 0.1f;
    settings.tracking = 1.0f;
    settings.debugBlurSize = 1.0f;
    const DepthOfFieldParams p = depthOfFieldParams(camera, 200, 100, settings, 0.016f);
    const float t = 2.0f; // 2 tan 45
    EXPECT_NEAR(p.fovScaled[0], t * 2.0f, 1e-5f);
    EXPECT_NEAR(p.fovScaled[1], t, 1e-5f);
    EXPECT_NEAR(p.frustumHalf[0], t * 2.0f * 0.5f + 0.01f, 1e-5f);
    EXPECT_NEAR(p.frustumHalf[1], t * 0.5f - 0.02f, 1e-5f);
    EXPECT_EQ(p.clip[2], 100.0f);
    EXPECT_EQ(p.clip[3], 99.5f);
    EXPECT_FLOAT_EQ(p.focusPoint, 25.0f);
    EXPECT_FLOAT_EQ(p.focusScale, 10.0f);
    EXPECT_EQ(p.debugBlurSize, 1.0f);
    EXPECT_EQ(p.autoFocusTracking, 1);
    EXPECT_EQ(p.delta, 0.016f);

    const struct
    {
        float points;
        int32_t sent;
        float speed;
        float flag;
    } cases[] = {{0.0f, 1, 0.5f, 0.0f}, {-2.0f, 1, 0.6f, 1.0f}, {3.7f, 3, 0.1f, 0.0f}, {40.0f, 16, 1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        settings.points = c.points;
        settings.adaptationSpeed = c.speed;
        const DepthOfFieldParams q = depthOfFieldParams(camera, 200, 100, settings, 0.0f);
        EXPECT_EQ(q.autoFocusPoints, c.sent) << c.points;
        EXPECT_EQ(q.autoFocusAdapt, c.flag) << "the speed is sent as a flag: " << c.speed;
    }
}

TEST(PostBlocks, TonemapGradingTermsStayFinite)
{
    const struct
    {
        const char* what;
        vec4 lift, gamma, gain;
        vec3 lifted, exponent, gained;
    } cases[] = {
        {"defaults", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {"red lift",
         {0.3f, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0.2f, -0.1f, -0.1f},
         // 1 / (ln(0.3 / 0.8) / ln 0.5), 1 / (ln(0.6 / 1.1) / ln 0.5)
         {0.706695f, 1.143551f, 1.143551f},
         {1, 1, 1}},
        {"gamma' = 1", {0, 0, 0, 0}, {0, 0, 0, 0.5f}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
        {"lift' = 0.5", {0, 0, 0, 0.5f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0.5f, 0.5f, 0.5f}, {1, 1, 1}, {1, 1, 1}},
        {"lift' above mid grey", {0, 0, 0, 0.7f}, {0, 0, 0, 0}, {0, 0, 0, 0}, {0.7f, 0.7f, 0.7f}, {1, 1, 1}, {1, 1, 1}},
        {"gain' = lift'", {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, -1.0f}, {0, 0, 0}, {1, 1, 1}, {0, 0, 0}},
        {"gain' below lift'",
         {0, 0, 0, 0},
         {0, 0, 0, 0},
         {0, 0, 0, -1.5f},
         {0, 0, 0},
         {1, 1, 1},
         {-0.5f, -0.5f, -0.5f}},
        {"gamma' negative", {0, 0, 0, 0}, {0, 0, 0, -0.8f}, {0, 0, 0, 0}, {0, 0, 0}, {1, 1, 1}, {1, 1, 1}},
    };
    for (const auto& c : cases)
    {
        const TonemapGrading g = tonemapGrading(c.lift, c.gamma, c.gain);
        expectVec3(&g.lift.x, c.lifted, c.what);
        expectVec3(&g.exponent.x, c.exponent, c.what);
        expectVec3(&g.gain.x, c.gained, c.what);
    }

    const TonemapParams p =
        tonemapParams(1920, 1080, tonemapGrading({}, {}, {}), {0.1f, 0.2f, 0.3f, 1.0f}, 1.5f, 2.0f, 0.75f, 3);
    EXPECT_EQ(p.liftW, 0.0f);
    EXPECT_EQ(p.exponentW, 1.0f);
    EXPECT_EQ(p.gainW, 0.0f);
    EXPECT_EQ(p.contrast[2], 0.3f);
    EXPECT_EQ(p.saturation, 1.5f);
    EXPECT_EQ(p.exposure, 2.0f);
    EXPECT_EQ(p.blend, 0.75f);
    EXPECT_EQ(p.type, 3);
}

TEST(PostBlocks, MixerSendsItsRows)
{
    const ColorMixerParams p = colorMixerParams(4, 2, {1, 0, 0}, {0, 1, 0}, {0.5f, 0.25f, 2}, -0.5f);
    expectVec3(p.red, {1, 0, 0}, "red row");
    expectVec3(p.green, {0, 1, 0}, "green row");
    expectVec3(p.blue, {0.5f, 0.25f, 2}, "blue row");
    EXPECT_EQ(p.hueShift, -0.5f);
    EXPECT_EQ(p.invSize[1], 0.5f);
}

TEST(PostBlocks, SimpleImageLinksAlphaToTheColourTransform)
{
    SimpleImageSettings s;
    s.colorRotation = 90.0f;
    s.colorScreenScale = {2.0f, 3.0f};
    s.colorTranslation = {0.1f, 0.2f};
    s.alphaRotation = 45.0f;
    s.alphaScreenScale = {0.5f, 0.5f};
    s.alphaTranslation = {-1.0f, -1.0f};
    const BoundImage wide{true, 512, 256, 1};

    const SimpleImageParams linked = simpleImageParams(s, wide, {}, 1920, 1080);
    EXPECT_EQ(linked.alphaRotation, 90.0f) << "linked: editing the alpha transform changes nothing";
    EXPECT_EQ(linked.alphaScreenScale[1], 3.0f);
    EXPECT_EQ(linked.alphaTranslation[0], 0.1f);
    EXPECT_EQ(0, memcmp(linked.alphaMatrix, linked.colorMatrix, sizeof(linked.colorMatrix)));
    EXPECT_EQ(linked.colorAspect, 2.0f);
    EXPECT_EQ(linked.colorPresent, 1);
    EXPECT_EQ(linked.colorFlipY, 1);
    EXPECT_EQ(linked.alphaPresent, 0);
    EXPECT_EQ(linked.alphaAspect, 1.0f);
    // Rotation about z by 90 degrees: the first row maps x onto -y or y.
    EXPECT_NEAR(linked.colorMatrix[0], 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(linked.colorMatrix[1]), 1.0f, 1e-6f);

    s.linkAlphaToColor = 0.0f;
    const SimpleImageParams own = simpleImageParams(s, {}, {true, 64, 128, 0}, 1920, 1080);
    EXPECT_EQ(own.alphaRotation, 45.0f);
    EXPECT_EQ(own.alphaScreenScale[0], 0.5f);
    EXPECT_EQ(own.alphaTranslation[1], -1.0f);
    EXPECT_EQ(own.alphaAspect, 0.5f);
    EXPECT_EQ(own.colorPresent, 0);
    EXPECT_EQ(own.colorAspect, 1.0f);
    EXPECT_EQ(own.colorFlipY, 0) << "no texture, no flip record";
}

TEST(PostBlocks, CustomBlocksCarryJitterParametersAndFlips)
{
    Camera camera;
    camera.projection.m[2] = 0.25f;
    camera.projection.m[6] = -0.125f;
    const CustomPostParams custom = customPostParams(320, 180, cameraJitter(&camera), 2.0f, 3.0f, {1, 0, 1});
    EXPECT_EQ(custom.frustumShift[0], 0.25f);
    EXPECT_EQ(custom.frustumShift[1], -0.125f);
    EXPECT_EQ(custom.param1, 2.0f);
    EXPECT_EQ(custom.param2, 3.0f);
    EXPECT_EQ(custom.flipY[2], 1);
    EXPECT_EQ(cameraJitter(nullptr)[0], 0.0f);

    const ExternalPostParams external =
        externalPostParams({1, 2, 3, 4}, {0.1f, 0.2f, 0.3f, 0.4f}, {1, 1, 1, 0.5f}, {0, 1, 0});
    EXPECT_EQ(external.params[3], 4.0f);
    EXPECT_EQ(external.color1[2], 0.3f);
    EXPECT_EQ(external.color2[3], 0.5f);
    EXPECT_EQ(external.flipY[1], 1);
}

TEST(PostBlocks, DistortionBlocksCarryTagMasksAndFlipRecords)
{
    const DisplaceParams d = displaceParams(100, 50, {0.1f, 0.2f}, {1.5f, 0.5f}, 3.0f, 0x5u, {1, 0, 1});
    EXPECT_EQ(d.offsetStrength[1], 0.2f);
    EXPECT_EQ(d.radialStrength[0], 1.5f);
    EXPECT_EQ(d.colorSeparation, 3.0f);
    EXPECT_EQ(d.tagMask, 0x5u);
    const struct
    {
        DisplaceImageRecord record;
        int32_t flip;
    } records[] = {{d.image, 1}, {d.mask, 0}, {d.displacement, 1}};
    for (const auto& r : records)
    {
        EXPECT_EQ(r.record.flipY, r.flip);
        EXPECT_EQ(r.record.one, 1.0f);
        EXPECT_EQ(r.record.zero[0], 0.0f);
    }

    const AberrationParams a = aberrationParams(100, 50, {0.5f, -0.5f}, 2.0f, 3.0f, 0x80000000u);
    EXPECT_EQ(a.jitter[1], -0.5f);
    EXPECT_EQ(a.strength, 2.0f);
    EXPECT_EQ(a.spread, 3.0f);
    EXPECT_EQ(a.tagMask, 0x80000000u);
}
