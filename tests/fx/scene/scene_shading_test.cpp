#include "declared_cvar.h"
#include "engine/api/grd_texture.h"
#include "fx/scene/primitive_renderer.h"
#include "graph/resource_registry.h"
#include "scene/object.h"
#include "scene_drawing_fixture.h"

#include <functional>

namespace
{
// The drawing fixture's scene with the shading settings of the scene player at neutral values.
class SceneShadingTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        neutral();
    }

    // No fog, no occlusion and no floors under a grey ambient light, so that the indirect terms show.
    void neutral()
    {
        declaredCvar(player, "ambient").value = {0.5f, 0.5f, 0.5f, 1};
        declaredCvar(player, "fog color").value = {0, 0, 0, 1};
        declaredCvar(player, "fog range").value.x = 10000.0f;
        declaredCvar(player, "fog height density").value.x = 0.0f;
        declaredCvar(player, "VX Occlusion Strength").value.x = 0.0f;
        declaredCvar(player, "Occlusion Base Strength").value.x = 0.0f;
        declaredCvar(player, "VX Illumination Base Strength").value.x = 0.0f;
        setVoxelOcclusion(1.0f);
    }

    // The voxel occlusion of both sides (1 open): without a voxelizer no pass rewrites it.
    static void setVoxelOcclusion(float value)
    {
        for (GFXAPI::Framebuffer* side : currentDeferredState->voxelLighting)
            txtClearColorNow(side->attachments[3].texture, VkClearColorValue{{value, value, value, 1}});
    }

    // A texture resource of w x h RGBA pixels, rows top first.
    void addTexture(const char* name, int32_t w, int32_t h, std::vector<uint8_t> pixels)
    {
        TextureHandle* texture = ownTexture(name, Texture2D, w, h, Rgba8);
        CpuImage image;
        image.pixels = pixels.data();
        image.width = w;
        image.height = h;
        TextureUpdate(texture, &image, 0);
        registryAddTexture(currentRegistry, name, texture);
    }

    // A settled frame: the first one has no shadow map yet.
    std::vector<uint8_t> settled()
    {
        render();
        return render();
    }

    // The mean of one channel over the whole frame.
    static float mean(const std::vector<uint8_t>& pixels, size_t channel)
    {
        double sum = 0.0;
        for (size_t i = channel; i < pixels.size(); i += 4)
            sum += pixels[i];
        return float(sum / double(pixels.size() / 4));
    }
};
} // namespace

// Each shading setting of the scene player, turned from a neutral value to a telling one, moves the picture the
// way its name says; the measure is taken before and after.
TEST_F(SceneShadingTest, SceneSettingsMoveThePictureAsNamed)
{
    using Measure = std::function<float(const std::vector<uint8_t>&)>;
    const Measure sphereBlue = [this](const std::vector<uint8_t>& f) { return colour(f, front).z; };
    const Measure sphereRed = [this](const std::vector<uint8_t>& f) { return colour(f, front).x; };
    // The ground in the sphere's shadow: the ambient light alone.
    const Measure groundGrey = [this](const std::vector<uint8_t>& f) { return colour(f, shadowed).y; };
    struct Case
    {
        const char* name;
        std::function<void(sceneplayerfx*)> neutral, telling;
        Measure measure;
        float change; // at least this much, signed: more of the measure (>0) or less (<0)
    };
    auto blueFog = [](sceneplayerfx* p, float range, float height, float density)
    {
        declaredCvar(p, "fog color").value = {0, 0, 1, 1};
        declaredCvar(p, "fog range").value.x = range;
        declaredCvar(p, "fog height").value.x = height;
        declaredCvar(p, "fog height density").value.x = density;
    };
    const Case cases[] = {
        {"fog range hides near surfaces in the fog colour", [&](sceneplayerfx* p) { blueFog(p, 10000, 1000, 0); },
         [&](sceneplayerfx* p) { blueFog(p, 8, 1000, 0); }, sphereBlue, 40},
        {"fog height density thickens the fog", [&](sceneplayerfx* p) { blueFog(p, 50, 1000, 0); },
         [&](sceneplayerfx* p) { blueFog(p, 50, 1000, 1); }, sphereBlue, 20},
        {"fog height lifts the fog layer to the camera", [&](sceneplayerfx* p) { blueFog(p, 50, 0.5f, 1); },
         [&](sceneplayerfx* p) { blueFog(p, 50, 1000, 1); }, sphereBlue, 20},
        {"VX Occlusion Strength darkens by the voxel occlusion", [](sceneplayerfx*) { setVoxelOcclusion(0.0f); },
         [](sceneplayerfx* p) { declaredCvar(p, "VX Occlusion Strength").value.x = 1.0f; }, groundGrey, -30},
        {"Occlusion Base Strength is the floor of the occlusion",
         [](sceneplayerfx* p)
         {
             setVoxelOcclusion(0.0f);
             declaredCvar(p, "VX Occlusion Strength").value.x = 1.0f;
         },
         [](sceneplayerfx* p) { declaredCvar(p, "Occlusion Base Strength").value.x = 0.6f; }, groundGrey, 30},
        {"VX Illumination Base Strength is the floor of the voxel light",
         [](sceneplayerfx* p) {
             declaredCvar(p, "ambient").value = {0.02f, 0.02f, 0.02f, 1};
         },
         [](sceneplayerfx* p) { declaredCvar(p, "VX Illumination Base Strength").value.x = 0.5f; }, sphereRed, 30},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        neutral();
        c.neutral(player);
        const float before = c.measure(settled());
        c.telling(player);
        const float after = c.measure(settled());
        if (c.change > 0)
            EXPECT_GE(after - before, c.change) << before << " -> " << after;
        else
            EXPECT_LE(after - before, c.change) << before << " -> " << after;
    }
}

