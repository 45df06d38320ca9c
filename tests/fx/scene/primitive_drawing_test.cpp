#include "fx/scene/primitive_renderer.h"
#include "fx/scene/transform_nodes.h"
#include "renderer/instance_buffer_set.h"
#include "scene/object.h"
#include "scene_gpu_fixture.h"

namespace
{
// Stands in for a vertex modifier component: its output carries code that lifts every vertex.
struct LiftModifier : EngineComponent
{
    LiftModifier()
        : EngineComponent(ComponentType::SceneGroup, "lift"), branch("lift", nullptr),
          code(PinTypeVertexModifier, "lift/vm")
    {
        code.codeTemplate = "\n\n{\n\tvtx_input.pos.y += 1.5;\n}\n\n";
        addOutputPin("vm", PinTypeVertexModifier)->value = &code;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
    ModifierCode code;
};

// Stands in for an instancing generator: its output carries a set of instances offset along x.
struct OffsetInstances : EngineComponent
{
    explicit OffsetInstances(const std::vector<float>& offsets)
        : EngineComponent(ComponentType::Replicator, "copies"), branch("copies", nullptr),
          set(CreateInstanceBufferSet(uint32_t(offsets.size()))), value("copies", set.get())
    {
        std::vector<float> rows;
        for (float x : offsets)
            rows.insert(rows.end(), {1, 0, 0, x, 0, 1, 0, 0, 0, 0, 1, 0});
        gpubufferWrite(set->transforms, 0, rows.size() * sizeof(float), rows.data());
        set->WriteParams(uint32_t(offsets.size()));
        addOutputPin("inst", PinTypeInstances)->value = &value;
    }
    CvarTreeNode* GetCvarBranch() override { return &branch; }
    void Invalidate(int32_t) override {}
    void Refresh(int32_t) override {}
    CvarTreeNode branch;
    std::unique_ptr<InstanceBufferSet> set;
    InstancesResource value;
};

// A sphere over the infinite ground plane under a shadow-casting spot light, seen through a linked camera.
class PrimitiveDrawingTest : public ScenePlayerGpuTest
{
  protected:
    PrimitiveDrawingTest() { layerSize = {128, 64}; }

    void SetUp() override
    {
        ScenePlayerGpuTest::SetUp();
        player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
        camera = static_cast<camerafx*>(create("Camera", "cam"));
        light = static_cast<lightcomponent*>(create("Light", "spot"));
        group = create("SceneGroup", "scene");
        ground = static_cast<primitivefx*>(create("Primitive", "ground"));
        sphere = static_cast<primitivefx*>(create("Primitive", "sphere"));
        ground->type.value.x = 10.0f;
        ground->radius1.value.x = 100.0f;
        ground->PostConfigure();
        sphere->type.value.x = 9.0f; // icosphere
        sphere->subdivisions1.value.x = 3.0f;
        sphere->radius1.value.x = 0.5f;
        sphere->position.value = {0, 1.2f, 0, 0};
        sphere->PostConfigure();
        sphere->materialSlots[0].diffuse.value = {1, 0, 0, 1}; // red on the grey ground
        // Points just inside the surface along a normal towards the light and one away from it.
        const float r = 0.8f * sphere->object->boundsMax.x;
        litSide = {centre.x - 0.52f * r, centre.y + 0.67f * r, centre.z - 0.52f * r};
        darkSide = {centre.x + 0.7f * r, centre.y - 0.1f * r, centre.z - 0.7f * r};
        front = {centre.x - 0.3f * r, centre.y + 0.1f * r, centre.z - 0.95f * r}; // diffuse, away from the highlight
        for (primitivefx* primitive : {ground, sphere})
        {
            player->FindInput("fx")->connections.push_back(output(primitive, "obj")->id);
            group->childInput->connections.push_back(primitive->entityOutput->id);
        }

        camera->position.value = {0, 5, -7, 0};
        camera->VariableResourceModified(&camera->position);
        camera->FindInput("target obj")->connections.push_back(group->entityOutput->id);
        light->type.value.x = 1.0f; // spot, from the upper left
        light->shadowcasting.value.x = 1.0f;
        light->shadowmapResolution.value.x = 1.0f;
        light->position.value = {-6, 9, 0, 0};
        light->intensity.value.x = 300.0f;
        light->fov.value.x = 60.0f;
        light->FindInput("target obj")->connections.push_back(group->entityOutput->id);
        light->PostConfigure();

        player->FindInput("fx")->connections.push_back(output(light, "light")->id);
        player->FindInput("cmr")->connections.push_back(output(camera, "cmr")->id);
        player->PostConfigure();
        player->cameraIdx.value.x = 1.0f;
        player->controller->detached.value.x = 0.0f;
        player->backgroundType.value.x = 0.0f; // black
        player->ambient.value = {0.02f, 0.02f, 0.02f, 1};
        player->fill.value = {0, 0, 0, 1};
        player->envmapIntensity.value.x = 0.0f;
        player->setupForScreenshots.value.x = 1.0f;
    }

