/*
 * Checks the scene player through its lists rather than its pixels: which cameras and lights its
 * links resolve to, and which steps it makes of a frame's items, in what order. Tests create
 * nodes, link their output pins to the player's inputs and call PostConfigure, which turns the
 * links into the scene's cameras and lights. Process then puts items on a RenderList, and
 * CollectRenderSteps or buildStepList turns that list into the steps to compare. Two tests put the
 * address of a local into a global and clear it again before they end.
 */
#include "core/clock.h"
#include "graph/component_status.h"
#include "renderer/deferred_state.h"
#include "scene_fixture.h"

#include <algorithm>
#include <set>

namespace
{
// Keeps each reported status as one string, the severity number followed by the message. It has to
// be taken out of StatusListeners before it is destroyed, as that list holds a bare pointer to it.
struct StatusLog : ComponentStatusListener
{
    void onComponentStatus(EngineComponent*, int32_t severity, const std::string& message) override
    {
        messages.push_back(std::to_string(severity) + " " + message);
    }
    std::vector<std::string> messages;
};

std::vector<std::string> passNames(const std::vector<RenderStep>& steps)
{
    std::vector<std::string> names;
    for (const RenderStep& step : steps)
        names.push_back(passName(step.pass));
    return names;
}
} // namespace

TEST_F(SceneTest, NewScenePlayerDefaults)
{
    sceneplayerfx* s = player();
    ASSERT_NE(s, nullptr);
    EXPECT_FALSE(s->IsOnDemand());
    EXPECT_EQ(currentScenePlayer, s);
    // Creating the player has to leave the tree's current node at the root, or cvars registered
    // later would land under the player.
    EXPECT_EQ(CvarTreeCurrent, CvarTreeRoot);
    ASSERT_EQ(s->scene->cameras.size(), 1u);
    EXPECT_EQ(s->cameraIdx.max, 1.0f);
    EXPECT_EQ(currentProject->cameraController, s->controller.get());
    EXPECT_EQ(s->controller->source, s->defaultCamera);
    // The child branches hold their cvars and resolve to the player.
    for (const char* branch : {"Volumetric Fog", "Background", "TAA", "Transparencies"})
    {
        CvarTreeNode* node = CvarTreeFindBranch(branch, CvarRegisterMode::Node, s->GetCvarBranch());
        ASSERT_NE(node, nullptr) << branch;
        EXPECT_EQ(findCvarNodeOwner(node), s) << branch;
    }

    s->PostConfigure();
    // The range ends at the last index of the camera list, 1 - 1 = 0 here. Until PostConfigure has
    // counted the cameras it keeps its initial 1.
    EXPECT_EQ(s->cameraIdx.max, 0.0f);
    RenderList list;
    s->Process(&list, {});
    EXPECT_EQ(s->debugString.string_value, "Camera:Camera::Default");
    // Process makes the rig's camera current and the chosen camera is the rig's source. After
    // SelectCamera alone, the current camera is the chosen one itself.
    EXPECT_EQ(s->scene->currentCamera, s->controller->camera);
    ASSERT_EQ(list.items.size(), 1u);
    EXPECT_EQ(list.items[0].owner, s);
}

TEST_F(SceneTest, OutputRecordsAreRegisteredOnceAndNeverShownAsTheLayer)
{
    sceneplayerfx* first = player("first");
    sceneplayerfx* second = player("second");
    // The names stay with the player that registered first. The second player's record is its own
    // and is reached through its output pin.
    EXPECT_EQ(get_by_name("Scene Output Color"), first->outputColor);
    EXPECT_EQ(get_by_name("Scene Output Color Depth"), first->outputImage);
    EXPECT_NE(second->outputColor, first->outputColor);
    EXPECT_EQ(output(second, "txt color")->value, second->outputColor);
    EXPECT_TRUE(first->outputImage->isLayer);
    EXPECT_TRUE(second->outputImage->isLayer);
    // The second player was created last, so pop_back takes it off the list; deleted while still
    // listed, it would leave a dangling pointer there.
    currentComponents->pop_back();
    delete second;
    // The second player's rig was the one installed. Destroying it clears the pointer instead of
    // falling back to the first player's rig, though that player still lives.
    EXPECT_EQ(currentProject->cameraController, nullptr) << "the destroyed player's rig was still installed";
}

