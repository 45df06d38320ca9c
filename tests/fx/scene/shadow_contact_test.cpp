#include "scene_drawing_fixture.h"

namespace
{
// The drawing fixture's sphere resting on the ground, seen from low on its shadow side, so that the ground
// right beside the contact is in the picture; the light comes from the upper left (-x) and aims at the contact.
class ShadowContactTest : public SceneDrawingTest
{
  protected:
    ShadowContactTest() { layerSize = {160, 90}; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        // A small sphere: what a wrong test leaves lit grows with the shadow map's texel, not with the sphere.
        radius = 0.3f * sphere->object->boundsMax.x;
        sphere->scale.value = {0.3f, 0.3f, 0.3f, 0};
        sphere->position.value = {0, radius, 0, 0};
        // Close, low and narrow: the ground from a third of the radius beside the contact on is in view.
        camera->position.value = {1.43f * radius, 0.3f * radius, -0.46f * radius, 0};
        camera->fov.value.x = 30.0f;
        camera->VariableResourceModified(&camera->fov);
        camera->VariableResourceModified(&camera->position);
        // Small maps: a texel of several hundredths of a unit, as large as the gap a wrong test leaves.
        light->shadowmapResolution.value.x = 0.0f;
        light->dimensions.value = {6, 6, 0, 0};
        light->range.value.x = 30.0f;
        // A near plane close to the light: depth stored in a perspective map then changes slowly at the scene.
        light->rangeNear.value.x = 0.01f;
    }

    void useLight(float type, float intensity)
    {
        light->type.value.x = type;
        light->intensity.value.x = intensity;
        light->VariableResourceModified(&light->type);
    }

    // A settled frame: the first one has no shadow map yet.
    std::vector<uint8_t> settled()
    {
        render();
        return render();
    }

    void castShadows(bool on)
    {
        light->shadowcasting.value.x = on ? 1.0f : 0.0f;
        light->VariableResourceModified(&light->shadowcasting);
    }

    float radius = 0.0f;
};

struct LightCase
{
    const char* name;
    float type; // the light node's "type": 1 spot, 2 directional
    float intensity;
};
constexpr LightCase kLights[] = {{"spot", 1.0f, 300.0f}, {"directional", 2.0f, 2.5f}};
} // namespace

// The ground beside the contact, on the side away from the light, lies in the sphere's shadow from the contact
// on; without the sphere the lit ground shows no acne: it is what it is without a shadow map.
TEST_F(ShadowContactTest, ShadowsStartAtTheContactAndLeaveLitGroundClean)
{
    // Ground points beside the contact, towards the camera and in the sphere's shadow; the distances are shares
    // of the radius.
    const float besideContact[] = {0.3f, 0.4f, 0.55f};
    for (const LightCase& c : kLights)
    {
        SCOPED_TRACE(c.name);
        useLight(c.type, c.intensity);
        castShadows(true);
        sphere->hidden.value.x = 0.0f;
        sphere->shadowCast.value.x = 1.0f;
        const std::vector<uint8_t> frame = settled();
        castShadows(false);
        const std::vector<uint8_t> unshadowed = settled();
        for (float share : besideContact)
        {
            const vec3 p = {0.946f * share * radius, 0, -0.324f * share * radius};
            const vec3 ground = colour(unshadowed, p);
            ASSERT_LT(ground.x - ground.y, 10.0f) << "the sphere hides the ground at " << share;
            ASSERT_GT(ground.y, 60.0f) << "the light does not reach the ground at " << share;
            EXPECT_LT(brightness(frame, p), 0.5f * ground.y) << "lit ground beside the contact at " << share;
        }

        // The ground alone, with and without the light's shadow map: equal wherever the camera sees lit ground.
        sphere->hidden.value.x = 1.0f;
        sphere->shadowCast.value.x = 0.0f;
        const std::vector<uint8_t> plain = settled();
        castShadows(true);
        const std::vector<uint8_t> shadowed = settled();
        int32_t worst = 0;
        size_t groundPixels = 0;
        for (size_t i = 0; i < shadowed.size(); i += 4)
        {
            if (plain[i + 1] < 30) // beyond the light's reach, or the black background
                continue;
            ++groundPixels;
            for (size_t k = 0; k < 3; ++k)
                worst = std::max(worst, std::abs(int32_t(shadowed[i + k]) - int32_t(plain[i + k])));
        }
        EXPECT_GT(groundPixels, shadowed.size() / 4 / 2) << "too little lit ground in the picture";
        EXPECT_LE(worst, 3) << "acne on the lit ground";
    }
}

// The receiving surface's "shadowmap bias" moves its own test, in scene units: under a directional light with a
// fine map (a texel of two thousandths of a unit) a bias of -0.01 puts the lit ground in its own shadow, while
// 0 and 0.01 leave it as lit as without the map.
TEST_F(ShadowContactTest, TheReceiversShadowmapBiasMovesItsOwnTest)
{
    light->dimensions.value = {1, 1, 0, 0};
    useLight(2.0f, 2.5f);
    sphere->hidden.value.x = 1.0f;
    sphere->shadowCast.value.x = 0.0f;
    castShadows(false);
    const std::vector<uint8_t> plain = settled();
    castShadows(true);
    const struct
    {
        float bias;
        bool shadowed;
    } cases[] = {{0.0f, false}, {-0.01f, true}, {0.01f, false}};
    for (const auto& c : cases)
    {
        ground->materialSlots[0].setting("shadowmap bias")->value.x = c.bias;
        const std::vector<uint8_t> frame = settled();
        size_t groundPixels = 0, darkened = 0;
        for (size_t i = 0; i < frame.size(); i += 4)
            if (plain[i + 1] >= 30)
            {
                ++groundPixels;
                darkened += frame[i + 1] < plain[i + 1] / 2;
            }
        ASSERT_GT(groundPixels, frame.size() / 4 / 2);
        if (c.shadowed)
            EXPECT_GT(darkened, groundPixels / 2) << "bias " << c.bias;
        else
            EXPECT_EQ(darkened, 0u) << "bias " << c.bias;
    }
}