    void TearDown() override
    {
        currentComponents->clear();
        ScenePlayerGpuTest::TearDown();
    }

    // The final image of a fresh frame.
    std::vector<uint8_t> render()
    {
        renderFrame();
        std::vector<uint8_t> pixels(size_t(renderSize.width) * renderSize.height * 4);
        EXPECT_TRUE(txtReadPixels(currentDeferredState->finalComposite[currentDeferredState->side], pixels.data()));
        return pixels;
    }

    // Where a world point lands in the frame camera's final image, which reads back bottom row first.
    std::pair<int32_t, int32_t> pixelOf(vec3 p) const
    {
        const Camera* c = player->controller->camera;
        Matrix viewProjection;
        mat4Mul(&c->view, &viewProjection, &c->projection);
        const vec4 world = {p.x, p.y, p.z, 1};
        vec4 clip;
        vec4MulMat4(&world, &viewProjection, &clip);
        return {int32_t((clip.x / clip.w * 0.5f + 0.5f) * float(renderSize.width)),
                int32_t((0.5f + clip.y / clip.w * 0.5f) * float(renderSize.height))};
    }

    // The mean colour around a world point (3 x 3 pixels) and its brightest channel.
    vec3 colour(const std::vector<uint8_t>& pixels, vec3 p) const
    {
        const auto [x, y] = pixelOf(p);
        vec3 sum = {0, 0, 0};
        for (int32_t dy = -1; dy <= 1; ++dy)
            for (int32_t dx = -1; dx <= 1; ++dx)
            {
                const size_t i = (size_t(std::clamp(y + dy, 0, renderSize.height - 1)) * renderSize.width +
                                  size_t(std::clamp(x + dx, 0, renderSize.width - 1))) *
                                 4;
                sum = {sum.x + pixels[i] / 9.0f, sum.y + pixels[i + 1] / 9.0f, sum.z + pixels[i + 2] / 9.0f};
            }
        return sum;
    }
    float brightness(const std::vector<uint8_t>& pixels, vec3 p) const
    {
        const vec3 c = colour(pixels, p);
        return std::max({c.x, c.y, c.z});
    }

    sceneplayerfx* player = nullptr;
    camerafx* camera = nullptr;
    lightcomponent* light = nullptr;
    EngineComponent* group = nullptr;
    primitivefx* ground = nullptr;
    primitivefx* sphere = nullptr;
    // The sphere's centre, a point of its front, its side towards the light and the side away from it (both seen by the
    // camera); a ground point in the sphere's shadow and one in the open, both inside the light's cone.
    const vec3 centre = {0, 1.2f, 0};
    vec3 litSide, darkSide, front;
    const vec3 shadowed = {0.92f, 0.0f, 0.0f};
    const vec3 open = {-1.5f, 0.0f, -1.5f};
};
} // namespace

TEST_F(PrimitiveDrawingTest, SphereOnTheGroundIsLitAndCastsAShadow)
{
    std::vector<uint8_t> frame = render();
    frame = render(); // the second frame has its shadow map and settled history
    const float lit = brightness(frame, litSide), dark = brightness(frame, darkSide);
    EXPECT_GT(lit, 60.0f) << "the light does not reach the sphere";
    EXPECT_GT(lit, dark + 40.0f) << "the side away from the light is as bright as the lit side";
    const float inShadow = brightness(frame, shadowed), inLight = brightness(frame, open);
    EXPECT_GT(inLight, 60.0f) << "the ground is not lit";
    EXPECT_GT(inLight, inShadow + 40.0f) << "no shadow under the sphere";

    // Without "shadow cast" the ground under the sphere is lit.
    sphere->shadowCast.value.x = 0.0f;
    frame = render();
    EXPECT_GT(brightness(frame, shadowed), inShadow + 40.0f);

    // A hidden sphere is not drawn but still casts its shadow: where it was, the camera sees the grey ground.
    const vec3 red = colour(frame, front);
    EXPECT_GT(red.x, red.y + 40.0f) << "the sphere does not show its material's colour";
    sphere->shadowCast.value.x = 1.0f;
    sphere->hidden.value.x = 1.0f;
    frame = render();
    EXPECT_LT(brightness(frame, shadowed), inLight - 40.0f) << "a hidden primitive lost its shadow";
    const vec3 grey = colour(frame, front);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "a hidden primitive is drawn";
}

TEST_F(PrimitiveDrawingTest, APrimitiveOutsideTheSceneHierarchyDrawsNothing)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 red = colour(frame, front);
    group->childInput->connections.pop_back(); // the sphere's entity link
    frame = render();
    const vec3 grey = colour(frame, front);
    EXPECT_GT(red.x - red.y, 40.0f);
    EXPECT_LT(grey.x - grey.y, 10.0f) << "a primitive outside the hierarchy is drawn";
    EXPECT_GT(brightness(frame, shadowed), 60.0f) << "a primitive that draws nothing still casts a shadow";
    EXPECT_EQ(sphere->GetSurfaceIds(), std::vector<int32_t>{}) << "no ray tracer gives the surfaces ids";
}

