/*
 * Steps particle emitters through a container's lifecycle program on the GPU and checks the
 * results against values worked out by hand. An emitter's Process fills its parameter record for
 * the frame and its code and binding records; the container, which runs after its producers, joins
 * the linked records into one program and dispatches it. The tests look at both ends: record
 * fields such as "pending" on the emitter, and particles read back from the container's buffers.
 * Producers therefore go into each step in dependency order, with a replicator ahead of the
 * emitter that places particles on its instances.
 */
#include "fx/instancing/replicator.h"
#include "fx/particles/particle_modifiers.h"
#include "particle_gpu_fixture.h"
#include "renderer/instance_buffer_set.h"
#include "renderer/layer_scene.h"
#include "shaders/shader_program.h"

#include <cmath>
#include <set>
#include <tuple>

namespace
{
using ParticleEmittersTest = ParticleGpuTest;

// Kept at file scope because the sink is a plain function pointer and can't capture a test's
// locals. It outlives a test, so whoever installs the sink clears it first.
std::vector<EngineComponent*> gizmos;
GizmoRequest* recordGizmo(EngineComponent* component, int32_t, Camera*, const Matrix&, const Matrix&, const float*,
                          int32_t)
{
    gizmos.push_back(component);
    return nullptr;
}

TEST_F(ParticleEmittersTest, RecordsOfOneFrameAtSixtyFramesASecond)
{
    EngineComponent* ring = create("Replicator", "ring");
    ring->PostConfigure();
    struct Case
    {
        const char* type;
        bool withInstances;
        // Whole particles due in the first frame: 500/60 = 8.33 gives 8, and 50/60 = 0.83 gives 0.
        // The instance emitter without a set has 0 in spite of its rate.
        int32_t pending;
        // The unrounded share of the frame, which stays in the record even where nothing may be
        // emitted.
        float emission;
    };
    // Defaults: 500/s for all but the surface emitter's 50/s, whose frame share is below one.
    const Case cases[] = {
        {"ParticleEmitterPrimitive", false, 8, 500.0f / 60.0f}, {"ParticleEmitterScreen", false, 8, 500.0f / 60.0f},
        {"ParticleEmitterGeometry", false, 0, 50.0f / 60.0f},   {"ParticleEmitterInstances", true, 8, 500.0f / 60.0f},
        {"ParticleEmitterInstances", false, 0, 500.0f / 60.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.type) + (c.withInstances ? " on a set" : ""));
        particleemitterfx* e = emitter(c.type, "emitter");
        if (c.withInstances)
            link(e, "inst", output(ring, "inst"));
        // A new container for each row starts empty, so its live count after one step is that
        // row's emission alone.
        particlecontainerfx* particles = container("particles", 256);
        link(particles, "modifier", output(e, "modifier"));
        step(particles, {ring, e}, 1.0f / 60.0f);
        EXPECT_EQ(field<int32_t>(e, "pending"), c.pending);
        EXPECT_FLOAT_EQ(field<float>(e, e->member.emission), c.emission);
        // The buffer is made up of whole 16-byte units, so it may be larger than the parameters it
        // holds but not smaller.
        EXPECT_EQ(e->buffer->size % 16, 0u);
        EXPECT_GE(e->buffer->size, e->params->size);
        // The shader has to create exactly as many particles as the record allowed.
        EXPECT_EQ(live(particles).size(), size_t(c.pending));
    }
}

