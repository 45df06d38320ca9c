#include "fx/raytrace/raytracer.h"
#include "log_capture.h"
#include "raytrace_layer.h"
#include "renderer/raytrace_targets.h"
#include "scene_drawing_fixture.h"

#include <cmath>
#include <set>

namespace
{
// A finite mirror floor under a red cube, seen by the drawing fixture's camera and light, with a ray tracer.
class RaytracerPassesTest : public SceneDrawingTest
{
  protected:
    RaytracerPassesTest() { layerSize = kRaytraceLayer; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        floor = ground;
        cube = sphere;
        cube->type.value.x = 1.0f;
        cube->radius1.value.x = 0.5f;
        cube->position.value = {0.0f, 1.2f, 0.0f, 0.0f};
        cube->reflect.value.x = 1.0f;
        cube->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        cube->PostConfigure();
        floor->type.value.x = 6.0f; // a plane in x and z: the infinite ground never reaches the partition
        floor->radius1.value.x = 3.0f;
        floor->position.value = {0.0f, 0.0f, 0.0f, 0.0f};
        floor->reflect.value.x = 1.0f;
        MeshMaterialParams& mirror = floor->materialSlots[0];
        mirror.diffuse.value = {1, 1, 1, 1};
        mirror.metalness.value.x = 1.0f;
        mirror.roughness.value.x = 0.0f;
        floor->PostConfigure();
        // The light comes from the camera's side, so that the face the mirror shows is lit.
        light->position.value = {-4.0f, 6.0f, -6.0f, 0.0f};
        light->intensity.value.x = 1500.0f;
        light->PostConfigure();
        raytracer = static_cast<raytracerfx*>(create("Raytracer", "rt"));
        raytracer->PostConfigure();
        player->PostConfigure();
    }

    // Mip 0 of a texture as 8-bit RGBA, bottom row first.
    std::vector<uint8_t> read(const TextureHandle* texture)
    {
        std::vector<uint8_t> pixels(size_t(texture->width) * texture->height * 4);
        EXPECT_TRUE(txtReadPixels(texture, pixels.data()));
        return pixels;
    }

    const TextureHandle* raytraceTarget() const
    {
        return currentDeferredState->raytrace[currentDeferredState->side]->attachments[2].texture;
    }

    raytracerfx* raytracer = nullptr;
    primitivefx* cube = nullptr;
    primitivefx* floor = nullptr;
    // The cube's centre mirrored in the floor, and a point of the sky beside it.
    const vec3 mirrored = {0.0f, -1.2f, 0.0f};
    const vec3 sky = {0.0f, 6.0f, 6.0f};
};
} // namespace

// The single-pass tracer: the floor's pixels at the cube's mirror image get its red through the temporal
// resolve, pixels without a traced material stay zero; with "enabled" off nothing is traced.
TEST_F(RaytracerPassesTest, MirrorFloorShowsTheCubeInTheResolvedTarget)
{
    render();
    render();
    std::vector<uint8_t> traced = read(raytraceTarget());
    const vec3 image = colour(traced, mirrored);
    EXPECT_GT(image.x, 30.0f) << "the cube's mirror image is missing";
    EXPECT_GT(image.x, image.y + 25.0f) << "the mirror image is not red";
    EXPECT_EQ(brightness(traced, sky), 0.0f) << "pixels outside the stencil were written";
    EXPECT_EQ(gpuValidationErrors(), 0);

    raytracer->enabled.value.x = 0.0f;
    render();
    traced = read(raytraceTarget());
    EXPECT_EQ(brightness(traced, mirrored), 0.0f);
}