TEST_F(PrimitiveDrawingTest, TheGroundPlaneSwitchesItsDefaultMaterialsWithTheType)
{
    ASSERT_NE(ground->materialSlots[0].material, nullptr);
    EXPECT_EQ(ground->materialSlots[0].material->name, "flat_infinite_plane");
    EXPECT_EQ(sphere->materialSlots[0].material->name, "flat");
    ground->type.value.x = 0.0f;
    ground->VariableResourceModified(&ground->type);
    EXPECT_EQ(ground->materialSlots[0].material->name, "flat");
    // A material the user chose stays through the switch.
    Material* chosen = materialCloneChild(findRootMaterial("wireframe"));
    for (MeshMaterialParams& slot : ground->materialSlots)
        slot.material = chosen;
    ground->type.value.x = 10.0f;
    ground->VariableResourceModified(&ground->type);
    EXPECT_EQ(ground->materialSlots[0].material, chosen);
}

TEST_F(PrimitiveDrawingTest, AVertexModifierLinkedToVmMovesTheSurface)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 lifted = {front.x, front.y + 1.5f, front.z};
    const vec3 before = colour(frame, front);
    EXPECT_GT(before.x - before.y, 40.0f);

    LiftModifier lift;
    appendComponentToCurrentList(&lift);
    InputPin* vm = sphere->FindInput("vm");
    vm->connections.push_back(lift.allOutputs.front()->id);
    sphere->Invalidate(vm->id);
    render();
    frame = render();
    const vec3 left = colour(frame, front), arrived = colour(frame, lifted);
    EXPECT_LT(left.x - left.y, 10.0f) << "the sphere is still where it was";
    EXPECT_GT(arrived.x - arrived.y, 40.0f) << "the sphere is not where the modifier moved it";
    currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), &lift));
}

TEST_F(PrimitiveDrawingTest, ABackFacingSurfaceIsDrawnOnlyWhenItsMaterialIsDoubleSided)
{
    sphere->type.value.x = 6.0f; // a one-sided plane facing up, towards the light and the camera
    sphere->VariableResourceModified(&sphere->type);
    MeshMaterialParams& slot = sphere->materialSlots[0];
    struct Case
    {
        float flip, doubleSided;
        bool drawn;
    };
    for (const Case c : {Case{0, 0, true}, Case{1, 0, false}, Case{1, 1, true}})
    {
        sphere->flipFaces.value.x = c.flip;
        sphere->VariableResourceModified(&sphere->flipFaces);
        slot.doublesided.value.x = c.doubleSided;
        render();
        const vec3 seen = colour(render(), centre);
        if (c.drawn)
            EXPECT_GT(seen.x - seen.y, 40.0f) << "flip " << c.flip << ", double-sided " << c.doubleSided;
        else
            EXPECT_LT(seen.x - seen.y, 10.0f) << "a back face is drawn";
    }
}

TEST_F(PrimitiveDrawingTest, LinkedInstancesDrawOneCopyOfTheSurfacesPerInstance)
{
    OffsetInstances copies({-1.5f, 1.5f});
    appendComponentToCurrentList(&copies);
    sphere->FindInput("inst")->connections.push_back(copies.allOutputs.front()->id);
    render();
    const std::vector<uint8_t> frame = render();
    for (float x : {-1.5f, 1.5f})
    {
        const vec3 seen = colour(frame, {front.x + x, front.y, front.z});
        EXPECT_GT(seen.x - seen.y, 40.0f) << "no copy at x offset " << x;
    }
    const vec3 between = colour(frame, front);
    EXPECT_LT(between.x - between.y, 10.0f) << "the sphere is drawn where no instance puts it";
    currentComponents->erase(std::find(currentComponents->begin(), currentComponents->end(), &copies));
}
