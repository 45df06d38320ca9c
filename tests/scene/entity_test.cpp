/*
 * Tests how entities turn rotation, position, scale and lens settings into world, view and
 * projection matrices, and what the camera, light, object and scene creators fill in. Most matrix
 * checks set fields, run the transformation setup and then compare elements or transformed points
 * with values worked out separately. The scene test reaches the same setup through the scene
 * update. Objects from the create functions are heap allocated and deleted by the test, while
 * plain cameras live on the stack.
 */
#include "core/log.h"
#include "scene/camera.h"
#include "scene/light.h"
#include "scene/object.h"
#include "scene/scene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

namespace
{
// Elements are listed row by row, so element i is row i / 4, column i % 4. A tolerance of 0
// demands equal values.
void expectRowsNear(const Matrix& m, const float (&rows)[16], float tolerance = 1e-5f)
{
    for (int i = 0; i < 16; ++i)
        EXPECT_NEAR(m.m[i], rows[i], tolerance) << "element " << i;
}

// Returns the homogeneous result without dividing by w, so a perspective result would still need
// that division.
vec4 apply(const Matrix& m, vec4 v)
{
    vec4 out;
    vec4MulMat4(&v, &m, &out);
    return out;
}

// Echo to the console must be on, because the capture reads standard output. GoogleTest allows one
// such capture at a time, so the action must not start another.
std::string capturedLog(const std::function<void()>& action)
{
    logSetConsoleEcho(true);
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
} // namespace

// The combined matrix is translation * yaw * pitch * roll * scale, with the rightmost factor
// applied first. Without rotation, the x axis becomes (2, 0, 0) and then (7, -6, 7). Unequal
// scales and several mixed angles make a swapped order show up.
TEST(Entity, WorldAppliesScaleThenEulerRollPitchYawThenTranslation)
{
    const struct
    {
        vec3 rotation;
    } table[] = {{{0, 0, 0}}, {{0, 90, 0}}, {{90, 0, 0}}, {{30, -40, 125}}, {{-170, 10, 45}}};
    for (const auto& row : table)
    {
        SCOPED_TRACE(testing::Message() << row.rotation.x << "," << row.rotation.y << "," << row.rotation.z);
        Entity entity;
        entity.rotation = row.rotation;
        entity.position = {5, -6, 7};
        entity.scale = {2, 3, 4};
        entSetupTransformation(&entity);
        for (vec3 axis : {vec3{1, 0, 0}, vec3{0, 1, 0}, vec3{0, 0, 1}})
        {
            // Independent route: scale, then roll about z, pitch about x, yaw about y, then move.
            vec3 expected = {axis.x * 2, axis.y * 3, axis.z * 4};
            vec3RotateAxisAngle(&expected, {0, 0, 1}, row.rotation.z);
            vec3RotateAxisAngle(&expected, {1, 0, 0}, row.rotation.x);
            vec3RotateAxisAngle(&expected, {0, 1, 0}, row.rotation.y);
            // A w of 1 makes the translation count; with 0 the point would be treated as a
            // direction.
            const vec4 got = apply(entity.world, {axis.x, axis.y, axis.z, 1});
            EXPECT_NEAR(got.x, expected.x + 5, 1e-4f);
            EXPECT_NEAR(got.y, expected.y - 6, 1e-4f);
            EXPECT_NEAR(got.z, expected.z + 7, 1e-4f);
            EXPECT_EQ(got.w, 1.0f);
        }
    }
    Entity yaw;
    yaw.rotation = {0, 90, 0};
    entSetupTransformation(&yaw);
    // Element 8 is the z part of the turned x axis. This pins the sign of the rotation, which the
    // loop above cannot do if both of its routes turn the wrong way.
    EXPECT_NEAR(yaw.world.m[8], -1.0f, 1e-6f); // x axis turns to -z
    Entity identity;
    entSetupTransformation(&identity);
    const float unit[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    expectRowsNear(identity.world, unit, 0.0f);
}

TEST(Entity, PerspectiveAndOrthographicProjections)
{
    Camera perspective;
    perspective.fov = 90;
    perspective.aspect = 2;
    perspective.zNear = 1;
    perspective.zFar = 3;
    entSetupTransformation(&perspective);
    // A field of view of 90 gives a y scale of 1 / tan(45) = 1, and aspect 2 halves it for x. The
    // depth row maps near 1 to (2 - 3) / 1 = -1 and far 3 to (6 - 3) / 3 = 1, so perspective depth
    // runs from -1 to 1, unlike the orthographic case.
    const float expected[16] = {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 2, -3, 0, 0, 1, 0};
    expectRowsNear(perspective.projection, expected);

    // fov 0: the y-flipped unit square whatever the aspect; depth near..far to 0..1.
    for (float aspect : {0.0f, 1.0f, 3.5f})
    {
        Camera flat;
        flat.fov = 0;
        flat.aspect = aspect;
        flat.zNear = 2;
        flat.zFar = 10;
        const std::string log = capturedLog([&] { entSetupTransformation(&flat); });
        EXPECT_EQ(log.find("Camera aspect ratio invalid"), std::string::npos);
        // Depth scale is 1 / (10 - 2) = 0.125 and offset -2 / 8 = -0.25, so 2 maps to 0 and 10 to
        // 1. An x of 0.5 reaches the edge at 1.
        const float ortho[16] = {2, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0.125f, -0.25f, 0, 0, 0, 1};
        expectRowsNear(flat.projection, ortho);
    }

    // A 10 by 10 light covers -5 to 5 on both axes, and y is not flipped here. Depth 0.1 maps to 0
    // and 1000 to 1; the midpoint 500.05 gives 0.5.
    Light* sun = lightCreateDirectional(10, 10, true, 512, 512);
    entSetupTransformation(sun);
    const struct
    {
        vec4 in, out;
    } points[] = {{{5, 5, 0.1f, 1}, {1, 1, 0, 1}},
                  {{-5, -5, 1000, 1}, {-1, -1, 1, 1}},
                  {{0, 2.5f, 500.05f, 1}, {0, 0.5f, 0.5f, 1}}};
    for (const auto& p : points)
    {
        const vec4 got = apply(sun->projection, p.in);
        EXPECT_NEAR(got.x, p.out.x, 1e-5f);
        EXPECT_NEAR(got.y, p.out.y, 1e-5f);
        EXPECT_NEAR(got.z, p.out.z, 1e-5f);
        EXPECT_EQ(got.w, 1.0f);
    }
    delete sun;
}

TEST(Entity, PerspectiveWithoutAspectIsReportedAndStillBuilt)
{
    Camera camera;
    const std::string log = capturedLog([&] { entSetupTransformation(&camera); });
    EXPECT_NE(log.find("Camera aspect ratio invalid"), std::string::npos);
    EXPECT_NE(log.find("entSetupTransformation"), std::string::npos);
    // The x scale divides by the aspect, so an unset aspect spoils this element alone of the two
    // checked; the y scale depends only on the field of view.
    EXPECT_FALSE(std::isfinite(camera.projection.m[0]));
    EXPECT_NEAR(camera.projection.m[5], 1.0f, 1e-6f);
}

TEST(Entity, DefaultsOfCamerasLightsAndObjects)
{
    const Camera camera;
    EXPECT_EQ(camera.kind, EntityKindCamera);
    EXPECT_EQ(camera.fov, 90.0f);
    EXPECT_EQ(camera.zNear, 0.1f);
    EXPECT_EQ(camera.zFar, 10000.0f);
    EXPECT_EQ(camera.cascadeSplitWeight, 0.75f);
    EXPECT_EQ(camera.scale.x * camera.scale.y * camera.scale.z, 1.0f);

    Camera* byDefault = cameraCreateDefault(60);
    EXPECT_EQ(byDefault->fov, 60.0f);
    // The creator shortens the far plane to 1000, while a plainly constructed camera keeps 10000.
    EXPECT_EQ(byDefault->zFar, 1000.0f);
    EXPECT_EQ(byDefault->name, "Camera::Default");
    delete byDefault;

    const Light light;
    EXPECT_EQ(light.kind, EntityKindLight);
    EXPECT_EQ(light.zFar, 10000.0f);
    EXPECT_EQ(light.cullMode, CullMode::Back);
    EXPECT_EQ(light.shadowMapCount, 1);

    Object* empty = objectCreateEmpty();
    EXPECT_EQ(empty->kind, EntityKindObject);
    EXPECT_EQ(empty->geometry, nullptr);
    delete empty;
    // A negative first argument yields null, so callers must check the result before using it.
    EXPECT_EQ(objectCreateWithGeometry(-1, 1, {}), nullptr);
}

TEST(Entity, LightCreators)
{
    Light* spot = lightCreateSpot(45, true, 1024, 512);
    EXPECT_EQ(spot->lightType, LightTypeSpot);
    EXPECT_EQ(spot->fov, 45.0f);
    // Aspect comes from the shadow map size: 1024 / 512 = 2.
    EXPECT_EQ(spot->aspect, 2.0f);
    EXPECT_EQ(spot->zFar, 1000.0f);
    EXPECT_TRUE(spot->active);
    EXPECT_TRUE(spot->castShadows);
    EXPECT_EQ(spot->shadowMapWidth, 1024u);
    EXPECT_EQ(spot->shadowMapHeight, 512u);
    EXPECT_EQ(spot->name, "LightSpot");
    delete spot;

    // A zero height must not give an infinite aspect: it stays 0, which the projection reports.
    Light* flat = lightCreateSpot(45, false, 256, 0);
    EXPECT_EQ(flat->aspect, 0.0f);
    delete flat;

    // Without shadows a point light is a single active light with no faces, and its far plane is
    // the given radius.
    Light* plain = lightCreatePoint(25, false, 256, 256);
    EXPECT_EQ(plain->lightType, LightTypePoint);
    EXPECT_TRUE(plain->active);
    EXPECT_FALSE(plain->castShadows);
    EXPECT_EQ(plain->zFar, 25.0f);
    EXPECT_TRUE(plain->children.empty());
    for (Light* face : plain->faceLights)
        EXPECT_EQ(face, nullptr);
    EXPECT_EQ(plain->name, "LightPoint");
    delete plain;

    Light* cube = lightCreatePoint(25, true, 256, 128);
    // With shadows the point light becomes an inactive parent of six 90 degree spot lights, which
    // also start inactive. The same pointers appear in both the child list and the face array, in
    // the same order.
    EXPECT_FALSE(cube->active);
    ASSERT_EQ(cube->children.size(), 6u);
    // A light looks along its own +z, and a yaw of 90 turns that to +x. The first two faces
    // therefore look along -x and +x, the next two along the y axis, and the last two along -z and
    // +z. The order matters to whoever indexes the faces.
    const vec3 rotations[6] = {{0, -90, 0}, {0, 90, 0}, {90, 0, 180}, {-90, 0, 180}, {180, 0, 180}, {0, 0, 0}};
    for (int i = 0; i < 6; ++i)
    {
        Light* face = cube->faceLights[i];
        ASSERT_EQ(face, cube->children[i]);
        EXPECT_EQ(face->lightType, LightTypeSpot);
        EXPECT_FALSE(face->active);
        EXPECT_TRUE(face->castShadows);
        EXPECT_EQ(face->fov, 90.0f);
        EXPECT_EQ(face->aspect, 2.0f);
        EXPECT_EQ(face->rotation.x, rotations[i].x);
        EXPECT_EQ(face->rotation.y, rotations[i].y);
        EXPECT_EQ(face->rotation.z, rotations[i].z);
        // Faces are released one by one, separately from the parent.
        delete face;
    }
    delete cube;

    Light* sun = lightCreateDirectional(20, 30, false, 128, 128);
    EXPECT_EQ(sun->lightType, LightTypeDirectional);
    // A field of view of 0 selects the orthographic projection, which then takes its extent from
    // the width and height.
    EXPECT_EQ(sun->fov, 0.0f);
    EXPECT_EQ(sun->orthoWidth, 20.0f);
    EXPECT_EQ(sun->orthoHeight, 30.0f);
    EXPECT_TRUE(sun->active);
    EXPECT_EQ(sun->name, "Lightdirectional");
    delete sun;
}

TEST(Scene, UpdateGivesEveryCameraAndLightItsProjectionAndView)
{
    Scene* scene = sceneCreate();
    Camera first, second;
    sceneAddCamera(scene, &first);
    sceneAddCamera(scene, &second);
    // Adding a camera also makes it the current one, so the last one added wins.
    EXPECT_EQ(scene->currentCamera, &second);
    ASSERT_EQ(scene->cameras.size(), 2u);

    second.aspect = 1.5f;
    second.rotation = {20, -35, 10};
    second.position = {3, 4, -5};
    // The first camera has no aspect set; a field of view of 0 makes its projection independent of
    // it.
    first.fov = 0;
    Light* spot = lightCreateSpot(60, true, 64, 64);
    spot->rotation = {-60, 15, 0};
    spot->position = {0, 10, 0};
    scene->lights.push_back(spot);
    sceneUpdateEntities(scene);

    // The y scale uses half the angle: 1 / tan(30) is about 1.732. The 1 in element 14 copies view
    // depth into w, which marks a perspective matrix.
    EXPECT_NEAR(spot->projection.m[5], 1.0f / tanf(30.0f * kDegToRad), 1e-5f);
    EXPECT_EQ(spot->projection.m[14], 1.0f);
    // World times view must give the identity, so the view is the inverse of the world matrix. The
    // light passes through the same check as a camera.
    for (Camera* camera : {static_cast<Camera*>(&second), static_cast<Camera*>(spot)})
    {
        Matrix product;
        mat4Mul(&camera->world, &product, &camera->view);
        for (int i = 0; i < 16; ++i)
            EXPECT_NEAR(product.m[i], (i % 5 == 0) ? 1.0f : 0.0f, 1e-5f) << "element " << i;
    }
    delete spot;
    delete scene;
}

TEST(Scene, CameraCopyTakesEveryField)
{
    Camera source;
    source.name = "shot";
    source.position = {1, 2, 3};
    source.fov = 33;
    source.aspect = 1.25f;
    source.cascadeSplitWeight = 0.5f;
    // An arbitrary non-null marker that is only compared here, never dereferenced.
    source.owner = reinterpret_cast<EngineComponent*>(0x10);
    // Matrices are built before copying, so the comparison below sees computed values instead of
    // defaults.
    entSetupTransformation(&source);
    Camera copy;
    EXPECT_EQ(cameraCopy(&copy, &source), &copy);
    const Camera constructed(source);
    // The copy function and the copy constructor must agree, so both results go through the same
    // checks.
    for (const Camera* c : {static_cast<const Camera*>(&copy), &constructed})
    {
        EXPECT_EQ(c->name, "shot");
        EXPECT_EQ(c->position.z, 3.0f);
        EXPECT_EQ(c->fov, 33.0f);
        EXPECT_EQ(c->cascadeSplitWeight, 0.5f);
        EXPECT_EQ(c->owner, source.owner);
        EXPECT_EQ(memcmp(&c->projection, &source.projection, sizeof(Matrix)), 0);
        EXPECT_EQ(memcmp(&c->world, &source.world, sizeof(Matrix)), 0);
    }
}
