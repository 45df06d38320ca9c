/*
 * Renders whole frames through the scene player component and checks the recorded step labels,
 * shadow maps, published records and pixels read back. Tests create nodes by type name, and where
 * they link them they push output pin ids onto the player's inputs and then call PostConfigure,
 * before the first renderFrame. Two roots defined here supply the content: one records the passes
 * it is asked for, the other draws a real quad into the G-buffer. The fixture deletes the
 * components after each test, so the tests create them and free none.
 */
#include "declared_cvar.h"
#include "scene_gpu_fixture.h"

namespace
{
// A root that stands in for a renderer: it pushes one item and records the steps it is drawn in.
struct TestObject : EngineComponent
{
    TestObject() : EngineComponent(ComponentType::SceneGroup, "object"), branch("object", nullptr) {}
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    bool IsOnDemand() override { return false; }
    void Process(RenderList* list, Timestep) override
    {
        Matrix identity;
        mat4Identity(&identity);
        // The task runs later, once for each step drawn from this item, and captures this, so the
        // object has to outlive the frame's render list.
        auto task = [this](Camera* camera, const Matrix*, Renderer::Pass pass, Timestep)
        {
            // In the shadow pass the camera argument is the light being drawn for, which makes the
            // downcast valid. The map is noted at draw time because the light's pointer is null
            // again once the frame is over.
            if (pass == Renderer::Shadowmap)
                shadowMapsSeen.push_back(static_cast<Light*>(camera)->shadowMaps[0]);
            if (pass == Renderer::Deferred)
                deferredCameras.push_back(camera);
            if (pass == Renderer::Geometry)
                ++prepared;
        };
        list->items.push_back(makeRenderItem(task, this, identity));
    }
    CvarTreeNode branch;
    std::vector<TextureHandle*> shadowMapsSeen;
    std::vector<Camera*> deferredCameras;
    // Geometry steps seen. With several players this grows by one a frame, while deferredCameras
    // grows by one for each player that draws the item.
    int32_t prepared = 0;
};

// A root that draws a quad into the G-buffer: white, facing -z, rough, material entry 0.
struct QuadObject : EngineComponent
{
    QuadObject() : EngineComponent(ComponentType::SceneGroup, "quad"), branch("quad", nullptr)
    {
        quad = geometryCreateQuad(2.0f, 2.0f);
        program = shaderCreateProgramFromStrings("test:gbuffer quad", kVertex, kFragment, {});
    }
    // Releases device resources, so it has to run while the device lives; the fixture deletes the
    // components before GpuTest::TearDown.
    ~QuadObject() override
    {
        geometryDestroy(quad);
        shaderDestroyProgram(program);
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    bool IsOnDemand() override { return false; }
    void Process(RenderList* list, Timestep) override
    {
        Matrix identity;
        mat4Identity(&identity);
        auto task = [this](Camera* camera, const Matrix*, Renderer::Pass pass, Timestep)
        {
            if (pass == Renderer::Deferred)
                draw(camera);
        };
        list->items.push_back(makeRenderItem(task, this, identity));
    }
    void draw(const Camera* camera)
    {
        RenderState state;
        renderStateDefaults(state);
        // Without culling the quad is drawn whichever way its triangles wind, so the test does not
        // depend on the winding geometryCreateQuad gives.
        state.cullMode = CullMode::None;
        state.depthMinusOneToOne = 1;
        RenderContext context;
        GFXAPI::Framebuffer* gbuffer = currentDeferredState->deep;
        fbUpdate(gbuffer);
        if (!program || !BeginRenderGfx(context, program, gbuffer, state))
            return;
        Matrix viewProjection;
        mat4MulSafe(&camera->view, &viewProjection, &camera->projection);
        GpuBufferHandle* coords = geometryFindAttributeBuffer(quad, "VTXCoords");
        // The binding names are the block names declared in kVertex, so the two have to change
        // together.
        BindBuffers(context, {{"TestDrawParams", bufferRangeFromData(&viewProjection, sizeof(viewProjection))},
                              {"VTXCoords", BufferRange{coords, uint32_t(coords->size)}}});
        const Surface* surface = quad->surfaces[0];
        DrawIndexed(context, PrimitiveTriangles, surface->indexBuffer, surface->triangleCount * 3, 1);
        EndRender(context);
    }

    // Positions are fetched from a buffer of tightly packed floats instead of vertex attributes:
    // vertex 2 reads coords[6], coords[7] and coords[8]. An array of vec3 would be padded to 16
    // bytes an element and would misread the data.
    static constexpr const char* kVertex = R"(#version 460
layout(std140, row_major) uniform TestDrawParams
{
    mat4 mViewProjection;
};
readonly buffer VTXCoords
{
    float coords[];
};
void main()
{
    uint v = uint(gl_VertexIndex) * 3u;
    gl_Position = mViewProjection * vec4(coords[v], coords[v + 1u], coords[v + 2u], 1.0);
}
)";
    // The locations have to match the order of the G-buffer's colour attachments. Emissive is
    // zero, so the quad adds no brightness of its own to the final image.
    static constexpr const char* kFragment = R"(#version 460
#include <shaders/materials/commons_gbuffer.glsl>
layout(location = 0) out vec4 outAlbedo;
layout(location = 1) out uint outNormal;
layout(location = 2) out uvec4 outMaterial;
layout(location = 3) out vec4 outEmissive;
void main()
{
    outAlbedo = vec4(1.0);
    outNormal = gbufferEncodeNormal(vec3(0.0, 0.0, -1.0));
    outMaterial = gbufferEncodeMaterial(0.0, 0.8, 0, 0u);
    outEmissive = vec4(0.0);
}
)";
    CvarTreeNode branch;
    GeometryInformation* quad = nullptr;
    ShaderProgram* program = nullptr;
};

} // namespace

