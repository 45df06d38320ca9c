#include "block_words.h"
#include "core/event_sink.h"
#include "core/file_watcher.h"
#include "particle_gpu_fixture.h"
#include "shaders/shader_program.h"

#include <algorithm>

namespace
{
using ParticleContainerTest = ParticleGpuTest;

size_t at(const std::string& text, const std::string& what)
{
    const size_t found = text.find(what);
    EXPECT_NE(found, std::string::npos) << what;
    return found;
}

TEST_F(ParticleContainerTest, ChainRecordsAreNamedInLinkOrderAndSteppedUnderThoseNames)
{
    particlecontainerfx* c = container("particles", 2048);
    particleemitterfx* surfaces = emitter("ParticleEmitterGeometry", "on nothing");
    particleemitterfx* primitive = emitter("ParticleEmitterPrimitive", "ball");
    EngineComponent* factor = create("ModifierFactorMulAdd", "scale");
    factor->PostConfigure();
    EngineComponent* replicator = create("Replicator", "ring");
    // A link whose output is gone, and one carrying instances: both skipped, neither takes a number.
    c->FindInput("modifier")->connections.push_back(987654);
    link(c, "modifier", output(replicator, "inst"));
    link(c, "modifier", output(surfaces, "modifier"));
    link(c, "modifier", output(primitive, "modifier"));
    link(c, "modifier", output(factor, "mf"));

    step(c, {surfaces, primitive, factor}, 1.0f / 60.0f);
    const ShaderDefines& defines = c->lifecycleProgram->defines;
    const std::string& params = defines.at("INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK");
    const std::string& code = defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK");
    EXPECT_LT(at(params, "ParticleEmitterGeometry_Params VM0_params"),
              at(params, "ParticleEmitterPrimitive_Params VM1_params"));
    EXPECT_LT(at(params, "VM1_params"), at(params, "VM2_params"));
    EXPECT_LT(at(code, "particle_emitter_geometry_emit_VM0("), at(code, "particle_emitter_primitive_emit(VM1_params"));
    EXPECT_LT(at(code, "VM1_params"), at(code, "VM2_params"));
    EXPECT_EQ(defines.count("INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_VM0"), 1u);
    ASSERT_EQ(c->modifierBuffers.size(), 3u);
    EXPECT_EQ(c->modifierBuffers[0], nullptr); // bound through the emitter's own bindings
    EXPECT_EQ(c->modifierBuffers[1], primitive->buffer);
    EXPECT_EQ(c->lifecycleProgram->errorFlags, 0u);

    // The skipped links sit before the emitters: a step that numbered every link would bind the geometry
    // emitter's record as VM1 and leave VM0 unbound, and nothing would run.
    for (int frame = 1; frame < 30; ++frame)
        step(c, {surfaces, primitive, factor}, 1.0f / 60.0f);
    EXPECT_EQ(live(c).size(), 250u);
}

TEST_F(ParticleContainerTest, LiveParticlesAreTheExactEmittedTotalAndNeverAboveCapacity)
{
    struct Case
    {
        const char* name;
        int32_t capacity;
        const char* emitterType;
        float rate;
        int32_t frames;
        size_t live;
    };
    const Case cases[] = {
        {"500/s for a second", 4096, "ParticleEmitterPrimitive", 500, 60, 500},
        {"50/s for a second", 4096, "ParticleEmitterPrimitive", 50, 60, 50},
        {"screen at 500/s", 4096, "ParticleEmitterScreen", 500, 60, 500},
        {"a full container of 100", 100, "ParticleEmitterPrimitive", 10000, 10, 100},
        // Ten particles in buffers sized for 64: the slots past the capacity are never stepped.
        {"a container of 10", 10, "ParticleEmitterPrimitive", 10000, 10, 10},
        // The last 30000 mod 64 particles are stepped too.
        {"30000 at 2,000,000/s", 30000, "ParticleEmitterPrimitive", 2000000, 1, 30000},
        // More than 65,535 groups of 64: the dispatch goes on over y and the shader rebuilds the index.
        {"4,200,000 at once", 4200000, "ParticleEmitterPrimitive", 1e9f, 1, 4200000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        particlecontainerfx* particles = container("particles", c.capacity);
        particleemitterfx* e = emitter(c.emitterType, "emitter");
        e->cvar(e->member.rate)->value.x = c.rate;
        link(particles, "modifier", output(e, "modifier"));
        for (int32_t frame = 0; frame < c.frames; ++frame)
            step(particles, {e}, 1.0f / 60.0f);
        EXPECT_EQ(live(particles).size(), c.live);
        const uint64_t allocated = particleAllocationFor(c.capacity);
        const std::vector<uint8_t> states = readBack(particles->buffers.states, allocated * 16);
        for (uint64_t i = uint64_t(c.capacity); i < allocated; ++i)
        {
            float life;
            memcpy(&life, states.data() + i * 16 + 4, 4);
            ASSERT_EQ(life, 0.0f) << i;
        }
        deleteComponents();
    }
}

// A step whose free slots are not ranked (here: the ranking scan's programs are broken) must not hand its emitters
// slots by the marks, which would fill every free slot at once; the next ranked step emits again.
TEST_F(ParticleContainerTest, AStepWithoutRankedFreeSlotsEmitsNothing)
{
    particlecontainerfx* particles = container("particles", 4096);
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "emitter");
    e->cvar(e->member.rate)->value.x = 500;
    link(particles, "modifier", output(e, "modifier"));
    step(particles, {e}, 1.0f / 60.0f);
    ASSERT_EQ(live(particles).size(), 8u);
    std::vector<ShaderProgram*> scan;
    for (const auto& entry : resWatchList())
        if (entry->path == "shaders/commons/prefix_scan.comp")
            scan.push_back(entry->user);
    ASSERT_EQ(scan.size(), 2u);
    for (ShaderProgram* program : scan)
        program->errorFlags = 1;
    status.messages.clear();
    step(particles, {e}, 1.0f / 60.0f);
    for (ShaderProgram* program : scan)
        program->errorFlags = 0;
    EXPECT_EQ(live(particles).size(), 8u);
    EXPECT_EQ(status.messages,
              std::vector<std::string>{"The free particle slots could not be ranked: nothing is emitted"});
    // 500/s at 60 fps gives 8, 8 and then 9 with the carried fraction: the unranked step's 8 are lost.
    step(particles, {e}, 1.0f / 60.0f);
    EXPECT_EQ(live(particles).size(), 17u);
}

TEST_F(ParticleContainerTest, ResetIsAskedOnlyForARewoundStepOrByAnExplicitStepper)
{
    struct Case
    {
        bool resetOnRewind;
        bool rewound;
        bool resetNow;
        int32_t reset;
    };
    const Case cases[] = {{true, true, false, 1},
                          {true, false, false, 0},
                          {false, true, false, 0},
                          {false, false, true, 1},
                          {false, false, false, 0}};
    particlecontainerfx* c = container("particles", 64);
    for (const Case& row : cases)
    {
        c->resetOnRewind.value.x = row.resetOnRewind ? 1.0f : 0.0f;
        RenderList list;
        c->Process(&list, Timestep{1.0f, row.rewound ? 0.0f : 0.02f, row.rewound});
        const GpuBlock params = c->LifecycleParams(row.resetNow);
        const BlockLayoutInfo* declared = shaderProgramBlockLayout(c->lifecycleProgram, kLifecycleBlock);
        ASSERT_NE(declared, nullptr);
        EXPECT_EQ(blockWords<int32_t>(params, *declared, "lifecycle_params.reset"), std::vector<int32_t>{row.reset})
            << row.resetOnRewind << row.rewound << row.resetNow;
        EXPECT_EQ(blockWords<int32_t>(params, *declared, "lifecycle_params.capacity"), std::vector<int32_t>{64});
        EXPECT_EQ(blockWords<float>(params, *declared, "lifecycle_params.max_lifetime"), std::vector<float>{10.0f});
        EXPECT_EQ(blockWords<float>(params, *declared, "lifecycle_params.time_step"),
                  std::vector<float>{row.rewound ? 0.0f : 0.02f});
        EXPECT_TRUE(params.faults().empty());
        EXPECT_TRUE(params.unwritten().empty());
    }
    // A reset step clears the population; the emitter's budget of a frame without time is 0.
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    link(c, "modifier", output(e, "modifier"));
    c->resetOnRewind.value.x = 1.0f;
    step(c, {e}, 1.0f / 60.0f);
    ASSERT_EQ(live(c).size(), 8u);
    step(c, {e}, 0.0f, true);
    EXPECT_EQ(live(c).size(), 0u);
}

TEST_F(ParticleContainerTest, SizingAndHistoryRecreateTheBuffersAndTheEventLogTellsOfRebuilds)
{
    std::string log;
    eventSinkInstall(
        {[](void* target, const char* text) { *static_cast<std::string*>(target) += text; }, nullptr, &log});
    particlecontainerfx* c = container("particles", 30000);
    EXPECT_EQ(c->buffers.capacity, 30000);
    EXPECT_EQ(c->buffers.prevPositions, nullptr);
    c->maxParticles.value.x = -5.0f;
    c->VariableResourceModified(&c->maxParticles);
    EXPECT_EQ(c->maxParticles.value.x, 0.0f);
    EXPECT_EQ(c->buffers.capacity, 0);
    EXPECT_EQ(c->buffers.states->size, 64u * 16u);
    c->maxParticles.value.x = 200.0f;
    c->positionHistory.value.x = 1.0f;
    c->VariableResourceModified(&c->positionHistory);
    ASSERT_NE(c->buffers.prevPositions, nullptr);
    EXPECT_EQ(c->buffers.prevPositions->size, 200u * 12u);

    // History with time standing still: nothing swaps.
    GpuBufferHandle* positions = c->buffers.positions;
    step(c, {}, 0.0f);
    EXPECT_EQ(c->buffers.positions, positions);
    step(c, {}, 0.1f);
    EXPECT_NE(c->buffers.positions, positions);

    log.clear();
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    link(c, "modifier", output(e, "modifier"));
    EXPECT_EQ(log, "Rebuild program initiated\n");
    log.clear();
    step(c, {e}, 0.1f);
    EXPECT_EQ(log.rfind("Rebuild shader. Inject particle modifiers\n", 0), 0u) << log;
    // A second consumer in the same frame neither rebuilds nor steps.
    log.clear();
    c->UpdateForRendering(false);
    EXPECT_EQ(log, "");
    eventSinkInstall({});
}

TEST_F(ParticleContainerTest, WithPositionHistoryEveryStepStartsFromTheLastPositions)
{
    particlecontainerfx* c = container("particles", 256);
    c->positionHistory.value.x = 1.0f;
    c->VariableResourceModified(&c->positionHistory);
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    e->cvar(e->member.rate)->value.x = 600.0f;
    link(c, "modifier", output(e, "modifier"));
    // Nothing moves the particles: each step, moving on or paused, must keep every live one where it was, the
    // ones born in the step before included.
    for (float dt : {1.0f / 60.0f, 1.0f / 60.0f, 0.0f, 1.0f / 60.0f, 0.0f, 0.0f, 1.0f / 60.0f})
    {
        SCOPED_TRACE(dt);
        const std::vector<ParticleReadback> before = particles(c);
        step(c, {e}, dt);
        const std::vector<ParticleReadback> after = particles(c);
        size_t kept = 0;
        for (size_t i = 0; i < before.size(); ++i)
            if (before[i].life > 0.0f)
            {
                ASSERT_GT(after[i].life, 0.0f) << i;
                EXPECT_EQ(std::vector<float>(after[i].pos, after[i].pos + 3),
                          std::vector<float>(before[i].pos, before[i].pos + 3))
                    << i;
                ++kept;
            }
        EXPECT_EQ(live(c).size(), kept + (dt > 0.0f ? 10u : 0u));
    }
}

TEST_F(ParticleContainerTest, AChainOverTheStageLimitsKeepsTheLastGoodProgramRunning)
{
    particlecontainerfx* c = container("particles", 4096);
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    link(c, "modifier", output(e, "modifier"));
    step(c, {e}, 1.0f / 60.0f);
    ASSERT_EQ(live(c).size(), 8u);
    // Each factor binds one uniform block: more than a stage may hold.
    std::vector<EngineComponent*> factors;
    for (int i = 0; i < 20; ++i)
    {
        EngineComponent* factor = create("ModifierFactorMulAdd", "scale");
        factor->PostConfigure();
        factors.push_back(factor);
        c->FindInput("modifier")->connections.push_back(output(factor, "mf")->id);
    }
    c->OnInputChanged(c->FindInput("modifier")->id);
    status.messages.clear();
    step(c, {e}, 1.0f / 60.0f);
    EXPECT_EQ(status.messages.size(), 1u);
    EXPECT_EQ(c->lifecycleProgram->errorFlags, 0u);
    EXPECT_EQ(c->lifecycleProgram->defines.at("INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK").find("VM1"),
              std::string::npos);
    EXPECT_EQ(live(c).size(), 16u);
}
} // namespace
