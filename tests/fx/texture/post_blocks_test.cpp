/*
 * Checks the parameter blocks that post effects send to their fragment shaders, without drawing
 * anything. Each test asks for the layout a shader declares, stops if there is none, lets the
 * effect's packing function fill a block and reads members back by name, so a wrong offset shows
 * up just like a wrong value. The inputs are chosen so that the expected numbers can be worked out
 * by hand. Helpers such as the glow pass count and the grading terms are also called directly,
 * because their limits and fallbacks are easier to follow before packing.
 */
#include "fx/texture/post_blocks.h"
#include "packed_block_check.h"
#include "scene/camera.h"
#include "shaders/template_texts.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
// Reads three consecutive floats, so the caller must pass at least that many. The fourth component
// of a vec4 member is not looked at and needs its own check.
void expectVec3(const float* actual, vec3 expected, const char* what)
{
    EXPECT_NEAR(actual[0], expected.x, 1e-5f) << what;
    EXPECT_NEAR(actual[1], expected.y, 1e-5f) << what;
    EXPECT_NEAR(actual[2], expected.z, 1e-5f) << what;
}

// The post blocks packed into the layouts their fragment stages declare.
struct PostBlocks : BlockLayoutTest
{
    // Hides the base overload and fixes the stage to the fragment shader. The result can be null,
    // which is why the tests assert on it before they pack a block.
    const BlockLayoutInfo* layout(const char* file, const char* block, const ShaderDefines& defines = {})
    {
        return BlockLayoutTest::layout(file, ShaderStageFragment, block, defines);
    }
};

// A count above 1 keeps reading from the start of the named member, so it can cover a whole vector
// or run on into the members that follow it.
std::vector<float> floats(const GpuBlock& block, const BlockLayoutInfo* layout, const char* member, size_t count = 1)
{
    return memberWords<float>(block, layout, member, count);
}
std::vector<int32_t> ints(const GpuBlock& block, const BlockLayoutInfo* layout, const char* member, size_t count = 1)
{
    return memberWords<int32_t>(block, layout, member, count);
}
} // namespace

TEST_F(PostBlocks, GlowClampsItsPassesAndThresholdsOnlyTheFirst)
{
    const struct
    {
        float passes;
        int32_t runs;
    } counts[] = {{0.0f, 1}, {-3.0f, 1}, {1.0f, 1}, {2.9f, 2}, {24.0f, 24}, {40.0f, 32}};
    // Fractions are cut off, so 2.9 gives 2 runs. Zero and negative counts still give one run, and
    // 40 is held at 32.
    for (const auto& c : counts)
        EXPECT_EQ(glowPassCount(c.passes), c.runs) << c.passes;

    const BlockLayoutInfo* glow = layout("shaders/post/glow.fsh", kGlowBlock, {{"PASS_BLUR", "1"}});
    ASSERT_NE(glow, nullptr);
    const vec4 threshold{0.2f, 0.3f, 0.4f, 0.9f}, color{1.0f, 0.5f, 0.25f, 0.1f};
    // The last argument is the pass index. Pass 0 gets the threshold that picks out the bright
    // parts, while pass 3 below gets zeros, because thresholding an already extracted picture
    // again would darken it.
    const GpuBlock first = glowBlurParams(glow, 960, 540, threshold, color, 2.0f, 0);
    expectVec3(floats(first, glow, "glow_threshold", 3).data(), {0.2f, 0.3f, 0.4f}, "pass 0 extracts");
    // With an intensity of 2, the colour 1, 0.5, 0.25 becomes 2, 1, 0.5. The colour's alpha of 0.1
    // must not scale the result.
    expectVec3(floats(first, glow, "glow_color", 3).data(), {2.0f, 1.0f, 0.5f},
               "colour times intensity, alpha ignored");
    EXPECT_FLOAT_EQ(floats(first, glow, "glow_inv_size")[0], 1.0f / 960.0f);

    const GpuBlock later = glowBlurParams(glow, 960, 540, threshold, color, 2.0f, 3);
    expectVec3(floats(later, glow, "glow_threshold", 3).data(), {0, 0, 0}, "later passes only blur");
    EXPECT_EQ(floats(later, glow, "glow_pass")[0], 3.0f);

    // The merge block starts from the block of the last blur pass and replaces the size, here 960
    // by 540 with 1920 by 1080. Whatever threshold that pass carried therefore stays: 0.2 after
    // pass 0, zero after pass 3.
    const GpuBlock merge = glowMergeParams(first, 1920, 1080);
    EXPECT_EQ(floats(merge, glow, "glow_size", 2), (std::vector<float>{1920.0f, 1080.0f}));
    expectVec3(floats(merge, glow, "glow_threshold", 3).data(), {0.2f, 0.3f, 0.4f},
               "a single pass leaves its threshold in the merge block");
    EXPECT_EQ(floats(glowMergeParams(later, 1920, 1080), glow, "glow_threshold")[0], 0.0f);
}