TEST_F(ScenePlayerGpuTest, StagesRunAroundTheItemsOfALayer)
{
    addEnvironment("sky", 255, 0, 0);
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    auto* camera = static_cast<camerafx*>(create("Camera", "cam"));
    auto* light = static_cast<lightcomponent*>(create("Light", "lamp"));
    auto* object = new TestObject;
    appendComponentToCurrentList(object);
    light->shadowcasting.value.x = 1.0f;
    light->shadowmapResolution.value.x = 0.0f; // 512
    light->PostConfigure();
    // A link is the id of an output pin stored in the input's connections. PostConfigure resolves
    // the ids into the scene's lights and cameras, so it comes after the links.
    player->FindInput("fx")->connections.push_back(output(light, "light")->id);
    player->FindInput("cmr")->connections.push_back(output(camera, "cmr")->id);
    player->PostConfigure();
    // Entry 0 of the camera list is the player's own default camera, so the first linked one is
    // entry 1.
    player->cameraIdx.value.x = 1.0f;
    player->envmap.string_value = "sky";
    declaredCvar(player, "fog color blend").value.x = 0.0f;
    player->cameraJitterRange.value.x = 2.0f;
    // The 3/4 is 3 with its binary digits mirrored behind the point, 0.11. With the layer 64
    // pixels wide the offset comes to 0.5 / 64 x 2 = 0.015625.
    player->jitterSequenceIndex.value.x = 2.0f; // i = 3: x = (2 x 3/4 - 1) / 64 x 2

    renderFrame();
    DeferredRendererState* state = currentDeferredState;

    // The fixed stages, in order, after the items' steps.
    std::vector<std::string> stages;
    for (const RenderStepLabel& label : renderStepLabels)
        if (label.label.rfind("RFI:Sceneplayer / ", 0) == 0)
            stages.push_back(label.label.substr(18));
    EXPECT_EQ(stages,
              (std::vector<std::string>{"RenderBegin", "ShadowmapFinalize", "GeometryPartition", "Voxelization",
                                        "ComponentPicking", "DownscaleShadowmaps", "VolumetricFog", "VoxelLighting",
                                        "ScreenSpaceAmbientOcclusion", "Background", "VoxelizationDebug", "Lighting",
                                        "RenderEnd", "RenderWireframe", "Composite", "ShadowmapCleanup"}));

    // The shadow map existed while the object was drawn into it and is back in the pool afterwards.
    ASSERT_FALSE(object->shadowMapsSeen.empty());
    TextureHandle* shadowMap = object->shadowMapsSeen.front();
    ASSERT_NE(shadowMap, nullptr);
    EXPECT_EQ(shadowMap->width, 512);
    EXPECT_EQ(light->light->shadowMaps[0], nullptr);
    EXPECT_EQ(light->light->reducedShadowMaps[0], nullptr);
    // A texture still marked in use here would be one that a stage took and did not hand back.
    for (const CachedTextureEntry& entry : cachedTexturePool)
        EXPECT_EQ(entry.inUse, 0) << entry.texture->name;

    // Drawn through the player's rig, which follows the selected camera and carries the frame's jitter.
    ASSERT_EQ(object->deferredCameras.size(), 1u);
    EXPECT_EQ(object->deferredCameras[0], player->controller->camera);
    EXPECT_EQ(player->controller->source, camera->camera);
    // The whole element is compared with the jitter, 0.015625, so the projection has to be centred
    // before the jitter is added.
    EXPECT_NEAR(state->camera.projection.m[2], (2.0f * 0.75f - 1.0f) / 64.0f * 2.0f, 1e-6f);

    // Nothing covered the frame: the background is the environment map; the occlusion target is white.
    std::vector<uint8_t> pixels(64 * 32 * 4);
    ASSERT_TRUE(txtReadPixels(state->color[state->side], pixels.data()));
    // Alpha is left unchecked. The assertion ends the test at the first wrong pixel instead of
    // reporting up to 64 x 32 = 2048 of them.
    for (size_t i = 0; i < pixels.size(); i += 4)
        ASSERT_TRUE(pixels[i] == 255 && pixels[i + 1] == 0 && pixels[i + 2] == 0) << "pixel " << i / 4;
    ASSERT_TRUE(txtReadPixels(state->hbao, pixels.data()));
    EXPECT_EQ(pixels[0], 255);

    // The published records point at this frame's images.
    EXPECT_EQ(player->outputImage->color, state->finalComposite[state->side]);
    EXPECT_EQ(player->outputDepth->texture, state->depth[state->side]);
    EXPECT_EQ(player->outputTags->texture, state->metalnessRoughnessMaterialTags);
    ASSERT_NE(player->outputImage->camera, nullptr);
    EXPECT_EQ(player->outputImage->camera->name, "controller");
}