// The screen-space occlusion darkens the reflection of the sky on smooth metal as it darkens the diffuse light;
// with "SSAO Specular From Diffuse" the specular occlusion is derived from it, and a smooth surface seen head-on
// keeps more of its reflection.
TEST_F(SceneShadingTest, SpecularOcclusionIsDerivedFromTheDiffuseOcclusion)
{
    addEnvironment("white sky", 255, 255, 255);
    player->envmap.string_value = "white sky";
    player->envmapIntensity.value.x = 1.0f;
    declaredCvar(player, "ambient").value = {0, 0, 0, 1};
    player->screenSpaceAmbientOcclusion.value.x = 1.0f;
    declaredCvar(player, "SSAO Radius").value.x = 2.0f;
    for (primitivefx* primitive : {sphere, ground})
    {
        primitive->materialSlots[0].metalness.value.x = 1.0f;
        primitive->materialSlots[0].roughness.value.x = 0.0f;
    }
    declaredCvar(player, "SSAO Specular From Diffuse").value.x = 0.0f;
    const std::vector<uint8_t> likeDiffuse = settled();
    declaredCvar(player, "SSAO Specular From Diffuse").value.x = 1.0f;
    const std::vector<uint8_t> derived = settled();
    int brighter = 0;
    for (size_t i = 1; i < derived.size(); i += 4)
        brighter = std::max(brighter, int(derived[i]) - int(likeDiffuse[i]));
    EXPECT_GT(mean(derived, 1), mean(likeDiffuse, 1) + 0.5f);
    EXPECT_GE(brighter, 5);
}

// A slot's emissive texture colours its emitted light; triplanar mapping places its textures by the object-space
// position at the slot's scale instead of by the surface's coordinates.
TEST_F(SceneShadingTest, EmissiveTextureAndTriplanarMappingReachTheSurface)
{
    declaredCvar(player, "ambient").value = {0.02f, 0.02f, 0.02f, 1};
    MeshMaterialParams& slot = sphere->materialSlots[0];
    addTexture("green glow", 1, 1, {0, 255, 0, 255});
    slot.emissive.value = {1, 1, 1, 1};
    std::vector<uint8_t> frame = settled();
    const vec3 white = colour(frame, front);
    Cvar& emissiveTexture = *slot.setting("emissive texture");
    emissiveTexture.string_value = "green glow";
    sphere->VariableResourceModified(&emissiveTexture);
    frame = settled();
    const vec3 green = colour(frame, front);
    EXPECT_GT(white.z, 200.0f) << "the emissive colour alone";
    EXPECT_LT(green.z, white.z - 100.0f) << "the texture takes the blue out";
    EXPECT_GT(green.y, 200.0f);

    // Black and white stripes across u; sample points over the sphere's front.
    slot.emissive.value = {0, 0, 0, 0};
    emissiveTexture.string_value = "";
    addTexture("stripes", 4, 1, {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255});
    slot.albedoTexture.string_value = "stripes";
    sphere->VariableResourceModified(&slot.albedoTexture);
    const float r = 0.8f * sphere->object->boundsMax.x;
    std::vector<vec3> points;
    for (float a : {-0.6f, -0.3f, 0.0f, 0.3f, 0.6f})
        for (float b : {-0.4f, 0.0f, 0.4f})
            points.push_back({centre.x + a * r, centre.y + b * r, centre.z - sqrtf(1.0f - a * a - b * b) * r});
    auto pattern = [&]
    {
        const std::vector<uint8_t> f = settled();
        std::vector<float> values;
        for (const vec3& p : points)
            values.push_back(brightness(f, p));
        return values;
    };
    auto largestDifference = [](const std::vector<float>& a, const std::vector<float>& b)
    {
        float most = 0.0f;
        for (size_t i = 0; i < a.size(); ++i)
            most = std::max(most, std::fabs(a[i] - b[i]));
        return most;
    };
    const std::vector<float> planar = pattern();
    slot.textureMappingMode.value.x = 1.0f;
    const std::vector<float> triplanar = pattern();
    slot.triplanarMappingScale.value = {3, 3, 3, 0};
    const std::vector<float> scaled = pattern();
    EXPECT_GT(largestDifference(planar, triplanar), 30.0f) << "triplanar mapping maps as planar";
    EXPECT_GT(largestDifference(triplanar, scaled), 30.0f) << "the triplanar scale does not scale";
}
