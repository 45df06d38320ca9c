#pragma once
// The drawing fixture's scene with the particle components registered, and helpers that step particle chains
// alone or inside the scene's frames.
#include "fx/particles/particle_container.h"
#include "fx/particles/particle_emitters.h"
#include "fx/particles/particle_renderers.h"
#include "gpu_test_helpers.h"
#include "graph/component_status.h"
#include "scene_drawing_fixture.h"
#include "shaders/shader_reflection.h"

#include <cstring>
#include <string>

struct StatusRecorder : ComponentStatusListener
{
    void onComponentStatus(EngineComponent*, int32_t, const std::string& message) override
    {
        messages.push_back(message);
    }
    std::vector<std::string> messages;
};

// One particle as the lifecycle program stores it.
struct ParticleReadback
{
    float pos[3];
    float life;
};

class ParticleGpuTest : public SceneDrawingTest
{
  protected:
    ParticleGpuTest() { layerSize = {160, 90}; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        StatusListeners.push_back(&status);
    }

    void TearDown() override
    {
        StatusListeners.clear();
        SceneDrawingTest::TearDown();
    }

    particlecontainerfx* container(const char* name, int32_t particles)
    {
        auto* c = static_cast<particlecontainerfx*>(create("ParticleContainer", name));
        c->maxParticles.value.x = float(particles);
        c->PostConfigure();
        return c;
    }

    particleemitterfx* emitter(const char* type, const char* name)
    {
        auto* e = static_cast<particleemitterfx*>(create(type, name));
        e->PostConfigure();
        return e;
    }

    // Links the output to the input and tells the consumer, as the node editor does.
    static void link(EngineComponent* consumer, const char* input, OutputPin* from)
    {
        InputPin* pin = consumer->FindInput(input);
        pin->connections.push_back(from->id);
        consumer->OnInputChanged(pin->id);
    }

    // One frame of a chain without a scene: the producers' Process, every pass of their tasks and their functions,
    // then the container's Process and its step.
    void step(particlecontainerfx* c, std::initializer_list<EngineComponent*> producers, float dt, bool rewound = false)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        time += dt;
        const Timestep t{time, dt, rewound};
        RenderList list;
        for (EngineComponent* producer : producers)
            producer->Process(&list, t);
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
                item.task(nullptr, &item.matrix, pass, t);
        for (FunctionItem& item : list.functions)
            item.task(nullptr, t);
        c->Process(&list, t);
        c->UpdateForRendering(false);
    }

    // A frame of the whole scene at the given step.
    void sceneFrame(float dt)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        time += dt;
        renderLayerScene(Timestep{time, dt, false});
    }

    static std::vector<ParticleReadback> particles(const particlecontainerfx* c)
    {
        const size_t n = size_t(c->buffers.capacity);
        std::vector<ParticleReadback> all(n);
        if (n == 0)
            return all;
        const std::vector<uint8_t> positions = readBack(c->buffers.positions, n * 12);
        const std::vector<uint8_t> states = readBack(c->buffers.states, n * 16);
        for (size_t i = 0; i < n; ++i)
        {
            memcpy(all[i].pos, positions.data() + i * 12, 12);
            memcpy(&all[i].life, states.data() + i * 16 + 4, 4);
        }
        return all;
    }

    static std::vector<ParticleReadback> live(const particlecontainerfx* c)
    {
        std::vector<ParticleReadback> alive;
        for (const ParticleReadback& p : particles(c))
            if (p.life > 0.0f)
                alive.push_back(p);
        return alive;
    }

    // The bytes of an emitter's parameter record as last written.
    template <class V> static V field(const particleemitterfx* e, uint16_t offset)
    {
        V value;
        memcpy(&value, e->buffer->shadow.get() + offset, sizeof(V));
        return value;
    }

    // A member of an emitter's or a modifier's parameter record as last written, by its name in the block the
    // shaders declare; "member[i]" is component i of a vector.
    template <class V, class Node> static V field(const Node* node, std::string member)
    {
        uint32_t component = 0;
        if (member.ends_with("]"))
        {
            component = uint32_t(member[member.size() - 2] - '0');
            member.resize(member.size() - 3);
        }
        V value{};
        const auto found = node->params->members.find(member);
        EXPECT_NE(found, node->params->members.end()) << member;
        if (found != node->params->members.end())
            memcpy(&value, node->buffer->shadow.get() + found->second.offset + 4 * component, sizeof(V));
        return value;
    }

    StatusRecorder status;
    float time = 0.0f;
};