TEST_F(ParticleEmittersTest, PrimitiveRecordHoldsItsFrameAndHalfSize)
{
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    e->cvar("position")->value = {1, 2, 3, 0};
    e->cvar("radius")->value = {2, 2, 2, 0};
    e->cvar("size")->value = {0.5f, 1, 2, 0};
    e->cvar("primitive")->value.x = 1.0f; // cube
    particlecontainerfx* c = container("particles", 4096);
    link(c, "modifier", output(e, "modifier"));
    // Six frames of 8.33 particles come to 50 only if the fraction is carried on: 8, 8, 9, 8, 8,
    // 9. Dropping it would give 48.
    for (int frame = 0; frame < 6; ++frame)
        step(c, {e}, 1.0f / 60.0f);
    // The record starts with a 4x4 matrix: the radius 2 on the diagonal and the position as the
    // last element of the first three rows, at floats 3, 7 and 11.
    const float expected[] = {2, 0, 0, 1, 0, 2, 0, 2, 0, 0, 2, 3, 0, 0, 0, 1};
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(field<float>(e, uint16_t(4 * i)), expected[i]) << i;
    // Half of the size's y, 1; the radius is not multiplied in, as the matrix already carries it.
    EXPECT_FLOAT_EQ(field<float>(e, "half_size_perimeter[1]"), 0.5f);
    EXPECT_FLOAT_EQ(field<float>(e, "shape[0]"), 1.0f);
    // Inside the cube of half size (0.25, 0.5, 1) scaled by the radius 2 about (1, 2, 3).
    const std::vector<ParticleReadback> alive = live(c);
    EXPECT_EQ(alive.size(), 50u);
    // Nothing in the chain moves particles, so these are still the places of birth. The limits are
    // half size times radius, 0.25 * 2 = 0.5 on x, plus a little for rounding.
    for (const ParticleReadback& p : alive)
    {
        EXPECT_LE(std::abs(p.pos[0] - 1.0f), 0.5001f);
        EXPECT_LE(std::abs(p.pos[1] - 2.0f), 1.0001f);
        EXPECT_LE(std::abs(p.pos[2] - 3.0f), 2.0001f);
    }
}

TEST_F(ParticleEmittersTest, InstanceEmitterSeedMovesEveryFrameAndFollowsTheSet)
{
    auto* ring = static_cast<replicatorfx*>(create("Replicator", "ring"));
    ring->replicas.value.x = 4.0f;
    ring->instancePosition.value = {2, 0, 0, 0}; // a row at x = -3, -1, 1, 3
    ring->PostConfigure();
    particleemitterfx* e = emitter("ParticleEmitterInstances", "sparks");
    link(e, "inst", output(ring, "inst"));
    particlecontainerfx* c = container("particles", 1024);
    link(c, "modifier", output(e, "modifier"));
    // The first frame grows the set, replacing its buffers after the emitter ran: the particles still start
    // on the instances placed in that frame.
    step(c, {ring, e}, 1.0f / 60.0f);
    const std::vector<ParticleReadback> first = live(c);
    ASSERT_FALSE(first.empty());
    for (const ParticleReadback& p : first)
    {
        // The row is symmetric about the origin, so the absolute value folds its four places into
        // two, 1 and 3.
        const float x = std::abs(p.pos[0]);
        EXPECT_TRUE(std::abs(x - 1.0f) < 1e-3f || std::abs(x - 3.0f) < 1e-3f) << p.pos[0];
    }
    const size_t before = first.size();
    step(c, {ring, e}, 1.0f / 60.0f);
    const float seed = field<float>(e, "seed");
    // Seed and budget are copied here because the next step overwrites them in the same record.
    const size_t spent = size_t(field<int32_t>(e, "pending"));
    step(c, {ring, e}, 1.0f / 60.0f);
    EXPECT_FLOAT_EQ(field<float>(e, "seed"), seed + 1.0f);
    // 500/s with the fraction carried: 8 and 9.
    EXPECT_EQ(spent + size_t(field<int32_t>(e, "pending")), 17u);
    // The record refers to the set on the output itself; the first frame's growth replaced the
    // buffers within it.
    EXPECT_EQ(e->record.instances, static_cast<InstancesResource*>(output(ring, "inst")->value)->set);
    EXPECT_EQ(live(c).size(), before + 17u);
}

