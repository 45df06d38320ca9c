#include "block_words.h"
#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "fx/particles/particle_renderers.h"
#include "particle_gpu_fixture.h"
#include "renderer/materials/material.h"

#include <cstring>

namespace
{
class ParticleRenderersTest : public ParticleGpuTest
{
  protected:
    // The container filled at once, drawn by both renderers in the scene under the spot light.
    void SetUp() override
    {
        ParticleGpuTest::SetUp();
        particles = container("particles", 100);
        particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
        e->cvar("position")->value = {centre.x, centre.y + 1.0f, centre.z, 0};
        e->cvar("emission rate")->value.x = 6000.0f;
        link(particles, "modifier", output(e, "modifier"));
        for (const char* type : {"ParticleRendererInstanced", "ParticleRendererBlended"})
        {
            EngineComponent* renderer = create(type, type);
            renderers.push_back(static_cast<particlerendererfx*>(renderer));
            link(renderer, "particles", output(particles, "particles"));
            group->childInput->connections.push_back(renderer->entityOutput->id);
        }
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        commandObserverInstall(nullptr);
        ParticleGpuTest::TearDown();
    }

    CommandObserver observer;
    std::vector<particlerendererfx*> renderers; // instanced, blended
    particlecontainerfx* particles = nullptr;
};

TEST_F(ParticleRenderersTest, TwoRenderersStepTheContainerOnceAFrameAndDrawIntoTheirPasses)
{
    for (int frame = 0; frame < 3; ++frame)
    {
        SCOPED_TRACE(frame);
        observer.commands.clear();
        sceneFrame(1.0f / 60.0f);
        EXPECT_EQ(observer.of("shaders/particles/particle_buffer_lifecycle.comp").size(), 1u);
        // Draws of the batch mesh by its parameter record: 12 bytes instanced, 20 blended. A draw whose view is
        // the frame camera's is the G-buffer or the particles target; any other is a shadow map's.
        const Matrix& view = player->controller->camera->view;
        int instancedCamera = 0, instancedShadow = 0, blendedCamera = 0, blendedShadow = 0;
        for (const ObservedCommand& command : observer.commands)
        {
            const auto params = command.records.find("InstancedMeshParamsBuffer");
            if (command.kind != ObservedCommand::DrawIndexed || params == command.records.end())
                continue;
            // 100 particles: one instance of 128 copies.
            EXPECT_EQ(command.counts[1], 1u);
            const std::vector<uint8_t>& transform = command.records.at("TransformParamsBuffer");
            const bool fromCamera = memcmp(transform.data() + 64, view.m, 64) == 0;
            const bool blended = params->second.size() == 20;
            (blended ? (fromCamera ? blendedCamera : blendedShadow)
                     : (fromCamera ? instancedCamera : instancedShadow))++;
        }
        EXPECT_EQ(instancedCamera, 1);
        EXPECT_EQ(instancedShadow, 1);
        EXPECT_EQ(blendedCamera, 1);
        EXPECT_EQ(blendedShadow, 0);
    }
    EXPECT_EQ(live(particles).size(), 100u);
}
} // namespace

// A texture in a renderer's material slot is evaluated by its program: the blended quads take their shape from it.
TEST_F(ParticleRenderersTest, TheMaterialsAlbedoTextureTurnsItsEvaluationOn)
{
    TextureHandle* sprite = ownTexture("test:sprite", Texture2D, 4, 4, Rgba8);
    registryAddTexture(currentRegistry, "sprite", sprite);
    int blended = 0;
    for (EngineComponent* component : *currentComponents)
    {
        if (component->typeId != int32_t(ComponentType::ParticleRendererBlended))
            continue;
        ++blended;
        auto* renderer = static_cast<particlerendererfx*>(component);
        for (const char* texture : {"sprite", ""})
        {
            SCOPED_TRACE(texture);
            renderer->materialParams.albedoTexture.string_value = texture;
            sceneFrame(1.0f / 60.0f);
            EXPECT_EQ(renderer->material->deferredProgram->defines["MATERIAL_EVALUATE_ALBEDO_TEXTURE"],
                      *texture ? "1" : "0");
        }
    }
    EXPECT_EQ(blended, 1);
}

// Each renderer's block in the layout of its material's program, every member written: the size row, the batch,
// and for the blended quads (lit by the light list) the surface slot and the light count.
TEST_F(ParticleRenderersTest, MeshParamsFillEveryMemberOfTheirPrograms)
{
    for (particlerendererfx* renderer : renderers)
    {
        SCOPED_TRACE(renderer->name);
        declaredCvar(renderer, "size").value.x = 0.25f;
        renderer->surfaceSlot = 3;
        const BlockLayoutInfo* declared =
            shaderProgramBlockLayout(renderer->material->deferredProgram, "InstancedMeshParamsBuffer");
        ASSERT_NE(declared, nullptr);
        const GpuBlock params = renderer->MeshParams(36);
        EXPECT_EQ(params.faults(), std::vector<std::string>{});
        EXPECT_EQ(params.unwritten(), std::vector<std::string>{});
        EXPECT_EQ(blockWords<float>(params, *declared, "instanced_mesh_size"), std::vector<float>{0.25f});
        EXPECT_EQ(blockWords<uint32_t>(params, *declared, "instanced_mesh_copies"), std::vector<uint32_t>{128u});
        EXPECT_EQ(blockWords<uint32_t>(params, *declared, "instanced_mesh_vertices_per_copy"),
                  std::vector<uint32_t>{36u});
        const bool lit = declared->members.count("instanced_mesh_surface_slot") > 0;
        EXPECT_EQ(lit, renderer == renderers[1]);
        if (lit)
        {
            EXPECT_EQ(blockWords<uint32_t>(params, *declared, "instanced_mesh_surface_slot"),
                      std::vector<uint32_t>{3u});
        }
    }
}