TEST_F(SceneTest, LinkedCamerasMakeTheListAndCameraIdxSelects)
{
    sceneplayerfx* s = player();
    EngineComponent* first = create("Camera", "first");
    EngineComponent* second = create("Camera", "second");
    linkOutput(output(first, "cmr"), s, "cmr");
    linkOutput(output(second, "cmr"), s, "cmr");
    s->PostConfigure();
    Camera* a = static_cast<camerafx*>(first)->camera;
    Camera* b = static_cast<camerafx*>(second)->camera;
    ASSERT_EQ(s->scene->cameras, (std::vector<Camera*>{s->defaultCamera, a, b}));
    EXPECT_EQ(s->scene->currentCamera, b);
    EXPECT_EQ(s->cameraIdx.max, 2.0f);

    s->fov.value.x = 33.0f;
    s->nearPlane.value.x = 0.5f;
    s->farPlane.value.x = 77.0f;
    // The index is cut to a whole number and held within 0 to 2: 2.7 and 9 give 2, -1 and 0.99
    // give 0. The default camera comes first in the list, so 1 is the first linked camera.
    const std::pair<float, Camera*> cases[] = {
        {2.7f, b}, {-1.0f, s->defaultCamera}, {9.0f, b}, {1.0f, a}, {0.99f, s->defaultCamera}};
    for (auto [index, expected] : cases)
    {
        // Reset in every round, so a selection that wrote the player's 33 into this camera shows
        // up in the round that did it.
        a->fov = 20.0f;
        s->cameraIdx.value.x = index;
        s->SelectCamera();
        EXPECT_EQ(s->scene->currentCamera, expected) << index;
        EXPECT_EQ(a->fov, 20.0f) << "a linked camera took the player's fov";
    }
    EXPECT_EQ(s->defaultCamera->fov, 33.0f);
    EXPECT_EQ(s->defaultCamera->zNear, 0.5f);
    EXPECT_EQ(s->defaultCamera->zFar, 77.0f);
}

TEST_F(SceneTest, LinkedValuesOfOtherTypesAddNothing)
{
    StatusLog status;
    StatusListeners.push_back(&status);
    sceneplayerfx* s = player();
    EngineComponent* light = create("Light", "lamp");
    EngineComponent* pivot = create("Null", "pivot");
    light->PostConfigure();
    linkOutput(output(light, "light"), s, "fx");
    linkOutput(pivot->entityOutput.get(), s, "fx"); // evaluated, but not a light
    linkOutput(output(light, "light"), s, "cmr");   // a light is no camera
    s->PostConfigure();
    StatusListeners.clear();
    EXPECT_EQ(s->scene->lights, (std::vector<Light*>{static_cast<lightcomponent*>(light)->light}));
    EXPECT_EQ(s->scene->cameras.size(), 1u);
    // One message for three links: the light on the camera input is reported, while the pivot's
    // value on fx is passed over silently. The assertion guards the index below.
    ASSERT_EQ(status.messages.size(), 1u);
    EXPECT_NE(status.messages[0].find("lamp/light"), std::string::npos) << status.messages[0];
}

