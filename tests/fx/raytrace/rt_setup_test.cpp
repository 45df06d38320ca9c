/*
 * Checks the values packed into the ray tracing setup block and the shading rate chosen for each
 * subsampling mode. The fixture compiles a real shader and looks up the block's layout in its
 * reflection. The test packs a known camera and frame through that layout, then reads the members
 * back by name through the same layout. The shading rate test needs neither shader nor fixture.
 */
#include "block_words.h"
#include "core/data_files.h"
#include "core/startup_options.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/rt_setup.h"
#include "scene/camera.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// A camera whose record values are easy to state: fov 90 (tan 1), near 0.5, far 100, jittered projection.
Camera knownCamera()
{
    Camera camera;
    camera.fov = 90.0f;
    camera.zNear = 0.5f;
    camera.zFar = 100.0f;
    camera.position = {1.0f, 2.0f, 3.0f};
    mat4Identity(&camera.world);
    // Elements 3, 7 and 11 hold the translation, the last column of a row-major matrix, and repeat
    // the camera's position.
    camera.world.m[3] = 1.0f;
    camera.world.m[7] = 2.0f;
    camera.world.m[11] = 3.0f;
    mat4Identity(&camera.projection);
    // The jitter sits in elements 2 and 6, and the two values differ in size and sign so that a
    // swapped or negated pair fails the rt_jitter check.
    camera.projection.m[2] = 0.25f;
    camera.projection.m[6] = -0.125f;
    return camera;
}

// The block as the shade-hit program declares it, compiled from the repository's shaders into a private cache.
class RTSetupTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        startupOptions.shaderTmp = (dir.path / "tmp").string();
        shaderTempFolderReset();
        shaderStageCacheReset();
        // The base path has to point at the repository's assets before the load below, which names
        // its shader by a relative path. TearDown sets it back to "assets/" because the setting
        // outlives the fixture.
        dataSetBasePath(QV_ASSETS_DIR);
        stage = shaderLoadFile("shaders/materials/raytrace_shade_hit.comp", ShaderStageCompute, {});
    }
    void TearDown() override { dataSetBasePath("assets/"); }

    // The returned pointer refers into the reflection held by stage, so it is valid only as long
    // as the fixture keeps that shader. It is null when the shader did not load or does not
    // declare the block.
    const BlockLayoutInfo* layout() const
    {
        if (!stage)
            return nullptr;
        const auto found = stage->reflection.block_layouts.find(kRTSetupBlock);
        return found == stage->reflection.block_layouts.end() ? nullptr : &found->second;
    }

    ScopedTempDir dir;
    std::shared_ptr<Shader> stage;
};

} // namespace

// What the camera and the frame give each member the shaders read, for the combined pass and both split passes.
TEST_F(RTSetupTest, KnownCameraFillsEveryMemberForEachPass)
{
    const BlockLayoutInfo* declared = layout();
    ASSERT_NE(declared, nullptr);
    const RTSetupFrame frame{
        .envmapIntensity = 0.75f, .lightCount = 3, .gradientIndex = 4, .renderWidth = 160.0f, .renderHeight = 90.0f};
    const Camera camera = knownCamera();

    struct Case
    {
        int32_t selector;
        int32_t reflection;
    };
    // Only the reflection pass expects rt_reflection to be 1; the combined pass expects 0, just
    // like the transparency pass.
    for (const Case c : {Case{kRTBothPasses, 0}, Case{kRTReflectionPass, 1}, Case{kRTTransparencyPass, 0}})
    {
        SCOPED_TRACE(c.selector);
        const GpuBlock s = rtSetupBlock(declared, camera, frame, c.selector);
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_projection"),
                  std::vector<float>(camera.projection.m, camera.projection.m + 16));
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_camera_world"),
                  std::vector<float>(camera.world.m, camera.world.m + 16));
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_camera_position"), (std::vector<float>{1.0f, 2.0f, 3.0f}));
        EXPECT_EQ(blockWords<uint32_t>(s, *declared, "rt_one"), std::vector<uint32_t>{1u});
        const std::vector<float> fov = blockWords<float>(s, *declared, "rt_fov_params");
        ASSERT_EQ(fov.size(), 4u);
        // The frame is 160 by 90, an aspect of 1.7777778, and tan(45 degrees) is 1: the height
        // term is 2 * 1 = 2 and the width term 2 * 1.7777778 = 3.5555556. These are computed
        // values, hence the comparison with a rounding tolerance.
        EXPECT_FLOAT_EQ(fov[0], 2.0f * 1.7777778f);
        EXPECT_FLOAT_EQ(fov[1], 2.0f);
        EXPECT_FLOAT_EQ(fov[2], 1.7777778f);
        EXPECT_FLOAT_EQ(fov[3], 1.0f);
        // The last value is the depth range, 100 - 0.5 = 99.5.
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_clip_params"), (std::vector<float>{0.5f, 100.0f, 100.0f, 99.5f}));
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_jitter"), (std::vector<float>{0.25f, -0.125f}));
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_render_size"), (std::vector<float>{160.0f, 90.0f}));
        EXPECT_EQ(blockWords<float>(s, *declared, "rt_envmap_intensity"), std::vector<float>{0.75f});
        EXPECT_EQ(blockWords<uint32_t>(s, *declared, "rt_light_count"), std::vector<uint32_t>{3u});
        EXPECT_EQ(blockWords<int32_t>(s, *declared, "rt_pass_selector"), std::vector<int32_t>{c.selector});
        EXPECT_EQ(blockWords<int32_t>(s, *declared, "rt_reflection"), std::vector<int32_t>{c.reflection});
        EXPECT_EQ(blockWords<int32_t>(s, *declared, "rt_gradient_index"), std::vector<int32_t>{4});
        EXPECT_TRUE(s.faults().empty());
    }
}

TEST(RTSetupModes, SubsamplingModesMapToShadingRates)
{
    // Modes 1 and 2 halve one axis each and mode 3 both; 4 and -1 lie outside the known modes and
    // fall back to full rate, 1 by 1.
    const std::pair<int32_t, std::pair<uint32_t, uint32_t>> cases[] = {{0, {1, 1}}, {1, {2, 1}}, {2, {1, 2}},
                                                                       {3, {2, 2}}, {4, {1, 1}}, {-1, {1, 1}}};
    for (const auto& [mode, rate] : cases)
        EXPECT_EQ(subsamplingFactors(mode), rate) << mode;
}
