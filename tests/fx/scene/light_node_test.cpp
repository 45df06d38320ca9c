/*
 * Creates "Light" nodes through the scene fixture, changes their settings and reads back the Light
 * object they hold. A setting is either written straight into its cvar or changed with edit(),
 * after which the tests expect the light to match. Some edits update that object in place and
 * others replace it, so node->light is read again after an edit. The later tests check what
 * depends on the node: the player's light list, the published resource, and the matrix built from
 * position, area size and target.
 */
#include "scene_fixture.h"

TEST_F(SceneTest, NewLightNodeMakesTheExpectedSpotLight)
{
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    node->PostConfigure();
    Light* light = node->light;
    EXPECT_EQ(light->lightType, LightTypeSpot);
    EXPECT_EQ(light->shadowMapWidth, 2048u);
    EXPECT_EQ(light->shadowMapHeight, 2048u);
    EXPECT_EQ(light->cullMode, CullMode::Back);
    EXPECT_EQ(light->zFar, 200.0f);
    // 0.1 has no exact binary form, so this value is compared within a few rounding steps; 200, 90
    // and 100 are exact floats.
    EXPECT_FLOAT_EQ(light->zNear, 0.1f);
    EXPECT_EQ(light->fov, 90.0f);
    EXPECT_EQ(light->intensity, 100.0f);
    EXPECT_FALSE(light->castShadows);
    EXPECT_EQ(light->lightOwner, node);
    Resource* value = output(node, "light")->value;
    EXPECT_EQ(value->type, PinTypeLight);
    // The record's name is the node's name, a slash and the output's name: "lamp" and "light" give
    // "lamp/light".
    EXPECT_EQ(value->name, "lamp/light");
    EXPECT_EQ(static_cast<LightResource*>(value)->light, light);
    Cvar *position, *rotation, *scale;
    EXPECT_TRUE(node->GetTransformVariables(&position, &rotation, &scale));
    // A spot light has no size to edit, so the scale pointer comes back null and a caller must
    // test it. With "area" on it points to the dimensions instead.
    EXPECT_EQ(scale, nullptr);
}

// A node drawn before anything configures it (one just added in the editor) already holds the light its settings
// make, whose projection needs no error line.
TEST_F(SceneTest, AFreshLightNodeHoldsTheLightItsSettingsMake)
{
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    Light* light = node->light;
    ASSERT_NE(light, nullptr);
    EXPECT_EQ(light->lightType, LightTypeSpot);
    EXPECT_EQ(light->shadowMapWidth, 2048u);
    EXPECT_EQ(light->shadowMapHeight, 2048u);
    EXPECT_EQ(light->aspect, 1.0f);
    EXPECT_EQ(light->intensity, 100.0f);
    entSetupTransformation(light);
    EXPECT_EQ(logCount("aspect ratio invalid"), 0u) << log();
    EXPECT_GT(light->projection.m[0], 0.0f);
}

TEST_F(SceneTest, LightTypesAndTheirVariants)
{
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    // These three values are written without any notice. The edit of "type" below is what brings
    // them into the light.
    node->dimensions.value = {30, 40, 0, 0};
    node->rangeNear.value.x = 0.5f;
    node->range.value.x = 300.0f;
    edit(node, "type", {2, 0, 0, 0});
    EXPECT_EQ(node->light->lightType, LightTypeDirectional);
    // A directional light is orthographic: it has no field of view and takes its width and height
    // from dimensions x and y, here 30 and 40.
    EXPECT_EQ(node->light->fov, 0.0f);
    EXPECT_EQ(node->light->orthoWidth, 30.0f);
    EXPECT_EQ(node->light->orthoHeight, 40.0f);

    // Set before the type edit, so the point light is made with shadows already on. Its face
    // lights must then all exist and carry the node's near and far range.
    node->shadowcasting.value.x = 1.0f;
    edit(node, "type", {0, 0, 0, 0});
    Light* point = node->light;
    EXPECT_EQ(point->lightType, LightTypePoint);
    for (Light* face : point->faceLights)
    {
        ASSERT_NE(face, nullptr);
        EXPECT_EQ(face->zNear, 0.5f);
        EXPECT_EQ(face->zFar, 300.0f);
    }
    const std::pair<float, CullMode> culling[] = {{0, CullMode::None}, {1, CullMode::Front}, {2, CullMode::Back}};
    for (auto [value, code] : culling)
    {
        edit(node, "culling", {value, 0, 0, 0});
        EXPECT_EQ(node->light->cullMode, code) << value;
    }
    // The setting is not a size in texels: the value 9 gives a map 8192 wide.
    edit(node, "shadowmap resolution", {9, 0, 0, 0});
    EXPECT_EQ(node->light->shadowMapWidth, 8192u);
}

