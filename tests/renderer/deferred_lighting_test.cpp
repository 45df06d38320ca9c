#include "app/cmdline.h"
#include "app/data_files.h"
#include "app/startup.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "gpu_test_device.h"
#include "graph/bindings/effect_bindings.h"
#include "log_capture.h"
#include "platform/png_writer.h"
#include "renderer/composite.h"
#include "renderer/deferred_lighting.h"
#include "renderer/deferred_state.h"
#include "renderer/frame_materials.h"
#include "renderer/gtao.h"
#include "renderer/light_list.h"
#include "renderer/scene_render_settings.h"
#include "scene/entity.h"
#include "scene/geometry_information.h"
#include "scene/light.h"
#include "scene/primitive_meshes.h"
#include "shaders/materials/material.h"
#include "test_support.h"

#include <cmath>
#include <cstring>
#include <fstream>

namespace
{
constexpr int32_t kWidth = 128, kHeight = 72;

float halfToFloat(uint16_t h)
{
    const uint32_t sign = uint32_t(h >> 15) << 31, exponent = (h >> 10) & 31, mantissa = h & 1023;
    uint32_t bits;
    if (exponent == 0)
    {
        const float value = float(mantissa) / 1024.0f / 16384.0f;
        return sign ? -value : value;
    }
    if (exponent == 31)
        bits = sign | 0x7f800000u | (mantissa << 13);
    else
        bits = sign | ((exponent + 112) << 23) | (mantissa << 13);
    float value;
    memcpy(&value, &bits, sizeof(value));
    return value;
}

// A texture of half floats read back as floats, channels per texel.
std::vector<float> readHalfs(const TextureHandle* texture, int32_t channels)
{
    std::vector<uint16_t> raw(size_t(texture->width) * size_t(texture->height) * size_t(channels));
    EXPECT_TRUE(txtReadPixels(texture, reinterpret_cast<uint8_t*>(raw.data())));
    std::vector<float> values(raw.size());
    for (size_t i = 0; i < raw.size(); ++i)
        values[i] = halfToFloat(raw[i]);
    return values;
}

Matrix lookAt(vec3 eye, vec3 target)
{
    auto normalise = [](vec3 v)
    {
        const float l = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
        return vec3{v.x / l, v.y / l, v.z / l};
    };
    auto cross = [](vec3 a, vec3 b) { return vec3{a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; };
    const vec3 f = normalise({target.x - eye.x, target.y - eye.y, target.z - eye.z});
    const vec3 r = normalise(cross({0, 1, 0}, f));
    const vec3 u = cross(f, r);
    return Matrix{{r.x, u.x, f.x, eye.x, r.y, u.y, f.y, eye.y, r.z, u.z, f.z, eye.z, 0, 0, 0, 1}};
}

// Places a camera or light: projection from its fields, world looking at the target, view its inverse.
void place(Camera& camera, vec3 eye, vec3 target)
{
    camera.position = eye;
    entSetupTransformation(&camera);
    camera.world = lookAt(eye, target);
    matrixInverseRigid(camera.world, camera.view);
}

// The pixel a world point lands on through a camera (rows top first).
std::pair<int32_t, int32_t> project(const Camera& camera, vec3 p)
{
    Matrix viewProjection;
    mat4MulSafe(&camera.view, &viewProjection, &camera.projection);
    const float* m = viewProjection.m;
    const float x = m[0] * p.x + m[1] * p.y + m[2] * p.z + m[3];
    const float y = m[4] * p.x + m[5] * p.y + m[6] * p.z + m[7];
    const float w = m[12] * p.x + m[13] * p.y + m[14] * p.z + m[15];
    return {int32_t((x / w * 0.5f + 0.5f) * kWidth), int32_t((0.5f - y / w * 0.5f) * kHeight)};
}

// The assets, a private shader cache and the built-in materials, then the deferred renderer at a small size.
class DeferredLightingTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        cacheArg = (dir.path / "tmp").string();
        args = {argv0.data(), shaderTmp.data(), cacheArg.data()};
        cmdArgSet(int(args.size()), args.data());
        dataSetBasePath(QV_ASSETS_DIR);
        if (materialRegistry.empty())
            materialInitBuiltins();
        renderSize = {kWidth, kHeight};
        deferredInit();
        state = deferredCreateLayerState();
        currentDeferredState = state;
        frameMaterialsReset();
    }

    ScopedTempDir dir;
    DeferredRendererState* state = nullptr;

  private:
    std::string argv0 = "quorvane";
    std::string shaderTmp = "-shader_tmp";
    std::string cacheArg;
    std::vector<char*> args;
};