TEST_F(PostBlocks, DepthOfFieldFromTheCamera)
{
    Camera camera;
    camera.fov = 90.0f;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    // Elements 2 and 6 hold the projection's sub-pixel shift in x and y. They are unequal and of
    // opposite sign, so swapping them or dropping a sign fails the checks on dof_fov below.
    camera.projection.m[2] = 0.01f;
    camera.projection.m[6] = -0.02f;
    const BlockLayoutInfo* dof = layout("shaders/post/single_pass_depth_of_field_coc.fsh", kDepthOfFieldBlock);
    ASSERT_NE(dof, nullptr);
    DepthOfFieldSettings settings;
    settings.focusPoint = 0.25f;
    settings.focusScale = 0.1f;
    const GpuBlock p = depthOfFieldParams(dof, camera, 200, 100, settings, 0.016f);
    // The 200 by 100 target has an aspect of 2, so the view is 4 wide and 2 high at distance 1.
    // The last two terms are half of those sizes plus the projection shift: 2 + 0.01 and 1 - 0.02.
    const float t = 2.0f; // 2 tan 45
    const std::vector<float> fov = floats(p, dof, "dof_fov", 4);
    EXPECT_NEAR(fov[0], t * 2.0f, 1e-5f);
    EXPECT_NEAR(fov[1], t, 1e-5f);
    EXPECT_NEAR(fov[2], t * 2.0f * 0.5f + 0.01f, 1e-5f);
    EXPECT_NEAR(fov[3], t * 0.5f - 0.02f, 1e-5f);
    EXPECT_EQ(floats(p, dof, "dof_clip", 4), (std::vector<float>{0.5f, 100.0f, 100.0f, 99.5f}));
    EXPECT_EQ(floats(p, dof, "dof_size", 4), (std::vector<float>{200.0f, 100.0f, 1.0f / 200.0f, 0.01f}));
    // The settings are shares of the far plane and the block holds distances: 0.25 of 100 is 25,
    // and 0.1 of 100 is 10.
    EXPECT_FLOAT_EQ(floats(p, dof, "dof_focus_point")[0], 25.0f);
    EXPECT_FLOAT_EQ(floats(p, dof, "dof_focus_scale")[0], 10.0f);
    EXPECT_EQ(floats(p, dof, "dof_delta")[0], 0.016f);

    // The point count is held between 1 and 16, so -2 sends 1 and 40 sends 16. The adaptation
    // speed arrives as 0 or 1: 0.5 still gives 0, 0.6 gives 1.
    const struct
    {
        int32_t points;
        int32_t sent;
        float speed;
        float flag;
    } cases[] = {{0, 1, 0.5f, 0.0f}, {-2, 1, 0.6f, 1.0f}, {3, 3, 0.1f, 0.0f}, {40, 16, 1.0f, 1.0f}};
    for (const auto& c : cases)
    {
        settings.points = c.points;
        settings.adaptationSpeed = c.speed;
        const GpuBlock q = depthOfFieldParams(dof, camera, 200, 100, settings, 0.0f);
        EXPECT_EQ(ints(q, dof, "dof_autofocus_points")[0], c.sent) << c.points;
        EXPECT_EQ(floats(q, dof, "dof_autofocus_adapt")[0], c.flag) << "the speed is sent as a flag: " << c.speed;
    }
}

