/*
 * Renders a shadow map capture node inside the drawing fixture's scene and reads its mask back
 * from the GPU. Each test tags the ground, adds captures through the helper, calls render() and
 * then counts the covered texels. The first test compares that count with the sphere's computed
 * silhouette, the second checks that two nodes stay independent while one of them is resized.
 */
#include "fx/scene/shadowmap_capture.h"
#include "scene/scene.h"
#include "scene_drawing_fixture.h"

namespace
{
// A capture in front of the sphere, looking at it; the ground is left out of its view by a tag.
class ShadowmapCaptureTest : public SceneDrawingTest
{
  protected:
    // The node's values are set before its PostConfigure. It is then wired twice, its light into
    // the player's "fx" input and its entity into the group, and the player is configured again to
    // take up the new connections. The exclusion only takes effect on objects that carry the
    // "ground" tag, which each test assigns itself.
    shadowmapcapturefx* capture(const char* name, vec3 at, int32_t resolution)
    {
        auto* node = static_cast<shadowmapcapturefx*>(create("ShadowmapCapture", name));
        node->resolution.value.x = float(resolution);
        node->position.value = {at.x, at.y, at.z, 0};
        node->fov.value.x = 30.0f;
        node->farPlane.value.x = 50.0f;
        node->excludedTags.string_value = "ground";
        node->PostConfigure();
        player->FindInput("fx")->connections.push_back(output(node, "light")->id);
        group->childInput->connections.push_back(node->entityOutput->id);
        player->PostConfigure();
        return node;
    }

    static std::vector<uint8_t> mask(const shadowmapcapturefx* node)
    {
        const TextureHandle* image = node->maskResource->texture;
        // Read back as RGBA8: the mask is the red channel.
        std::vector<uint8_t> rgba(size_t(image->width) * size_t(image->height) * 4);
        EXPECT_TRUE(txtReadPixels(image, rgba.data()));
        std::vector<uint8_t> texels(rgba.size() / 4);
        for (size_t i = 0; i < texels.size(); ++i)
            texels[i] = rgba[i * 4];
        return texels;
    }

    static size_t covered(const std::vector<uint8_t>& texels)
    {
        return size_t(std::count_if(texels.begin(), texels.end(), [](uint8_t v) { return v > 127; }));
    }
};
} // namespace

TEST_F(ShadowmapCaptureTest, TheMaskIsTheSilhouetteSeenFromTheCapture)
{
    ground->tags = {"ground"};
    shadowmapcapturefx* node = capture("capture", {centre.x, centre.y, centre.z - 5.0f}, 64);
    EXPECT_EQ(covered(mask(node)), 0u) << "a new mask starts empty";
    EXPECT_EQ(node->light->intensity, 0.0f);
    EXPECT_TRUE(node->light->castShadows);

    render();
    const std::vector<uint8_t> texels = mask(node);
    // The sphere at distance 5 through a 30 degree cone: a disc whose radius follows from its angular size.
    const double radius = double(sphere->object->boundsMax.x);
    // The outline of a sphere is seen at the half angle asin(r / 5), slightly wider than r / 5
    // suggests. Dividing its tangent by that of the 15 degree half field of view gives a share of
    // the half image, 32 texels. A radius of 1 would give about 24.4 texels and an area near 1867.
    const double discRadius = std::tan(std::asin(radius / 5.0)) / std::tan(15.0 * M_PI / 180.0) * 32.0;
    const double disc = M_PI * discRadius * discRadius;
    const double area = double(covered(texels));
    // The 15 percent margin allows for texels cut by the outline.
    EXPECT_GT(area, 0.85 * disc);
    EXPECT_LT(area, 1.15 * disc);
    EXPECT_GT(texels[32 * 64 + 32], 127) << "the centre of the view is not covered";
    for (size_t corner : {0u, 63u, 63u * 64u, 64u * 64u - 1u})
        EXPECT_LT(texels[corner], 128) << corner;
    EXPECT_NE(node->depthResource->texture, nullptr) << "\"smap\" does not show the frame's shadow map";
}

TEST_F(ShadowmapCaptureTest, TwoCapturesKeepTheirOwnMasksAndSizesAreClamped)
{
    ground->tags = {"ground"};
    shadowmapcapturefx* facing = capture("facing", {centre.x, centre.y, centre.z - 5.0f}, 30);
    // At distance 5 the view reaches only about 1.34 units to each side, so a capture shifted by
    // 20 cannot see the sphere.
    shadowmapcapturefx* away = capture("away", {centre.x + 20.0f, centre.y, centre.z - 5.0f}, 30);
    EXPECT_NE(facing->maskResource, away->maskResource);
    EXPECT_EQ(get_by_name("shadowmapcapturefx/Texture/Mask"), facing->maskResource) << "the first keeps the name";
    render();
    // 30 is not a multiple of the 8 x 8 groups: the last row and column are converted too.
    const std::vector<uint8_t> seen = mask(facing);
    EXPECT_GT(covered(seen), 20u);
    EXPECT_EQ(covered(mask(away)), 0u);

    struct Case
    {
        float resolution;
        int32_t size;
    };
    // Sizes are truncated to whole texels and held between 4 and 8192.
    for (const Case& k : {Case{3, 4}, Case{10000, 8192}, Case{48.9f, 48}})
    {
        // A resize replaces the image but keeps the resource, which must then point to the new
        // texture.
        TextureHandle* before = away->maskImage;
        away->resolution.value.x = k.resolution;
        away->VariableResourceModified(&away->resolution);
        EXPECT_NE(away->maskImage, before);
        EXPECT_EQ(away->maskResource->texture, away->maskImage);
        EXPECT_EQ(away->maskImage->width, k.size) << k.resolution;
        EXPECT_EQ(int32_t(away->light->shadowMapWidth), k.size) << k.resolution;
    }
    EXPECT_EQ(player->scene->lights.back(), away->light) << "the player was told of the new light";
    render();
    EXPECT_EQ(mask(facing), seen);
}