// The split path: the reflection hits are shaded into the shared image; the single-pass result stays cleared.
TEST_F(RaytracerPassesTest, SplitPathShadesTheReflectionHits)
{
    raytracer->useLegacyCodepath.value.x = 0.0f;
    render();
    render();
    const vec3 shaded = colour(read(raytraceTargets()->shadedReflection), mirrored);
    EXPECT_GT(shaded.x, 30.0f) << "the cube's mirror image is missing";
    EXPECT_GT(shaded.x, shaded.y + 25.0f) << "the mirror image is not red";
    EXPECT_EQ(brightness(read(raytraceTarget()), mirrored), 0.0f);
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// A transparent quad between the camera and the cube's lit top: its pixels carry what is behind it.
TEST_F(RaytracerPassesTest, TransparentQuadShowsWhatIsBehindIt)
{
    // On the line from the camera to the middle of the cube's top face.
    const vec3 seen = {0.0f, 2.69f, -2.1f};
    primitivefx* quad = static_cast<primitivefx*>(create("Primitive", "quad"));
    quad->type.value.x = 5.0f; // double-sided plane in x and y
    quad->radius1.value.x = 1.0f;
    quad->position.value = {seen.x, seen.y, seen.z, 0.0f};
    quad->materialSlots[0].diffuse.value = {0, 0, 1, 1};
    quad->materialSlots[0].transparency.value.x = 0.6f;
    quad->PostConfigure();
    player->FindInput("fx")->connections.push_back(output(quad, "obj")->id);
    group->childInput->connections.push_back(quad->entityOutput->id);
    player->PostConfigure();
    render();
    render();
    const vec3 through = colour(read(raytraceTarget()), seen);
    EXPECT_GT(through.x, 30.0f) << "the cube behind the quad is not seen through it";
    EXPECT_GT(through.x, through.z + 25.0f);
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// A clear glass sphere over the lit floor. The partition holds a coarser copy of it ("simplified for reflections"),
// whose near side lies inside the drawn surface except at the copy's corners: a ray sent into the glass must pass
// it, or two bounces end on the far side and the floor seen through shows only as spots at those corners.
TEST_F(RaytracerPassesTest, GlassShowsTheSameThroughItsSimplifiedCopy)
{
    cube->type.value.x = 9.0f; // icosphere
    cube->subdivisions1.value.x = 4.0f;
    cube->materialSlots[0].transparency.value.x = 1.0f;
    cube->PostConfigure();
    floor->radius1.value.x = 6.0f; // reaches past the glass's top in the camera's view
    floor->materialSlots[0].metalness.value.x = 0.0f;
    floor->PostConfigure();
    // From behind the glass, so that its shadow falls in front of it, outside what it shows.
    light->position.value = {0.0f, 8.0f, 6.0f, 0.0f};
    light->intensity.value.x = 40.0f;
    light->PostConfigure();
    raytracer->maxBounces.value.x = 2.0f;
    const vec3 offsets[] = {
        {-0.25f, 0.25f, 0.0f}, {0.25f, 0.25f, 0.0f}, {0.0f, 0.0f, 0.0f}, {-0.25f, -0.25f, 0.0f}, {0.25f, -0.25f, 0.0f}};
    auto seenThrough = [&](bool simplified)
    {
        cube->simplifiedForReflections.value.x = simplified ? 1.0f : 0.0f;
        for (int frame = 0; frame < 3; ++frame)
            render();
        const std::vector<uint8_t> traced = read(raytraceTarget());
        std::vector<vec3> colours;
        for (const vec3& o : offsets)
            colours.push_back(colour(traced, {o.x, 1.2f + o.y, o.z}));
        return colours;
    };
    const std::vector<vec3> exact = seenThrough(false);
    const std::vector<vec3> coarse = seenThrough(true);
    for (size_t i = 0; i < exact.size(); ++i)
    {
        EXPECT_GT(std::max({exact[i].x, exact[i].y, exact[i].z}), 20.0f) << "point " << i << ": no floor seen";
        EXPECT_NEAR(coarse[i].x, exact[i].x, 8.0f) << "point " << i;
        EXPECT_NEAR(coarse[i].y, exact[i].y, 8.0f) << "point " << i;
        EXPECT_NEAR(coarse[i].z, exact[i].z, 8.0f) << "point " << i;
    }
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// A mirror ring that sees itself across its hole. The partition holds a coarser copy of it, whose faces lie above the
// drawn surface where the ring is hollow (its inside): a reflected ray starting there meets the copy from behind and
// must pass it, or the inside shows dark marks, one in the middle of each coarse face.
TEST_F(RaytracerPassesTest, ARingReflectsItselfTheSameThroughItsSimplifiedCopy)
{
    cube->type.value.x = 0.0f; // torus
    cube->radius1.value.x = 1.6f;
    cube->radius2.value.x = 0.6f;
    cube->position.value = {0.0f, 1.0f, 0.0f, 0.0f};
    cube->subdivisions1.value.x = 48.0f;
    cube->subdivisions2.value.x = 24.0f;
    cube->rotation.value = {0.0f, 0.0f, 0.0f, 0.0f}; // lying flat: the camera sees the inside of its far side
    MeshMaterialParams& metal = cube->materialSlots[0];
    metal.diffuse.value = {0.5f, 0.5f, 0.5f, 1.0f};
    metal.metalness.value.x = 1.0f;
    metal.roughness.value.x = 0.0f;
    cube->PostConfigure();
    // A white sky for what the ring reflects.
    txtClearColorNow(raytracer->fallbackEnvMap, VkClearColorValue{{1.0f, 1.0f, 1.0f, 1.0f}});
    player->envmapIntensity.value.x = 1.0f;
    raytracer->maxBounces.value.x = 6.0f;
    auto traced = [&](bool simplified)
    {
        cube->simplifiedForReflections.value.x = simplified ? 1.0f : 0.0f;
        for (int frame = 0; frame < 3; ++frame)
            render();
        return read(raytraceTarget());
    };
    const std::vector<uint8_t> exact = traced(false);
    const std::vector<uint8_t> coarse = traced(true);
    // The pixels of the inside of the ring's far side, which the camera looks at, and those of them the coarse
    // copy leaves clearly darker.
    std::set<std::pair<int32_t, int32_t>> inside;
    const float hole = 1.0f, tube = 0.6f, pi = 3.14159265f;
    for (int32_t around = -70; around <= 70; around += 2)
        for (int32_t across = -60; across <= 60; across += 10)
        {
            const float a = float(around) * pi / 180.0f, b = float(across) * pi / 180.0f;
            const float distance = hole + tube * (1.0f - std::cos(b));
            inside.insert(pixelOf({distance * std::sin(a), 1.0f + tube * std::sin(b), distance * std::cos(a)}));
        }
    size_t seen = 0, darker = 0;
    for (const auto& [x, y] : inside)
    {
        const size_t i = (size_t(y) * size_t(kRaytraceLayer.width) + size_t(x)) * 4;
        const int32_t lit = std::max({exact[i], exact[i + 1], exact[i + 2]});
        if (lit == 0)
            continue;
        ++seen;
        if (std::max({coarse[i], coarse[i + 1], coarse[i + 2]}) < lit - 24)
            ++darker;
    }
    EXPECT_GT(seen, 60u) << "the inside of the ring is not traced";
    EXPECT_LE(darker, seen / 20) << darker << " of the " << seen << " pixels inside the ring are darker";
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// Where nothing is traced (no ray tracer, or one switched off) a transparent surface keeps the colour it was lit
// with, as an opaque one does.
TEST_F(RaytracerPassesTest, GlassKeepsItsLitColourWhereNothingIsTraced)
{
    cube->type.value.x = 9.0f; // an icosphere, seen from the front as the fixture's sphere is
    cube->subdivisions1.value.x = 3.0f;
    cube->PostConfigure();
    struct Case
    {
        const char* what;
        bool removed;
    };
    for (const Case& c : {Case{"ray tracer switched off", false}, Case{"no ray tracer", true}})
    {
        raytracer->enabled.value.x = 0.0f;
        if (c.removed)
        {
            currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), raytracer));
            delete raytracer;
            raytracer = nullptr;
            player->PostConfigure(); // as a deletion in the editor does
        }
        cube->materialSlots[0].transparency.value.x = 0.0f;
        render();
        const vec3 opaque = colour(render(), front);
        cube->materialSlots[0].transparency.value.x = 0.8f;
        render();
        const vec3 glass = colour(render(), front);
        EXPECT_GT(opaque.x, 40.0f) << c.what;
        EXPECT_NEAR(glass.x, opaque.x, 3.0f) << c.what;
        EXPECT_NEAR(glass.y, opaque.y, 3.0f) << c.what;
    }
}

// A name that no environment map answers to is reported once, not every frame; a new such name once again.
TEST_F(RaytracerPassesTest, AnUnresolvedEnvironmentMapNameIsReportedOnce)
{
    auto reports = [](const std::string& log, const std::string& name)
    {
        const std::string line = "environment map <" + name + "> not found";
        size_t count = 0;
        for (size_t at = log.find(line); at != std::string::npos; at = log.find(line, at + 1))
            count++;
        return count;
    };
    std::string log = capturedLog(
        [&]
        {
            for (int frame = 0; frame < 3; ++frame)
                render();
        });
    EXPECT_EQ(reports(log, "env_texture::default"), 1u) << log;
    raytracer->envmap.string_value = "no such sky";
    log = capturedLog(
        [&]
        {
            for (int frame = 0; frame < 3; ++frame)
                render();
        });
    EXPECT_EQ(reports(log, "no such sky"), 1u) << log;
    EXPECT_EQ(reports(log, "env_texture::default"), 0u) << log;
}
