#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/rt_setup.h"
#include "scene/camera.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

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
    camera.world.m[3] = 1.0f;
    camera.world.m[7] = 2.0f;
    camera.world.m[11] = 3.0f;
    mat4Identity(&camera.projection);
    camera.projection.m[2] = 0.25f;
    camera.projection.m[6] = -0.125f;
    return camera;
}

template <class T> T wordAt(const RTSetup& setup, size_t offset)
{
    T value;
    std::memcpy(&value, reinterpret_cast<const uint8_t*>(&setup) + offset, sizeof(T));
    return value;
}
} // namespace

// The bytes the shaders read, at the offsets of the record, for the combined pass and both split passes.
TEST(RTSetupTest, KnownCameraFillsEveryWordForEachPass)
{
    RTSetupInputs inputs;
    inputs.primaryTraceRange = 300.0f;
    inputs.secondaryTraceRange = 200.0f;
    inputs.roughnessClamp = 0.5f;
    inputs.startSurfaceDistance = 2.0f;
    inputs.envmapIntensity = 0.75f;
    inputs.lightCount = 3;
    inputs.gradientIndex = 4;
    inputs.renderWidth = 160.0f;
    inputs.renderHeight = 90.0f;
    const Camera camera = knownCamera();

    struct Case
    {
        int32_t selector;
        int32_t reflection;
    };
    for (const Case c : {Case{-1, 0}, Case{33, 1}, Case{32, 0}})
    {
        SCOPED_TRACE(c.selector);
        const RTSetup s = rtSetupBuild(camera, inputs, c.selector);
        EXPECT_EQ(std::memcmp(&s, camera.projection.m, 64), 0);
        EXPECT_EQ(wordAt<float>(s, 64 + 3 * 4), 1.0f); // camera-to-world translation x
        EXPECT_EQ(wordAt<float>(s, 64 + 11 * 4), 3.0f);
        EXPECT_EQ(wordAt<float>(s, 128), 1.0f);
        EXPECT_EQ(wordAt<float>(s, 136), 3.0f);
        EXPECT_EQ(wordAt<uint32_t>(s, 140), 1u);
        EXPECT_FLOAT_EQ(wordAt<float>(s, 144), 2.0f * 1.7777778f);
        EXPECT_FLOAT_EQ(wordAt<float>(s, 148), 2.0f);
        EXPECT_FLOAT_EQ(wordAt<float>(s, 152), 1.7777778f);
        EXPECT_FLOAT_EQ(wordAt<float>(s, 156), 1.0f);
        EXPECT_EQ(wordAt<float>(s, 160), 0.5f);
        EXPECT_EQ(wordAt<float>(s, 164), 100.0f);
        EXPECT_EQ(wordAt<float>(s, 168), 100.0f);
        EXPECT_EQ(wordAt<float>(s, 172), 99.5f);
        EXPECT_EQ(wordAt<float>(s, 176), 0.25f);
        EXPECT_EQ(wordAt<float>(s, 180), -0.125f);
        EXPECT_EQ(wordAt<float>(s, 184), 160.0f);
        EXPECT_EQ(wordAt<float>(s, 188), 90.0f);
        EXPECT_EQ(wordAt<float>(s, 192), 300.0f);
        EXPECT_EQ(wordAt<float>(s, 196), 200.0f);
        EXPECT_EQ(wordAt<float>(s, 200), 0.5f);
        EXPECT_EQ(wordAt<float>(s, 204), 0.75f);
        EXPECT_EQ(wordAt<uint32_t>(s, 208), 3u);
        EXPECT_EQ(wordAt<float>(s, 212), 2.0f);
        EXPECT_EQ(wordAt<int32_t>(s, 216), c.selector);
        EXPECT_EQ(wordAt<int32_t>(s, 220), c.reflection);
        EXPECT_EQ(wordAt<int32_t>(s, 224), 4);
    }
}

TEST(RTSetupTest, SubsamplingModesMapToShadingRates)
{
    const std::pair<int32_t, std::pair<uint32_t, uint32_t>> cases[] = {{0, {1, 1}}, {1, {2, 1}}, {2, {1, 2}},
                                                                       {3, {2, 2}}, {4, {1, 1}}, {-1, {1, 1}}};
    for (const auto& [mode, rate] : cases)
        EXPECT_EQ(subsamplingFactors(mode), rate) << mode;
}