TEST_F(SceneTest, StepListOrdersTheStagesAroundTheItems)
{
    sceneplayerfx* s = player();
    auto* lamp = static_cast<lightcomponent*>(create("Light", "lamp"));
    auto* sun = static_cast<lightcomponent*>(create("Light", "sun"));
    EngineComponent* box = create("Null", "box");
    for (lightcomponent* light : {lamp, sun})
    {
        light->PostConfigure();
        linkOutput(output(light, "light"), s, "fx");
    }
    s->PostConfigure();
    for (float background : {1.0f, 0.0f})
    {
        // Each frame's items are new.
        RenderList list;
        // Four items, one each from the player, the box and the two lights. The box is linked to
        // nothing and is drawn all the same.
        for (EngineComponent* component : std::vector<EngineComponent*>{s, box, lamp, sun})
            component->Process(&list, {});
        const size_t n = list.items.size();
        ASSERT_EQ(n, 4u);
        s->backgroundType.value.x = background;
        std::vector<RenderStep> steps;
        s->CollectRenderSteps(&list, &steps);
        // Every item is prepared, then drawn into each light's shadow map, then into the G-buffer,
        // with the stages in between and after. With n = 4 and two lights that makes 4 Geometry, 2
        // x 4 = 8 Shadowmap and 4 Deferred steps; the 16 stages bring it to 32, or 31 without the
        // background.
        std::vector<std::string> expected = {"RenderBegin"};
        expected.insert(expected.end(), n, "Geometry");
        expected.insert(expected.end(), 2 * n, "Shadowmap");
        for (const char* name : {"ShadowmapFinalize", "GeometryPartition", "Voxelization"})
            expected.push_back(name);
        expected.insert(expected.end(), n, "Deferred");
        for (const char* name : {"ComponentPicking", "DownscaleShadowmaps", "VolumetricFog", "VoxelLighting",
                                 "ScreenSpaceAmbientOcclusion", "Background", "VoxelizationDebug", "Lighting",
                                 "RenderEnd", "RenderWireframe", "Composite", "ShadowmapCleanup"})
            if (background > 0.5f || std::string(name) != "Background")
                expected.push_back(name);
        EXPECT_EQ(passNames(steps), expected);

        size_t functions = 0;
        for (const RenderStep& step : steps)
        {
            if (step.function)
            {
                ++functions;
                EXPECT_EQ(step.function->owner, s);
                EXPECT_EQ(step.camera, s->scene->currentCamera);
            }
            if (step.pass == Renderer::Shadowmap)
            {
                // A shadow step's camera is the light itself, which makes the downcast valid. The
                // matrix is compared byte for byte, since a plain copy has no rounding to allow
                // for.
                auto* light = static_cast<Light*>(step.camera);
                EXPECT_TRUE(light == lamp->light || light == sun->light);
                EXPECT_EQ(std::memcmp(&step.projection, &light->shadowMatrices[0], sizeof(Matrix)), 0);
            }
        }
        EXPECT_EQ(functions, background > 0.5f ? 16u : 15u);
    }

    // A second player, linked to nothing, brings its own stage items and draws what no player is linked to (the box);
    // an item is prepared (its Geometry step, which asks for its gizmo) once a frame, by the first.
    sceneplayerfx* other = player("other");
    RenderList list;
    for (EngineComponent* component : std::vector<EngineComponent*>{s, box, lamp, sun})
        component->Process(&list, {});
    std::vector<RenderStep> mine, theirs;
    s->CollectRenderSteps(&list, &mine);
    other->CollectRenderSteps(&list, &theirs);
    EXPECT_NE(mine.front().function, theirs.front().function);
    EXPECT_EQ(theirs.front().function->owner, other);
    const auto count = [](const std::vector<RenderStep>& steps, Renderer::Pass pass)
    { return std::count_if(steps.begin(), steps.end(), [pass](const RenderStep& step) { return step.pass == pass; }); };
    EXPECT_EQ(count(mine, Renderer::Geometry), 4);
    EXPECT_EQ(count(theirs, Renderer::Geometry), 0);
    // That one is the box. The lights and the first player's own item are left to the first
    // player, and the second has no item here because it was not processed.
    EXPECT_EQ(count(theirs, Renderer::Deferred), 1);
}