TEST_F(ScenePlayerGpuTest, TwoScenePlayersInOneProjectRender)
{
    auto* first = static_cast<sceneplayerfx*>(create("Sceneplayer", "first"));
    auto* second = static_cast<sceneplayerfx*>(create("Sceneplayer", "second"));
    auto* light = static_cast<lightcomponent*>(create("Light", "lamp"));
    light->shadowcasting.value.x = 1.0f;
    light->shadowmapResolution.value.x = 0.0f;
    light->PostConfigure();
    auto* object = new TestObject;
    appendComponentToCurrentList(object);
    for (sceneplayerfx* player : {first, second})
    {
        player->FindInput("fx")->connections.push_back(output(light, "light")->id);
        player->PostConfigure();
    }
    renderFrame();
    // The second frame starts from whatever the first left behind, such as shadow maps not
    // returned or labels not cleared.
    renderFrame();
    EXPECT_EQ(light->light->shadowMaps[0], nullptr);
    EXPECT_EQ(std::count_if(renderStepLabels.begin(), renderStepLabels.end(),
                            [](const RenderStepLabel& label) { return label.label.ends_with("/ RenderBegin"); }),
              2);
    // Each player draws the item; it is prepared (and asks for its gizmo) once a frame.
    EXPECT_EQ(object->deferredCameras.size(), 4u);
    // Deferred steps come to 2 players x 2 frames = 4, Geometry steps to 1 x 2 = 2.
    EXPECT_EQ(object->prepared, 2);
}