TEST_F(PostBlocks, TonemapGradingTermsStayFinite)
{
    // In the red lift case the average of the three channels, 0.1, is taken off each one, leaving
    // 0.2, -0.1, -0.1. The exponent then comes from mid grey: (0.5 - 0.2) / (1 - 0.2) is 0.3 /
    // 0.8. The later cases drive that fraction to zero, to one, below zero or to a division by
    // zero, where the logarithms have no usable result and the exponent has to fall back to 1.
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
        // Passing the address of x treats the vector as three floats in a row, which holds as long
        // as x, y and z are stored next to each other.
        expectVec3(&g.lift.x, c.lifted, c.what);
        expectVec3(&g.exponent.x, c.exponent, c.what);
        expectVec3(&g.gain.x, c.gained, c.what);
    }

    const BlockLayoutInfo* tonemap = layout("shaders/post/tonemap.fsh", kTonemapBlock);
    ASSERT_NE(tonemap, nullptr);
    const GpuBlock p = tonemapParams(tonemap, 1920, 1080, tonemapGrading({0.3f, 0, 0, 0}, {}, {}));
    EXPECT_NEAR(floats(p, tonemap, "tm_lift", 4)[0], 0.2f, 1e-6f);
    // The grading terms have three components but the block members have four. The spare one is 0
    // for lift and gain and 1 for the exponent.
    EXPECT_EQ(floats(p, tonemap, "tm_lift", 4)[3], 0.0f);
    EXPECT_NEAR(floats(p, tonemap, "tm_exponent", 4)[0], 0.706695f, 1e-5f);
    EXPECT_EQ(floats(p, tonemap, "tm_exponent", 4)[3], 1.0f);
    EXPECT_EQ(floats(p, tonemap, "tm_gain", 4), (std::vector<float>{1, 1, 1, 0}));
    EXPECT_EQ(floats(p, tonemap, "tm_inv_size", 2), (std::vector<float>{1.0f / 1920.0f, 1.0f / 1080.0f}));
}

TEST_F(PostBlocks, SimpleImageLinksAlphaToTheColourTransform)
{
    const BlockLayoutInfo* image = layout("shaders/post/simple_image_2d.fsh", kSimpleImageBlock);
    ASSERT_NE(image, nullptr);
    // The two transforms differ in each value, so the block shows which of them a member was
    // filled from.
    const ImageTransform color{90.0f, {2.0f, 3.0f}, {0.1f, 0.2f}};
    const ImageTransform alpha{45.0f, {0.5f, 0.5f}, {-1.0f, -1.0f}};
    const BoundImage wide{true, 512, 256, 1};

    // Linking copies the colour transform to the alpha side, but not the facts about the image. No
    // alpha image is bound here, so its present flag stays 0 and its aspect falls back to 1, while
    // the colour side gets 512 / 256 = 2.
    const GpuBlock linked = simpleImageParams(image, color, alpha, true, wide, {}, 1920, 1080);
    EXPECT_EQ(floats(linked, image, "si_alpha_rotation")[0], 90.0f)
        << "linked: editing the alpha transform changes nothing";
    EXPECT_EQ(floats(linked, image, "si_alpha_screen_scale", 2)[1], 3.0f);
    EXPECT_EQ(floats(linked, image, "si_alpha_translation", 2)[0], 0.1f);
    EXPECT_EQ(floats(linked, image, "si_alpha_matrix", 16), floats(linked, image, "si_color_matrix", 16));
    EXPECT_EQ(floats(linked, image, "si_color_aspect")[0], 2.0f);
    EXPECT_EQ(ints(linked, image, "si_color_present")[0], 1);
    EXPECT_EQ(ints(linked, image, "si_color_flip_y")[0], 1);
    EXPECT_EQ(ints(linked, image, "si_alpha_present")[0], 0);
    EXPECT_EQ(floats(linked, image, "si_alpha_aspect")[0], 1.0f);
    // Rotation about z by 90 degrees: the first row maps x onto -y or y.
    const std::vector<float> matrix = floats(linked, image, "si_color_matrix", 16);
    // The cosine of 90 degrees is 0 and the sine has a magnitude of 1. The scale of 2 by 3 does
    // not show in these elements, as it is sent in a member of its own.
    EXPECT_NEAR(matrix[0], 0.0f, 1e-6f);
    EXPECT_NEAR(std::fabs(matrix[1]), 1.0f, 1e-6f);

    // Unlinked, the alpha side uses its own transform and the 64 by 128 image gives an aspect of
    // 0.5. Now the colour image is the absent one, so its flags are 0 and its aspect is 1.
    const GpuBlock own = simpleImageParams(image, color, alpha, false, {}, {true, 64, 128, 0}, 1920, 1080);
    EXPECT_EQ(floats(own, image, "si_alpha_rotation")[0], 45.0f);
    EXPECT_EQ(floats(own, image, "si_alpha_screen_scale", 2)[0], 0.5f);
    EXPECT_EQ(floats(own, image, "si_alpha_translation", 2)[1], -1.0f);
    EXPECT_EQ(floats(own, image, "si_alpha_aspect")[0], 0.5f);
    EXPECT_EQ(ints(own, image, "si_color_present")[0], 0);
    EXPECT_EQ(floats(own, image, "si_color_aspect")[0], 1.0f);
    EXPECT_EQ(ints(own, image, "si_color_flip_y")[0], 0) << "no texture, no flip record";
    EXPECT_TRUE(own.faults().empty());
}