// A priming run (a layer's first frame at its position, made unseen before it) draws only what the layer's
// generators read: shadow maps for a light whose owner reads them, the surfaces for a generator that reads them, never
// the traced rays or the work for the picture alone.
TEST_F(SceneTest, APrimingRunDrawsOnlyWhatTheGeneratorsRead)
{
    sceneplayerfx* s = player();
    auto* lamp = static_cast<lightcomponent*>(create("Light", "lamp"));
    auto* sun = static_cast<lightcomponent*>(create("Light", "sun"));
    EngineComponent* box = create("Null", "box");
    EngineComponent* tracer = create("Null", "tracer");
    EngineComponent* post = create("Null", "post");
    for (lightcomponent* light : {lamp, sun})
    {
        light->PostConfigure();
        linkOutput(output(light, "light"), s, "fx");
    }
    s->PostConfigure();
    RenderList frame;
    for (EngineComponent* component : std::vector<EngineComponent*>{s, box, tracer, lamp, sun})
        component->Process(&frame, {});
    // Marks the tracer as the owner of the traced rays: an ordinary frame draws its item, a
    // priming run that needs surfaces leaves it out.
    s->raytracer = tracer;
    auto function = [](EngineComponent* owner, PrimingNeed need) { return FunctionItem{{}, owner, {}, need}; };

    // Skip applies to priming runs alone, so post still runs in the first case. In the third,
    // lamp's function brings in lamp's shadow map but not sun's. In the last, the box gets the
    // Deferred steps without the tracer's, and no shadow map, as it owns no light.
    const struct
    {
        const char* name;
        bool priming;
        std::vector<FunctionItem> functions;
        std::set<std::string> drawn; // "pass:owner" of the item and function steps
    } cases[] = {
        {"a frame draws everything",
         false,
         {function(post, PrimingNeed::Skip)},
         {"Shadowmap:lamp", "Shadowmap:sun", "Deferred:box", "Deferred:tracer", "Deferred:lamp", "Deferred:sun",
          "Deferred:Sceneplayer", "Function:post"}},
        {"generators alone",
         true,
         {function(box, PrimingNeed::Run), function(post, PrimingNeed::Skip)},
         {"Function:box"}},
        {"a capture reads its light's map",
         true,
         {function(lamp, PrimingNeed::Run)},
         {"Shadowmap:lamp", "Function:lamp"}},
        {"a generator reads the surfaces",
         true,
         {function(box, PrimingNeed::RunWithSurfaces)},
         {"Deferred:box", "Deferred:lamp", "Deferred:sun", "Deferred:Sceneplayer", "Function:box"}},
    };
    DeferredRendererState state;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        state.priming = c.priming;
        // The global borrows a local here, so it is set back to null after the loop, before state
        // is destroyed.
        currentDeferredState = &state;
        RenderList list = frame;
        list.functions = c.functions;
        std::set<std::string> drawn;
        for (const RenderStep& step : buildStepList({s}, list))
        {
            // Tested first because shadow steps carry an item too. They are named by the light's
            // owner, and the set folds all the steps of one light into a single entry.
            if (step.pass == Renderer::Shadowmap)
                drawn.insert("Shadowmap:" + static_cast<Light*>(step.camera)->lightOwner->name);
            else if (step.item && step.pass != Renderer::Geometry)
                drawn.insert(passName(step.pass) + ":" + step.item->owner->name);
            else if (step.function && step.function->owner != s)
                drawn.insert("Function:" + step.function->owner->name);
        }
        EXPECT_EQ(drawn, c.drawn);
    }
    currentDeferredState = nullptr;
}