// Each of two players draws the nodes linked to it and what no player is linked to; the second draws into targets of
// its own, so that the first player's picture is the layer's.
TEST_F(ScenePlayerGpuTest, EachOfTwoScenePlayersDrawsWhatIsLinkedToIt)
{
    auto* first = static_cast<sceneplayerfx*>(create("Sceneplayer", "first"));
    auto* second = static_cast<sceneplayerfx*>(create("Sceneplayer", "second"));
    auto* mine = static_cast<lightcomponent*>(create("Light", "mine"));
    auto* yours = static_cast<lightcomponent*>(create("Light", "yours"));
    auto* object = new TestObject;
    appendComponentToCurrentList(object);
    first->FindInput("fx")->connections.push_back(output(mine, "light")->id);
    second->FindInput("fx")->connections.push_back(output(yours, "light")->id);
    for (sceneplayerfx* player : {first, second})
        player->PostConfigure();
    // Taken before the frame, so that the comparison below is with the layer's own state whichever
    // targets a player draws into.
    DeferredRendererState* layer = currentDeferredState;
    renderFrame();

    // Item steps are labelled RPI with the item's owner, while a player's stages carry RFI.
    // Matching at position 0 keeps the two apart.
    auto deferredSteps = [](const std::string& owner)
    {
        return std::count_if(renderStepLabels.begin(), renderStepLabels.end(),
                             [&](const RenderStepLabel& label)
                             { return label.label.rfind("RPI:" + owner + " / Deferred", 0) == 0; });
    };
    // A count of 1 shows both halves of the rule: the owner is drawn by its player, and the other
    // player leaves it out.
    for (const char* owner : {"mine", "yours", "first", "second"})
        EXPECT_EQ(deferredSteps(owner), 1) << owner;
    EXPECT_EQ(object->deferredCameras.size(), 2u);
    EXPECT_EQ(first->outputImage->color, layer->finalComposite[layer->side]);
    EXPECT_NE(second->outputImage->color, nullptr);
    EXPECT_NE(second->outputImage->color, first->outputImage->color);
}

// Renders the same scene with the light off and then on, so a difference at the quad can be put
// down to the light. Along z the camera is at -5, the light at -2 and the quad at 0, with its
// normal towards both.
TEST_F(ScenePlayerGpuTest, ALinkedLightLightsTheObjectSeenThroughTheLinkedCamera)
{
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    auto* camera = static_cast<camerafx*>(create("Camera", "cam"));
    auto* light = static_cast<lightcomponent*>(create("Light", "lamp"));
    auto* quad = new QuadObject;
    appendComponentToCurrentList(quad);
    ASSERT_NE(quad->program, nullptr);
    camera->position.value = {0, 0, -5, 0};
    // The value is assigned directly, so the test reports the change to the component itself, as
    // it does for the light's intensity below.
    camera->VariableResourceModified(&camera->position);
    light->type.value.x = 0.0f; // point, in front of the quad
    light->position.value = {0, 0, -2, 0};
    light->PostConfigure();
    player->FindInput("fx")->connections.push_back(output(light, "light")->id);
    player->FindInput("cmr")->connections.push_back(output(camera, "cmr")->id);
    player->PostConfigure();
    player->cameraIdx.value.x = 1.0f;
    player->controller->detached.value.x = 0.0f; // the rig follows the camera node
    player->backgroundType.value.x = 0.0f;       // a black background
    declaredCvar(player, "ambient").value = {0, 0, 0, 1};
    declaredCvar(player, "fill").value = {0, 0, 0, 1};
    player->envmapIntensity.value.x = 0.0f;
    player->setupForScreenshots.value.x = 1.0f; // no history blending

    // The brightest channel of a pixel of the final image (rows top first).
    auto brightness = [](const std::vector<uint8_t>& pixels, int32_t x, int32_t y)
    {
        // Pixel (32, 16) starts at byte (16 x 64 + 32) x 4 = 4224. Taking the strongest of the
        // three colour channels makes the check independent of the light's tint.
        const size_t i = (size_t(y) * 64 + size_t(x)) * 4;
        return std::max({pixels[i], pixels[i + 1], pixels[i + 2]});
    };
    std::vector<uint8_t> dark(64 * 32 * 4), lit(64 * 32 * 4);
    light->intensity.value.x = 0.0f;
    light->VariableResourceModified(&light->intensity);
    renderFrame();
    ASSERT_TRUE(txtReadPixels(currentDeferredState->finalComposite[currentDeferredState->side], dark.data()));
    light->intensity.value.x = 100.0f;
    light->VariableResourceModified(&light->intensity);
    renderFrame();
    ASSERT_TRUE(txtReadPixels(currentDeferredState->finalComposite[currentDeferredState->side], lit.data()));

    // (32, 16) is the middle of the picture, where the quad is. The gap between the limits 8 and
    // 64 keeps a nearly dark quad from passing as lit.
    EXPECT_LT(brightness(dark, 32, 16), 8) << "the quad is lit without the light";
    EXPECT_GT(brightness(lit, 32, 16), 64) << "the light does not reach the quad";
    EXPECT_GT(brightness(lit, 28, 14), 64);
    for (auto [x, y] : {std::pair{1, 1}, {62, 1}, {1, 30}, {62, 30}})
        EXPECT_LT(brightness(lit, x, y), 8) << "background lit at " << x << ", " << y;
}

