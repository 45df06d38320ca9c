#pragma once
#include "declared_cvar.h"
#include "fx/scene/primitive_renderer.h"
#include "renderer/instance_buffer_set.h"
#include "scene/object.h"
#include "scene_gpu_fixture.h"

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
        // White, as every generator writes its instances' colours.
        const std::vector<uint16_t> white(offsets.size() * 4, 0x3C00);
        gpubufferWrite(set->colors, 0, white.size() * sizeof(uint16_t), white.data());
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
class SceneDrawingTest : public ScenePlayerGpuTest
{
  protected:
    SceneDrawingTest() { layerSize = {128, 64}; }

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
        declaredCvar(player, "ambient").value = {0.02f, 0.02f, 0.02f, 1};
        declaredCvar(player, "fill").value = {0, 0, 0, 1};
        player->envmapIntensity.value.x = 0.0f;
        player->setupForScreenshots.value.x = 1.0f;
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