// A run that its stepper starts again every frame (the accelerator's) arms each step from the run's start: the
// budget of the step's own time, the fraction carried from step to step only, and an instance seed that follows
// the step. The same steps give the same records, whatever frames went before.
TEST_F(ParticleEmittersTest, RestartedRunsArmTheSameRecordsWhateverTheFrames)
{
    EngineComponent* ring = create("Replicator", "ring");
    ring->PostConfigure();
    for (const char* type : {"ParticleEmitterPrimitive", "ParticleEmitterInstances"})
    {
        SCOPED_TRACE(type);
        const bool instances = std::string(type) == "ParticleEmitterInstances";
        particleemitterfx* e = emitter(type, "emitter");
        e->cvar("emission rate")->value.x = 30.0f;
        if (instances)
            link(e, "inst", output(ring, "inst"));
        particlecontainerfx* particles = container("particles", 256);
        link(particles, "modifier", output(e, "modifier"));
        // Budget and seed of each armed step, one list for each run.
        std::vector<std::pair<int32_t, float>> runs[2];
        for (auto& run : runs)
        {
            // Frames of other lengths between the runs leave other fractions in the frame budget.
            step(particles, {ring, e}, &run == &runs[0] ? 1.0f / 60.0f : 1.0f / 7.0f);
            for (uint32_t k = 0; k < 4; ++k)
            {
                // Step 0 has to drop what the frame before left over. The first run's frame leaves
                // 30/60 = 0.5 of a particle, which added to 1.5 would make the first budget 2
                // instead of 1.
                e->ArmRestartedStep(0.05f, k);
                // The primitive emitter's runs are compared by budget alone, so 0 stands in the
                // place of the seed.
                run.emplace_back(field<int32_t>(e, "pending"), instances ? field<float>(e, "seed") : 0.0f);
            }
        }
        // Compared exactly, floats included: a tolerance would hide a dependence on the frames in
        // between.
        EXPECT_EQ(runs[0], runs[1]);
        // 30 a second in steps of 0.05 s: 1.5 a step.
        const int32_t budgets[] = {1, 2, 1, 2};
        // The fraction at work: 1.5 gives 1 and leaves 0.5, then 0.5 + 1.5 = 2 gives 2 and leaves
        // nothing, and the pattern starts again.
        for (uint32_t k = 0; k < 4; ++k)
        {
            EXPECT_EQ(runs[0][k].first, budgets[k]) << k;
            if (instances)
            {
                // The seed follows the step number k alone: 50, 51, 52, 53 in both runs.
                EXPECT_FLOAT_EQ(runs[0][k].second, 50.0f + float(k)) << k;
            }
        }
    }
}

TEST_F(ParticleEmittersTest, WrongLinksAreRefusedOnEveryInput)
{
    particlecontainerfx* c = container("particles", 256);
    EngineComponent* renderer = create("ParticleRendererInstanced", "tetra");
    particleemitterfx* instances = emitter("ParticleEmitterInstances", "on instances");
    particleemitterfx* surfaces = emitter("ParticleEmitterGeometry", "on surfaces");
    // The default of 50/s gives 0.83 in the first frame, so "pending" would be 0 even for an
    // accepted link and the check would prove nothing.
    surfaces->cvar("emission rate")->value.x = 100.0f; // at least one particle a frame
    struct Case
    {
        const char* name;
        EngineComponent* consumer;
        const char* input;
        OutputPin* from;
        // Whether the refusal leaves a status message. Pins of the wrong kind do; a camera is a
        // valid entity that merely has no surfaces, so it is passed over silently.
        bool reported;
    };
    const Case cases[] = {
        {"emitter code as particles", renderer, "particles", output(instances, "modifier"), true},
        {"particles as instances", instances, "inst", output(c, "particles"), true},
        {"particles as a surface source", surfaces, "fx_ent", output(c, "particles"), true},
        {"a camera: no surfaces", surfaces, "fx_ent", camera->entityOutput.get(), false},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        InputPin* input = row.consumer->FindInput(row.input);
        input->connections = {row.from->id};
        // Without this, the message of an earlier row would count for the camera row, which
        // expects none.
        status.messages.clear();
        RenderList list;
        row.consumer->Process(&list, Timestep{1.0f, 1.0f / 60.0f, false});
        if (row.consumer == renderer)
            EXPECT_TRUE(static_cast<particlerendererfx*>(renderer)->LinkedContainers().empty());
        else
            EXPECT_EQ(field<int32_t>(static_cast<particleemitterfx*>(row.consumer), "pending"), 0);
        EXPECT_EQ(!status.messages.empty(), row.reported);
        input->connections.clear();
    }
}