TEST_F(ScenePlayerGpuTest, TheBackgroundShowsTheSkyAboveAndTheGroundBelow)
{
    // +Y blue, -Y red, the side faces green.
    TextureHandle* cube = ownTexture("test:updown", TextureCube, 1, 1, Rgba8);
    for (int32_t face = 0; face < 6; ++face)
    {
        // Faces run +X, -X, +Y, -Y, +Z, -Z. Face 4 fails the tests for red and blue but passes
        // face > 3, so it is green; face 2 gives blue and face 3 red.
        uint8_t pixel[4] = {uint8_t(face == 3 ? 255 : 0), uint8_t(face < 2 || face > 3 ? 255 : 0),
                            uint8_t(face == 2 ? 255 : 0), 255};
        CpuImage image;
        image.pixels = pixel;
        image.width = 1;
        image.height = 1;
        TextureUpdate(cube, &image, face);
    }
    registryAddEnvmap(currentRegistry, "updown", cube, nullptr);
    auto* player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
    player->envmap.string_value = "updown";
    declaredCvar(player, "fog color blend").value.x = 0.0f;
    player->fov.value.x = 120.0f; // the top and bottom rows look more up and down than ahead
    // Detached, the rig uses the position, direction and up set here instead of following a
    // camera.
    player->controller->detached.value.x = 1.0f;
    player->controller->position.value = {0, 0, 0, 0};
    player->controller->direction.value = {0, 0, 1, 0};
    player->controller->up.value = {0, 1, 0, 0};

    renderFrame();
    std::vector<uint8_t> pixels(64 * 32 * 4);
    DeferredRendererState* state = currentDeferredState;
    ASSERT_TRUE(txtReadPixels(state->color[state->side], pixels.data()));
    // The faces blend at their seams: each row is told by its strongest channel.
    auto strongest = [&](int32_t y)
    {
        // Looks at column 32 of the row and returns 0 for red, 1 for green or 2 for blue. Alpha
        // stays outside the range, as it could otherwise win.
        const uint8_t* p = &pixels[(size_t(y) * 64 + 32) * 4];
        return int(std::max_element(p, p + 3) - p);
    };
    // Targets hold the picture bottom row first, as geometry is rasterized into them and as frames are saved.
    EXPECT_EQ(strongest(31), 2) << "the top of the picture looks up";
    EXPECT_EQ(strongest(16), 1) << "the middle looks ahead";
    EXPECT_EQ(strongest(0), 0) << "the bottom of the picture looks down";
}