TEST_F(PostBlocks, CustomBlocksCarryJitterParametersAndFlips)
{
    Camera camera;
    camera.projection.m[2] = 0.25f;
    camera.projection.m[6] = -0.125f;
    // This shader is a text template and not a file on its own. The default block is put in
    // through a define before the layout can be read, so the members checked below are those of
    // the default block.
    const BlockLayoutInfo* custom =
        stages.text("post_custom", PostCustomFragmentTemplate, ShaderStageFragment, kCustomPostBlock,
                    {{"INLINE_POSTPROCESS_BLOCK", PostCustomDefaultBlock}});
    ASSERT_NE(custom, nullptr);
    const GpuBlock c = customPostParams(custom, 320, 180, cameraJitter(&camera), {1, 0, 1});
    EXPECT_EQ(floats(c, custom, "params.frustum_shift", 2), (std::vector<float>{0.25f, -0.125f}));
    EXPECT_EQ(floats(c, custom, "params.resolution", 2), (std::vector<float>{320.0f, 180.0f}));
    // Reads three words from the first flip flag, which also proves that the three flags lie
    // directly behind one another in the declared order.
    EXPECT_EQ(ints(c, custom, "params.txt1_flip_y", 3), (std::vector<int32_t>{1, 0, 1}));
    // A null camera is allowed and means no jitter.
    EXPECT_EQ(cameraJitter(nullptr)[0], 0.0f);

    const BlockLayoutInfo* external = layout("shaders/custom/post/template.fsh", kExternalPostBlock);
    ASSERT_NE(external, nullptr);
    // Three flags go in and four words are read, so the last expected 0 is the unused fourth word.
    EXPECT_EQ(ints(externalPostParams(external, {0, 1, 0}), external, "flip_y", 4), (std::vector<int32_t>{0, 1, 0, 0}));
}

TEST_F(PostBlocks, DistortionBlocksCarryTagMasksAndFlipRecords)
{
    const BlockLayoutInfo* displace = layout("shaders/post/displace.fsh", kDisplaceBlock);
    ASSERT_NE(displace, nullptr);
    const GpuBlock d = displaceParams(displace, 100, 50, 0x5u, {1, 0, 1});
    EXPECT_EQ(ints(d, displace, "dsp_tag_mask")[0], 0x5);
    const struct
    {
        const char* record;
        int32_t flip;
    } records[] = {{"dsp_image", 1}, {"dsp_mask", 0}, {"dsp_displacement", 1}};
    // Each image record is checked whole, with its constant 1 and its two reserved zeros beside
    // the flip flag. The joined member name is a temporary that lives until the end of the full
    // expression, so its c_str() is valid for the read.
    for (const auto& r : records)
    {
        const std::string record = r.record;
        EXPECT_EQ(ints(d, displace, (record + ".flip_y").c_str())[0], r.flip) << record;
        EXPECT_EQ(floats(d, displace, (record + ".one").c_str())[0], 1.0f) << record;
        EXPECT_EQ(floats(d, displace, (record + ".reserved0").c_str(), 2), (std::vector<float>{0, 0})) << record;
    }

    const BlockLayoutInfo* aberration = layout("shaders/blur/radial.fsh", kAberrationBlock);
    ASSERT_NE(aberration, nullptr);
    // The mask has just its top bit set. It is read back as a signed integer and cast to unsigned,
    // which shows that bit 31 survives the packing.
    const GpuBlock a = aberrationParams(aberration, 100, 50, {0.5f, -0.5f}, 0x80000000u);
    EXPECT_EQ(floats(a, aberration, "ab_jitter", 2), (std::vector<float>{0.5f, -0.5f}));
    EXPECT_EQ(uint32_t(ints(a, aberration, "ab_tag_mask")[0]), 0x80000000u);
}