TEST_F(SceneTest, ShadowExclusionTagsSkipTheTaggedOwners)
{
    sceneplayerfx* s = player();
    auto* lamp = static_cast<lightcomponent*>(create("Light", "lamp"));
    lamp->PostConfigure();
    linkOutput(output(lamp, "light"), s, "fx");
    s->PostConfigure();
    EngineComponent* hero = create("Null", "hero");
    EngineComponent* floor = create("Null", "floor");
    EngineComponent* blank = create("Null", "blank");
    EngineComponent* plain = create("Null", "plain");
    hero->tags = {"hero"};
    floor->tags = {"x", "floor"};
    blank->tags = {""};
    RenderList list;
    for (EngineComponent* component : {hero, floor, blank, plain, static_cast<EngineComponent*>(lamp)})
        component->Process(&list, {});

    struct Case
    {
        std::string text;
        std::vector<std::string> drawn;
    };
    // The excluded tags are separated by newlines and compared whole, so her does not skip hero.
    // One matching tag is enough: floor is skipped although it also has x. A newline at the end
    // skips blank as well, and plain, which has no tags, is drawn in each case.
    const Case cases[] = {
        {"", {"hero", "floor", "plain", "lamp"}},
        {"hero\nfloor", {"blank", "plain", "lamp"}},
        {"hero\nfloor\n", {"plain", "lamp"}},
        {"her", {"hero", "floor", "blank", "plain", "lamp"}},
    };
    for (const Case& c : cases)
    {
        lamp->excludedTags.string_value = c.text;
        // The text takes effect through ApplyCvars, which therefore has to run before the steps
        // are collected.
        lamp->ApplyCvars();
        std::vector<RenderStep> steps;
        s->CollectRenderSteps(&list, &steps);
        std::vector<std::string> drawn;
        for (const RenderStep& step : steps)
            if (step.pass == Renderer::Shadowmap)
                drawn.push_back(step.item->owner->name);
        EXPECT_EQ(drawn, c.drawn) << "exclusion text <" << c.text << ">";
    }
}

// The light is linked, and so is in the scene, but it is not processed. Its missing item decides
// and not the link: the player's own item is on the list and would otherwise get a shadow step.
TEST_F(SceneTest, LightsWithoutAnItemThisFrameGetNoShadowSteps)
{
    sceneplayerfx* s = player();
    auto* lamp = static_cast<lightcomponent*>(create("Light", "lamp"));
    lamp->PostConfigure();
    linkOutput(output(lamp, "light"), s, "fx");
    s->PostConfigure();
    RenderList list;
    s->Process(&list, {});
    std::vector<RenderStep> steps;
    s->CollectRenderSteps(&list, &steps);
    EXPECT_EQ(std::count_if(steps.begin(), steps.end(),
                            [](const RenderStep& step) { return step.pass == Renderer::Shadowmap; }),
              0);
}

TEST_F(SceneTest, FrameCameraUpdateIsJitteredAndNeedsACurrentPlayer)
{
    currentScenePlayer = nullptr;
    updateSceneplayerCamera(); // nothing to update
    sceneplayerfx* s = player();
    s->cameraJitterRange.value.x = 4.0f;
    s->setupForScreenshots.value.x = 1.0f;
    renderFrameNumber = 0; // i = 1: x = 0, y = (2/3 - 1) / 1080 x 4
    RenderList list;
    s->Process(&list, {});
    // Copied by value before the update, as the unjittered reference for both comparisons below.
    const Matrix before = s->defaultCamera->projection;
    updateSceneplayerCamera();
    Camera* camera = s->scene->currentCamera;
    EXPECT_EQ(camera, s->controller->camera);
    EXPECT_FLOAT_EQ(camera->projection.m[2], before.m[2]);
    // For i = 1 the sequences give 1/2 and 1/3, so x is 2 x 1/2 - 1 = 0 and y is -1/3 / 1080 x 4,
    // about -0.00123.
    EXPECT_NEAR(camera->projection.m[6] - before.m[6], (2.0f / 3.0f - 1.0f) / 1080.0f * 4.0f, 1e-7f);
    updateSceneplayerCamera(); // a fresh projection each time: the jitter does not pile up
    // Jitter added onto the previous result would give about -0.00247 here, far outside the
    // tolerance.
    EXPECT_NEAR(camera->projection.m[6] - before.m[6], (2.0f / 3.0f - 1.0f) / 1080.0f * 4.0f, 1e-7f);
}