LightRecord recordOf(size_t i) { return deferredLightRecords.at(i); }
} // namespace

TEST_F(DeferredLightingTest, LightRecordsCarryFlagsSlotsAndValues)
{
    TextureHandle shadowA, reducedA, shadowB, image;
    Light* directional = lightCreateDirectional(20, 10, true, 64, 64);
    directional->shadowMaps[0] = &shadowA;
    directional->reducedShadowMaps[0] = &reducedA;
    directional->lightingExcludedTags = "";
    Light* cubePoint = lightCreatePoint(30, true, 64, 64); // inactive: its faces cast the shadows
    Light* spot = lightCreateSpot(60, true, 64, 64);
    spot->volumetric = true;
    spot->shadowMaps[0] = &shadowB;
    spot->colour = {1, 0.5f, 0.25f, 1};
    spot->intensity = 7;
    spot->roughnessModifier = 0.5f;
    Light* projectorA = lightCreateSpot(40, false, 64, 64);
    projectorA->projectedImage = &image;
    projectorA->projectedImageIntensity = 3;
    Light* projectorB = lightCreatePoint(12, false, 64, 64);
    projectorB->projectedImage = &image;
    projectorB->area = true;
    for (Light* light : {directional, cubePoint, spot, projectorA, projectorB})
    {
        light->aspect = 1;
        light->rotation = {0, 90, 0};
        light->position = {1, 2, 3};
        entSetupTransformation(light);
        matrixInverseRigid(light->world, light->view);
        light->shadowMatrices[0] = light->projection;
    }
    deferredBuildLightList({directional, cubePoint, spot, projectorA, projectorB});

    ASSERT_EQ(deferredLightList, (std::vector<Light*>{directional, spot, projectorA, projectorB}));
    ASSERT_EQ(deferredLightRecords.size(), 16u);
    EXPECT_NE(deferredLightBuffer.buffer, nullptr);
    EXPECT_EQ(deferredLightBuffer.size, 16u * 720u);

    struct Expected
    {
        uint32_t flags;
        int32_t shadowSlot, reducedSlot, projectorSlot;
        float cosHalfAngle;
    } expected[] = {
        {LightFlagDirectional | LightFlagCastsShadows, 0, 1, 0, 1.0f},
        {LightFlagSpot | LightFlagLocal | LightFlagVolumetric | LightFlagCastsShadows, 2, 0, 0, cosf(float(M_PI) / 6)},
        // Two projectors without shadows: each its own slot.
        {LightFlagSpot | LightFlagLocal | LightFlagProjectedImage, 0, 0, 0, cosf(float(M_PI) / 9)},
        {LightFlagPoint | LightFlagLocal | LightFlagProjectedImage | LightFlagArea, 0, 0, 1, cosf(float(M_PI) / 4)},
    };
    for (size_t i = 0; i < 4; ++i)
    {
        const LightRecord r = recordOf(i);
        SCOPED_TRACE(i);
        EXPECT_EQ(r.flags, expected[i].flags);
        EXPECT_EQ(r.shadowmapSlots[0], expected[i].shadowSlot);
        EXPECT_EQ(r.reducedShadowmapSlot, expected[i].reducedSlot);
        EXPECT_EQ(r.projectorSlot, expected[i].projectorSlot);
        EXPECT_NEAR(r.cosHalfAngle, expected[i].cosHalfAngle, 1e-5f);
        // Turned 90 degrees about y, the light shines along +x from its position.
        EXPECT_NEAR(r.direction[0], 1.0f, 1e-5f);
        EXPECT_NEAR(r.direction[2], 0.0f, 1e-5f);
        EXPECT_FLOAT_EQ(r.position[1], 2.0f);
        EXPECT_NEAR(r.axisY[1], 1.0f, 1e-5f);
        // The shadow-view matrix takes the light's own position to its projection of the origin.
        const Light& light = *deferredLightList[i];
        Matrix expectedProduct;
        mat4MulSafe(&light.view, &expectedProduct, &light.shadowMatrices[0]);
        for (int e = 0; e < 16; ++e)
            EXPECT_FLOAT_EQ(r.shadowViewMatrices[0].m[e], expectedProduct.m[e]) << e;
        EXPECT_EQ(r.shadowMatrices[1].m[0], 0.0f);
    }
    EXPECT_FLOAT_EQ(recordOf(1).intensity, 7.0f);
    EXPECT_FLOAT_EQ(recordOf(1).colour[1], 0.5f);
    EXPECT_FLOAT_EQ(recordOf(1).range, 1000.0f);
    EXPECT_FLOAT_EQ(recordOf(1).roughnessModifier, 0.5f);
    EXPECT_FLOAT_EQ(recordOf(2).projectedImageIntensity, 3.0f);
    EXPECT_EQ(recordOf(3).area, 1u);
    for (size_t i = 4; i < 16; ++i)
        EXPECT_EQ(recordOf(i).flags, 0u) << i;

    // The shaders never read past the records.
    std::vector<Light*> many(20, spot);
    deferredBuildLightList(many);
    EXPECT_EQ(deferredLightList.size(), 20u);
    EXPECT_EQ(deferredShaderLightCount(), 16);
    deferredBuildLightList({});
    EXPECT_EQ(deferredShaderLightCount(), 0);
    for (const LightRecord& r : deferredLightRecords)
        EXPECT_EQ(r.flags, 0u);
}