TEST_F(SceneTest, OnlyCreationCvarsMakeANewLightAndThePlayerFollows)
{
    sceneplayerfx* s = player();
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    node->PostConfigure();
    linkOutput(output(node, "light"), s, "fx");
    s->PostConfigure();

    // Kept only to compare addresses. It is not dereferenced after the edits, since the light it
    // points to may have been replaced.
    Light* before = node->light;
    edit(node, "intensity", {5, 0, 0, 0});
    EXPECT_EQ(node->light, before);
    EXPECT_EQ(node->light->intensity, 5.0f);

    // A keyframed switch reports every value; only a flip across 0.5 makes a new light.
    edit(node, "shadowcasting", {0.2f, 0, 0, 0});
    EXPECT_EQ(node->light, before);
    edit(node, "shadowcasting", {0.9f, 0, 0, 0});
    Light* shadowed = node->light;
    EXPECT_NE(shadowed, before);
    EXPECT_TRUE(shadowed->castShadows);
    edit(node, "shadowcasting", {0.7f, 0, 0, 0});
    EXPECT_EQ(node->light, shadowed);
    // The whole list is compared, so the test fails both when the old light stays beside the new
    // one and when the new one is missing.
    EXPECT_EQ(s->scene->lights, (std::vector<Light*>{shadowed})) << "the player kept a replaced light";
    EXPECT_EQ(static_cast<LightResource*>(output(node, "light")->value)->light, shadowed);
}

TEST_F(SceneTest, AreaLightsScaleTheirTransform)
{
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    node->PostConfigure();
    node->position.value = {1, 2, 3, 0};
    Matrix m = node->BuildTransform();
    EXPECT_EQ(m.m[0], 1.0f);
    EXPECT_EQ(m.m[3], 1.0f);
    edit(node, "area", {1, 0, 0, 0});
    m = node->BuildTransform();
    // Matrices are stored by rows: m[0] and m[5] are the x and y scale, while m[3], m[7] and m[11]
    // hold the position. No dimensions were set here, so 200 comes from what a new node starts
    // with.
    EXPECT_EQ(m.m[0], 200.0f);
    EXPECT_EQ(m.m[5], 200.0f);
    EXPECT_EQ(m.m[11], 3.0f);
    Cvar *position, *rotation, *scale;
    node->GetTransformVariables(&position, &rotation, &scale);
    EXPECT_EQ(scale, &node->dimensions);
}

TEST_F(SceneTest, AnAimedLightShinesAtItsTarget)
{
    auto* lamp = static_cast<lightcomponent*>(create("Light", "lamp"));
    auto* group = create("SceneGroup", "group");
    lamp->position.value = {0, 10, 0, 0};
    lamp->PostConfigure();
    lamp->FindInput("target obj")->connections.push_back(group->entityOutput->id);

    RenderList list;
    // The lamp goes first, which makes items[0] below its entry. The group must be in the list
    // too, because its matrix is the target.
    for (EngineComponent* component : {static_cast<EngineComponent*>(lamp), group})
        component->Process(&list, Timestep{});
    // Runs after both nodes are in the list, since aiming needs the lamp's and the target's places
    // together.
    updateSceneHierarchy(list);
    // The light's +z (the direction it shines in) points from (0, 10, 0) down to the group at the origin.
    const Matrix& m = list.items[0].matrix;
    // Elements 2, 6 and 10 are the z axis: (0, 0, 0) minus (0, 10, 0), normalised, is (0, -1, 0).
    // The turn about that axis is left unchecked.
    EXPECT_NEAR(m.m[2], 0.0f, 1e-5f);
    EXPECT_NEAR(m.m[6], -1.0f, 1e-5f);
    EXPECT_NEAR(m.m[10], 0.0f, 1e-5f);
    EXPECT_NEAR(m.m[7], 10.0f, 1e-5f) << "the look-at keeps the light's position";
}
