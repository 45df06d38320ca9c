#include "placer_gpu_fixture.h"

#include "fx/scene/primitive_renderer.h"

namespace
{
// Red cubes of edge 1 drawn through a placer's instances, seen down the z axis from z = -30 over black.
class PlacerPictureTest : public PlacerGpuTest
{
  protected:
    void SetUp() override
    {
        PlacerGpuTest::SetUp();
        player = static_cast<sceneplayerfx*>(create("Sceneplayer", "Sceneplayer"));
        auto* camera = static_cast<camerafx*>(create("Camera", "cam"));
        EngineComponent* group = create("SceneGroup", "scene");
        cubes = static_cast<primitivefx*>(create("Primitive", "cubes"));
        cubes->type.value.x = 1.0f;
        cubes->radius1.value.x = 0.5f;
        cubes->bevelSize.value.x = 0.0f;
        cubes->PostConfigure();
        cubes->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        player->FindInput("fx")->connections.push_back(output(cubes, "obj")->id);
        group->childInput->connections.push_back(cubes->entityOutput->id);
        replicator = static_cast<replicatorfx*>(create("Replicator", "copies"));
        cubes->FindInput("inst")->connections.push_back(output(replicator, "inst")->id);

        camera->position.value = {0, 0, -30, 0};
        camera->VariableResourceModified(&camera->position);
        camera->FindInput("target obj")->connections.push_back(group->entityOutput->id);
        player->FindInput("cmr")->connections.push_back(output(camera, "cmr")->id);
        player->PostConfigure();
        player->cameraIdx.value.x = 1.0f;
        player->controller->detached.value.x = 0.0f;
        player->backgroundType.value.x = 0.0f; // black
        player->ambient.value = {1, 1, 1, 1};
        player->fill.value = {0, 0, 0, 1};
        player->envmapIntensity.value.x = 0.0f;
        player->setupForScreenshots.value.x = 1.0f;
    }

    // The final image once the placement has reached the frame: the replicator's step runs after the draws.
    std::vector<uint8_t> render()
    {
        renderFrame();
        renderFrame();
        std::vector<uint8_t> pixels(size_t(renderSize.width) * renderSize.height * 4);
        EXPECT_TRUE(txtReadPixels(currentDeferredState->finalComposite[currentDeferredState->side], pixels.data()));
        return pixels;
    }

    // The colour of the pixel where a world point lands (the image reads back bottom row first).
    vec3 colourAt(const std::vector<uint8_t>& pixels, vec3 p) const
    {
        const Camera* c = player->controller->camera;
        Matrix viewProjection;
        mat4Mul(&c->view, &viewProjection, &c->projection);
        const vec4 world = {p.x, p.y, p.z, 1};
        vec4 clip;
        vec4MulMat4(&world, &viewProjection, &clip);
        const int32_t x = int32_t((clip.x / clip.w * 0.5f + 0.5f) * float(renderSize.width));
        const int32_t y = int32_t((0.5f + clip.y / clip.w * 0.5f) * float(renderSize.height));
        EXPECT_TRUE(x >= 0 && x < renderSize.width && y >= 0 && y < renderSize.height) << p.x << "," << p.y;
        const size_t i = (size_t(std::clamp(y, 0, renderSize.height - 1)) * size_t(renderSize.width) +
                          size_t(std::clamp(x, 0, renderSize.width - 1))) *
                         4;
        return {float(pixels[i]), float(pixels[i + 1]), float(pixels[i + 2])};
    }

    sceneplayerfx* player = nullptr;
    primitivefx* cubes = nullptr;
    replicatorfx* replicator = nullptr;
};
} // namespace

TEST_F(PlacerPictureTest, CubesShowWherePlacedAndTheGapsShowBackground)
{
    struct Case
    {
        const char* what;
        float type;
        vec3 replicas, spacing;
        float radius;
        std::vector<vec3> cubesAt, backgroundAt;
    };
    const Case cases[] = {
        {"ring",
         2,
         {4, 1, 1},
         {0, 0, 0},
         10,
         {{10, 0, 0}, {0, 10, 0}, {-10, 0, 0}, {0, -10, 0}},
         {{0, 0, 0}, {5, 5, 0}}},
        {"grid", 0, {3, 1, 1}, {2, 0, 0}, 0, {{-2, 0, 0}, {0, 0, 0}, {2, 0, 0}}, {{-1, 0, 0}, {1, 0, 0}, {0, 2, 0}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        replicator->type.value.x = c.type;
        replicator->replicas.value = {c.replicas.x, c.replicas.y, c.replicas.z, 0};
        replicator->instancePosition.value = {c.spacing.x, c.spacing.y, c.spacing.z, 0};
        replicator->radius.value.x = c.radius;
        replicator->VariableResourceModified(&replicator->radius);
        const std::vector<uint8_t> frame = render();
        for (const vec3& p : c.cubesAt)
        {
            const vec3 colour = colourAt(frame, p);
            EXPECT_GT(colour.x, colour.y + 40.0f) << "no red cube at " << p.x << "," << p.y;
        }
        for (const vec3& p : c.backgroundAt)
        {
            const vec3 colour = colourAt(frame, p);
            EXPECT_LT(std::max({colour.x, colour.y, colour.z}), 10.0f) << "not background at " << p.x << "," << p.y;
        }
    }
}