TEST_F(DeferredLightingTest, MaterialTablePacksRecordsAndNumbersSharedTexturesOnce)
{
    TextureHandle shared, other, srgb;
    srgb.srgb = 1;
    SurfaceMaterialRecord plain;
    plain.diffuse = {0.5f, 0.25f, 1};
    plain.roughness = 0.3f;
    plain.transparency = 0.5f;
    plain.doublesided = 1;
    plain.shadowCast = 1;
    SurfaceMaterialRecord textured;
    textured.albedoTexture = &shared;
    textured.normalTexture = &shared;
    textured.emissiveTexture = &other;
    textured.textureMappingMode = 1;
    SurfaceMaterialRecord sharing;
    sharing.metallicRoughnessTexture = &shared;
    sharing.albedoTexture = &srgb;
    Matrix identity;
    mat4Identity(&identity);
    EXPECT_EQ(frameMaterialsAppend(plain, identity), 1);
    EXPECT_EQ(frameMaterialsAppend(textured, identity), 2);
    EXPECT_EQ(frameMaterialsAppend(sharing, identity), 3);
    deferredBuildMaterialTextureTable();

    const GpuMaterialRecord none = frameMaterialPack(plain);
    EXPECT_EQ(none.albedoTexture, -1);
    EXPECT_EQ(none.emissiveTexture, -1);
    EXPECT_EQ(none.normalTexture, -1);
    EXPECT_EQ(none.metallicRoughnessTexture, -1);
    EXPECT_FLOAT_EQ(none.diffuse[1], 0.25f);
    EXPECT_FLOAT_EQ(none.roughness, 0.3f);
    EXPECT_FLOAT_EQ(none.emissiveFactor, 1.0f);
    EXPECT_FLOAT_EQ(none.triplanarScale[2], 1.0f);
    // transparent, double-sided, shadow cast and the three voxel/reprojection switches that default on.
    EXPECT_EQ(none.flags, (1u << 5) | (1u << 6) | (1u << 8) | (1u << 14) | (1u << 15) | (1u << 16));

    const GpuMaterialRecord a = frameMaterialPack(textured);
    const GpuMaterialRecord b = frameMaterialPack(sharing);
    EXPECT_EQ(a.albedoTexture, a.normalTexture);
    EXPECT_EQ(a.albedoTexture, b.metallicRoughnessTexture);
    EXPECT_NE(a.emissiveTexture, a.albedoTexture);
    EXPECT_NE(b.albedoTexture, a.albedoTexture);
    EXPECT_TRUE(a.flags & (1u << 10));
    // Three distinct (texture, view) keys numbered 0..2, and the two "none" keys.
    EXPECT_EQ(materialTextureIndices.size(), 5u);
    std::set<int32_t> indices = {a.albedoTexture, a.emissiveTexture, b.albedoTexture};
    EXPECT_EQ(indices, (std::set<int32_t>{0, 1, 2}));
    EXPECT_EQ(deferredMaterialBuffer.size, 512u * 96u);

    // A full table refuses further surfaces with the empty entry, warning once per frame.
    const std::string log = capturedLog(
        [&]
        {
            while (frameMaterials.count < kFrameMaterialCapacity)
                frameMaterialsAppend(plain, identity);
            EXPECT_EQ(frameMaterialsAppend(plain, identity), 0);
            EXPECT_EQ(frameMaterialsAppend(plain, identity), 0);
        });
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    frameMaterialsReset();
    EXPECT_EQ(frameMaterialsAppend(plain, identity), 1);
}

TEST_F(DeferredLightingTest, GtaoDispatchSizesAtFullHd)
{
    const GtaoGroups groups = gtaoGroupCounts(1920, 1080);
    EXPECT_EQ(groups.pyramidX, 120u);
    EXPECT_EQ(groups.pyramidY, 68u);
    EXPECT_EQ(groups.mainX, 240u);
    EXPECT_EQ(groups.mainY, 135u);
}