TEST_F(ParticleEmittersTest, SurfaceEmitterKeepsItsPinsAndFactorsAndAsksForOneGizmoAFrame)
{
    particleemitterfx* e = emitter("ParticleEmitterGeometry", "on surfaces");
    EXPECT_NE(e->childInput, nullptr);
    EXPECT_NE(e->entityOutput, nullptr);
    EngineComponent* mulAdd = create("ModifierFactorMulAdd", "scale");
    EngineComponent* absolute = create("ModifierFactorAbsolute", "absolute");
    for (EngineComponent* factor : {mulAdd, absolute})
    {
        factor->PostConfigure();
        link(e, "mf", output(factor, "mf"));
    }
    // A record of another kind on "mf" is left out, and takes no number.
    particleemitterfx* other = emitter("ParticleEmitterPrimitive", "not a factor");
    link(e, "mf", output(other, "modifier"));
    e->cvar("Area Constrained")->value.x = 1.0f; // area constrained: the gizmo item is pushed
    // The sink stays installed until it is replaced, so it is taken out again once the passes have
    // run.
    renderSetTransformGizmoSink(recordGizmo);
    gizmos.clear();
    RenderList list;
    e->Process(&list, Timestep{1.0f, 1.0f / 60.0f, false});
    ASSERT_EQ(list.items.size(), 1u);
    // The one queued item is run for three passes, as a renderer would do within a frame, yet only
    // one of them may ask for the gizmo.
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred})
        list.items.front().task(camera->camera, &list.items.front().matrix, pass, Timestep{});
    renderSetTransformGizmoSink(nullptr);
    EXPECT_EQ(gizmos.size(), 1u);

    // {Name} is still a literal placeholder here. The emitter can't know its place in a chain; the
    // container puts in the name, such as VM0, when it builds the program.
    const std::string& code = e->record.extraInlineBlocks.at("INLINE_PARTICLE_EMITTER_GEOMETRY_TRANSFORM_BLOCK_{Name}");
    const std::string& params = e->record.extraInlineBlocks.at("INLINE_PARTICLE_EMITTER_GEOMETRY_PARAMS_BLOCK_{Name}");
    EXPECT_NE(params.find("{Name}_0_params"), std::string::npos);
    EXPECT_NE(code.find("{Name}_0"), std::string::npos);
    // The Absolute factor has no parameters but still runs.
    EXPECT_NE(code.find("abs(modifier_factor.factor)"), std::string::npos) << code;
    EXPECT_EQ(e->record.extraBindings.count("{Name}"), 1u);
    EXPECT_EQ(e->record.extraBindings.count("{Name}_0"), 1u);
    // Number 1 belongs to the Absolute factor: it has code but no parameters, hence no binding.
    // The primitive emitter's link would have been number 2, which must not turn up.
    EXPECT_EQ(e->record.extraBindings.count("{Name}_1"), 0u);
    EXPECT_EQ(code.find("{Name}_2"), std::string::npos);
    EXPECT_EQ(code.find("particle_emitter_primitive_emit"), std::string::npos);
}

TEST_F(ParticleEmittersTest, EveryEmitterAndAFactorCompileIntoOneLifecycleProgram)
{
    particlecontainerfx* c = container("particles", 1024);
    EngineComponent* ring = create("Replicator", "ring");
    ring->PostConfigure();
    // Index 0 is the ring, so an emitter's chain number is its index less one: producers[1] is
    // VM0, producers[3] is VM2 and producers[5] is VM4.
    std::vector<EngineComponent*> producers = {ring};
    for (const char* type : {"ParticleEmitterGeometry", "ParticleEmitterPrimitive", "ParticleEmitterInstances",
                             "ParticleEmitterScreen", "ParticleEmitterGeometry"})
    {
        particleemitterfx* e = emitter(type, type);
        producers.push_back(e);
        link(c, "modifier", output(e, "modifier"));
    }
    EngineComponent* factor = create("ModifierFactorMulAdd", "scale");
    factor->PostConfigure();
    link(static_cast<particleemitterfx*>(producers[1]), "mf", output(factor, "mf"));
    link(static_cast<particleemitterfx*>(producers[5]), "mf", output(factor, "mf"));
    // The same factor now feeds three consumers and needs a separate name in each: VM0_0 and VM4_0
    // inside the surface emitters, and VM5 as the sixth link of the chain.
    link(c, "modifier", output(factor, "mf"));
    producers.push_back(factor);
    link(static_cast<particleemitterfx*>(producers[3]), "inst", output(ring, "inst"));

    GFXAPI::GetDeviceContext().beginNextFrame();
    RenderList list;
    const Timestep t{1.0f, 1.0f / 60.0f, false};
    // The container reads its producers' records, so they are filled first; UpdateForRendering
    // then builds the program whose source is searched below.
    for (EngineComponent* producer : producers)
        producer->Process(&list, t);
    c->Process(&list, t);
    c->UpdateForRendering(false);
    ASSERT_EQ(c->lifecycleProgram->errorFlags, 0u);
    const std::string& source = c->lifecycleProgram->compute->source;
    // Two surface emitters, each with its emit function and its own factor, named after its place.
    for (const char* name : {"#define PARTICLE_EMITTER_GEOMETRY_EMIT_NAME particle_emitter_geometry_emit_VM0\n",
                             "#define PARTICLE_EMITTER_GEOMETRY_EMIT_NAME particle_emitter_geometry_emit_VM4\n",
                             "modifier_factor_mul_add(VM0_0_params", "modifier_factor_mul_add(VM4_0_params",
                             "modifier_factor_mul_add(VM5_params"})
        EXPECT_NE(source.find(name), std::string::npos) << name;
    size_t emitFunctions = 0;
    // The source is the text before preprocessing, so both functions still carry the macro's name
    // and are told apart by the #define ahead of each. Searching on from at + 1 avoids finding the
    // same hit again.
    for (size_t at = source.find("void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME("); at != std::string::npos;
         at = source.find("void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME(", at + 1))
        ++emitFunctions;
    EXPECT_EQ(emitFunctions, 2u);
}

TEST_F(ParticleEmittersTest, SurfaceParticlesLieOnTheLinkedSurfaces)
{
    sphere->reflect.value.x = 1.0f;
    sphere->PostConfigure();
    create("Raytracer", "rt")->PostConfigure();
    player->PostConfigure();
    particlecontainerfx* c = container("particles", 2048);
    particleemitterfx* e = emitter("ParticleEmitterGeometry", "on the sphere");
    e->cvar("emission rate")->value.x = 100.0f;
    // Twelve frames last 0.2 s, so no particle can die before the count.
    e->cvar("lifetime")->value.x = 50.0f;
    link(e, "fx_ent", sphere->entityOutput.get());
    link(c, "modifier", output(e, "modifier"));
    EngineComponent* renderer = create("ParticleRendererInstanced", "tetra");
    link(renderer, "particles", output(c, "particles"));
    group->childInput->connections.push_back(renderer->entityOutput->id);
    for (int frame = 0; frame < 12; ++frame)
        sceneFrame(1.0f / 60.0f);
    activeRaytracer = nullptr;
    const std::vector<ParticleReadback> alive = live(c);
    // The first frame builds the partition the emitter reads from.
    EXPECT_GE(alive.size(), 15u);
    // 12 frames at 100/s make 20 particles at most. With nothing from the first frame about 18 are
    // left, and the lower limit allows for a few less.
    EXPECT_LE(alive.size(), 20u);
    std::set<std::tuple<float, float, float>> distinct;
    const float radius = sphere->object->boundsMax.x;
    for (const ParticleReadback& p : alive)
    {
        // Particles lie on flat triangles with corners on the sphere, so the distance can fall
        // somewhat short of the radius but exceed it only by rounding.
        const float d = std::hypot(p.pos[0] - centre.x, p.pos[1] - centre.y, p.pos[2] - centre.z);
        // The partition holds the sphere's coarser level.
        EXPECT_GT(d, 0.9f * radius);
        EXPECT_LT(d, 1.001f * radius);
        distinct.emplace(p.pos[0], p.pos[1], p.pos[2]);
    }
    // Two particles at exactly the same point would mean that a random draw was repeated.
    EXPECT_EQ(distinct.size(), alive.size());
}
// The emitters of a chain fill the slots free at the step's start by rank, in slot order: each emitter the ranks
// after those of the emitters before it, whatever order the device runs the slots in. The kill between the two
// frees the first emitter's newborns again within the step; such slots have no rank, so the second emitter takes
// the ranks after the first's instead of the slots the first has just filled.
TEST_F(ParticleEmittersTest, ChainedEmittersFillTheFreeSlotsByRankAndRunsRepeatBitForBit)
{
    constexpr uint32_t kSlots = 4096, kFirst = 100, kSecond = 50;
    particlecontainerfx* c = container("particles", int32_t(kSlots));
    particleemitterfx* first = emitter("ParticleEmitterPrimitive", "first");
    // At 60 steps a second this is exactly kFirst particles a step. A whole number leaves no
    // fraction to carry, so the second run gets the same budget as the first.
    first->cvar("emission rate")->value.x = float(kFirst) * 60.0f;
    first->cvar("color")->value = {1, 0, 0, 1};
    auto* kill = static_cast<particlemodifierfx*>(create("ParticleModifierKill", "newborns"));
    kill->cvar("Factor Base")->value.x = 0.0f;    // the factor 1 is out of its band
    kill->cvar("Max Lifetime")->value.x = 0.001f; // only particles born in this step
    kill->PostConfigure();
    particleemitterfx* second = emitter("ParticleEmitterPrimitive", "second");
    second->cvar("emission rate")->value.x = float(kSecond) * 60.0f;
    second->cvar("color")->value = {0, 0, 1, 1};
    // Link order is chain order: the kill has to run after the first emitter and before the
    // second.
    for (EngineComponent* record : {static_cast<EngineComponent*>(first), static_cast<EngineComponent*>(kill),
                                    static_cast<EngineComponent*>(second)})
        link(c, "modifier", output(record, "modifier"));

    // Three slots in five scattered over the container live on (white); the others are free.
    std::vector<uint32_t> start(kSlots * 4, 0);
    std::vector<bool> living(kSlots);
    const float life = 5.0f;
    for (uint32_t i = 0; i < kSlots; ++i)
    {
        // A fixed hash, so the pattern is the same on every run: the product's top byte modulo 5.
        // Slot 0 gives 0 and lives, slot 1 gives 158 % 5 = 3 and is free, slot 2 gives 60 % 5 = 0
        // and lives.
        living[i] = ((i * 2654435761u) >> 24) % 5 < 3;
        if (living[i])
        {
            // A slot's state is four words: the packed colour, then the life left as a float, then
            // here the same life again; the last stays 0. Free slots are zero throughout.
            start[i * 4] = 0xFFFFFFFFu;
            memcpy(&start[i * 4 + 1], &life, 4);
            memcpy(&start[i * 4 + 2], &life, 4);
        }
    }
    const std::vector<uint8_t> origin(kSlots * 12, 0);
    // Writes both buffers back to the start before stepping, so a second call differs from the
    // first only in what the components themselves carry over.
    const auto run = [&]
    {
        gpubufferWrite(c->buffers.states, 0, start.size() * 4, start.data());
        gpubufferWrite(c->buffers.positions, 0, origin.size(), origin.data());
        step(c, {first, kill, second}, 1.0f / 60.0f);
        return std::make_pair(readBack(c->buffers.positions, origin.size()), readBack(c->buffers.states, kSlots * 16));
    };
    const auto once = run();

    enum Kind
    {
        Untouched,
        Living,
        FirstKilled,
        Second,
        // Never expected, so a slot that fits no other kind always shows up as a mismatch.
        Other
    };
    std::vector<Kind> expected(kSlots), got(kSlots);
    uint32_t rank = 0;
    // The rank advances on free slots only. The second test sees it already incremented: the free
    // slot of rank 100 compares 101 <= 150 and is Second, rank 149 compares 150 and still is, rank
    // 150 compares 151 and stays Untouched.
    for (uint32_t i = 0; i < kSlots; ++i)
        expected[i] = living[i]                  ? Living
                      : rank++ < kFirst          ? FirstKilled
                      : rank <= kFirst + kSecond ? Second
                                                 : Untouched;
    for (uint32_t i = 0; i < kSlots; ++i)
    {
        uint32_t words[4];
        memcpy(words, once.second.data() + i * 16, 16);
        float left;
        memcpy(&left, &words[1], 4);
        const bool zero = !words[0] && !words[1] && !words[2] && !words[3];
        // Colours are packed with red in the lowest byte and alpha in the highest, so red reads
        // 0xFF0000FF and blue 0xFFFF0000. A killed particle keeps its colour with no life left,
        // which tells it from a slot that was never filled.
        got[i] = zero                                      ? Untouched
                 : left > 0.0f && words[0] == 0xFFFFFFFFu  ? Living
                 : left == 0.0f && words[0] == 0xFF0000FFu ? FirstKilled
                 : left > 0.0f && words[0] == 0xFFFF0000u  ? Second
                                                           : Other;
    }
    // The index of the first differing slot, or kSlots if there is none. The message below indexes
    // got with it, which is fine because it is only evaluated on failure.
    const size_t wrong = size_t(std::mismatch(got.begin(), got.end(), expected.begin()).first - got.begin());
    EXPECT_EQ(wrong, size_t(kSlots)) << "slot " << wrong << " is of kind " << got[wrong] << ", not " << expected[wrong];
    // Expected would hold fewer Second slots too if the pattern left under 150 free, so the count
    // is checked by itself.
    EXPECT_EQ(std::count(got.begin(), got.end(), Second), ptrdiff_t(kSecond));
    EXPECT_TRUE(run() == once) << "a second run from the same start differs";
}

} // namespace
