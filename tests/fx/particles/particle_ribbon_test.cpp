/*
 * Simulates small particle containers, draws them as ribbons through a ring of past positions, and
 * checks buffers read back from the GPU together with the commands the observer saw. The fixture
 * builds a container, an emitter, a velocity modifier and a ribbon renderer, but the renderer
 * stays unlinked until a test calls show(). Tests then either step the container and take
 * snapshots by hand, or run whole scene frames that do both. Observed commands pile up in one
 * shared list, so a test clears it before the frame it wants to count. Later tests check
 * generators that place instances on the ring or on the particles.
 */
#include "block_words.h"
#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "fx/geometry/vertex_modifiers.h"
#include "fx/particles/particle_accelerator.h"
#include "fx/particles/particle_instancing.h"
#include "fx/particles/particle_modifiers.h"
#include "fx/particles/particle_ribbon_renderer.h"
#include "log_capture.h"
#include "particle_gpu_fixture.h"
#include "renderer/materials/material.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <span>

namespace
{
// Also the stride of a ring slot when only this container is linked: particle i of slot s is
// element s * 100 + i.
constexpr int32_t kParticles = 100;
constexpr float kSpeed = 1.5f; // along +x
const vec3 kStart = {-1.2f, 2.6f, -1.0f};

// Positions are packed at 12 bytes with no padding, so element 2 starts at byte 24. The caller
// keeps element below bytes.size() / 12.
vec3 at(const std::vector<uint8_t>& bytes, size_t element)
{
    vec3 p;
    memcpy(&p, bytes.data() + element * 12, 12);
    return p;
}

float distance(vec3 a, vec3 b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

// Particles born in a small ball at kStart that drift along +x, drawn as ribbons in the scene.
class RibbonRendererTest : public ParticleGpuTest
{
  protected:
    // Leaves the container and the renderer unlinked, so a test can look at the renderer while it
    // has no particles.
    void SetUp() override
    {
        ParticleGpuTest::SetUp();
        cloud = container("particles", kParticles);
        ball = emitter("ParticleEmitterPrimitive", "ball");
        // Births stay within 0.02 of kStart, which the 0.03 tolerance of the accelerator test
        // relies on.
        ball->cvar("radius")->value = {0.02f, 0.02f, 0.02f, 0};
        ball->cvar("position")->value = {kStart.x, kStart.y, kStart.z, 0};
        // A step of 0.1 s asks for 600 births and one of 1/30 s for 200, both more than the 100
        // places, so the container is full after its first step.
        ball->cvar("emission rate")->value.x = 6000.0f;
        drift = static_cast<particlemodifierfx*>(create("ParticleModifierVelocity", "drift"));
        drift->cvar("Radius")->value = {100, 100, 100, 0};
        drift->cvar("Velocity")->value = {kSpeed, 0, 0, 0};
        drift->PostConfigure();
        link(cloud, "modifier", output(ball, "modifier"));
        link(cloud, "modifier", output(drift, "modifier"));
        ribbon = static_cast<particlerendererribbonfx*>(create("ParticleRendererRibbon", "ribbon"));
        declaredCvar(ribbon, "thickness").value.x = 0.15f;
        ribbon->PostConfigure();
        // Installed last, so that no command issued during set-up is recorded.
        commandObserverInstall(&observer);
    }
    void TearDown() override
    {
        // The observer is a member of this fixture, so the installed pointer is cleared before the
        // object goes away.
        commandObserverInstall(nullptr);
        ParticleGpuTest::TearDown();
    }

    // The renderer linked to the container and placed in the scene.
    void show()
    {
        // This link is also what gives the ring its size; the connection below puts the renderer
        // in the scene's group so that sceneFrame() draws it.
        link(ribbon, "particles", output(cloud, "particles"));
        group->childInput->connections.push_back(ribbon->entityOutput->id);
    }

    // Returns every slot, not just the current one: 16 * 100 * 12 = 19200 bytes with one container
    // of 100.
    std::vector<uint8_t> ringPositions() const
    {
        return readBack(ribbon->ring.positions, ribbon->ring.positions->size);
    }
    // States take 8 bytes for each particle, not for each slot, and the age is the second word. It
    // counts the snapshots a live particle has in the ring: 3 after three snapshots, at most 16,
    // and 0 for a dead particle.
    std::vector<uint32_t> ringAges() const
    {
        const std::vector<uint8_t> bytes = readBack(ribbon->ring.states, ribbon->ring.states->size);
        std::vector<uint32_t> ages(bytes.size() / 8);
        for (size_t i = 0; i < ages.size(); ++i)
            memcpy(&ages[i], bytes.data() + i * 8 + 4, 4);
        return ages;
    }

    // Draws of the ribbon material: by the view in their transform, the frame camera's or a shadow map's.
    std::pair<int, int> ribbonDraws() const
    {
        const Matrix& view = player->controller->camera->view;
        int fromCamera = 0, fromShadow = 0;
        for (const ObservedCommand& command : observer.commands)
        {
            // A command without a transform record can't be sorted by view, and the at() below
            // would throw on it.
            if (!command.records.count("RibbonRenderParamsBuffer") || !command.records.count("TransformParamsBuffer"))
                continue;
            // The view matrix is the second 64 bytes of the record. It is compared bit for bit
            // with the camera's present view, so the camera must not move between the observed
            // frame and this call.
            const bool camera = memcmp(command.records.at("TransformParamsBuffer").data() + 64, view.m, 64) == 0;
            (camera ? fromCamera : fromShadow)++;
        }
        return {fromCamera, fromShadow};
    }

    // The generator's live instances' translations.
    static std::vector<vec3> instancePositions(EngineComponent* generator)
    {
        const InstanceBufferSet& set = *static_cast<InstancesResource*>(output(generator, "inst")->value)->set;
        const std::vector<uint8_t> params = readBack(set.paramsRange.buffer, 16);
        // The live count is the last of the four words in the parameter buffer.
        int32_t live = 0;
        memcpy(&live, params.data() + 12, 4);
        std::vector<vec3> positions;
        // With nothing live there are no rows to read, and a negative count would become a huge
        // size in the cast below.
        if (live <= 0)
            return positions;
        const std::vector<uint8_t> rows = readBack(set.transforms, uint64_t(live) * 48);
        for (int32_t i = 0; i < live; ++i)
        {
            // Each row set is a 3 by 4 matrix stored row by row, so the translation is the fourth
            // column: floats 3, 7 and 11.
            float m[12];
            memcpy(m, rows.data() + size_t(i) * 48, 48);
            positions.push_back({m[3], m[7], m[11]});
        }
        return positions;
    }

    // One frame of the generator's own work, after a frame of the scene.
    void generate(EngineComponent* generator)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        // No renderer runs here, so the tasks that Process() queues are called by hand, render
        // items first and functions after. The time step is zero, so no simulated time passes.
        RenderList list;
        const Timestep t{time, 0.0f, false};
        generator->Process(&list, t);
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, t);
        for (FunctionItem& item : list.functions)
            item.task(nullptr, t);
    }

    CommandObserver observer;
    particlecontainerfx* cloud = nullptr;
    particleemitterfx* ball = nullptr;
    particlemodifierfx* drift = nullptr;
    particlerendererribbonfx* ribbon = nullptr;
};

// Drives the container and the ring by hand instead of through sceneFrame(), so that both hold the
// same moment when they are read back.
TEST_F(RibbonRendererTest, SnapshotWritesTheCurrentPositionsIntoTheCurrentSlot)
{
    BufferBindings bindings;
    // Before show() there is no container and so nothing to bind; the map must stay empty.
    ribbon->GetSnapshotBindings(bindings);
    EXPECT_TRUE(bindings.empty());
    show();
    EXPECT_EQ(ribbon->ring.particles, kParticles);
    EXPECT_EQ(ribbon->ring.positions->size, uint64_t(kParticles) * 16 * 12);

    for (int frame = 0; frame < 3; ++frame)
    {
        step(cloud, {ball, drift}, 0.1f);
        // Comes after step(), so it copies the positions just reached. Three calls put the counter
        // and the current slot at 3, with slots 1 to 3 written.
        ribbon->Snapshot(Timestep{time, 0.1f, false}, true);
    }
    EXPECT_EQ(ribbon->ring.counter, 3);
    const std::vector<ParticleReadback> now = particles(cloud);
    const std::vector<uint8_t> ring = ringPositions();
    const std::vector<uint32_t> ages = ringAges();
    // Slot 3 starts at element 300 and the one before it at 200, so subtracting kParticles below
    // can't wrap around.
    const size_t slot = size_t(ribbon->ring.currentSlot()) * kParticles;
    for (int32_t i = 0; i < kParticles; ++i)
    {
        SCOPED_TRACE(i);
        ASSERT_GT(now[size_t(i)].life, 0.0f);
        const vec3 written = at(ring, slot + size_t(i));
        // The snapshot copies and doesn't compute, so the bytes must match exactly; the step
        // between two slots is a computed 0.15 and gets a tolerance.
        EXPECT_EQ(memcmp(&written, now[size_t(i)].pos, 12), 0);
        // Each slot a step of 0.1 s behind the next.
        EXPECT_NEAR(written.x - at(ring, slot - kParticles + size_t(i)).x, kSpeed * 0.1f, 1e-4f);
        EXPECT_EQ(ages[size_t(i)], 3u);
    }

    ribbon->GetSnapshotBindings(bindings);
    for (const char* name : {"RibbonPositionsData", "RibbonStatesData", "ParticlePositionsData", "ParticleStatesData"})
        EXPECT_TRUE(bindings.count(name)) << name;
    EXPECT_EQ(bindings.at("RibbonPositionsData").buffer, ribbon->ring.positions);
    // The block in the layout of the ribbon material's program, every member written: the rows, the ring.
    const BlockLayoutInfo* declared =
        shaderProgramBlockLayout(ribbon->material()->deferredProgram, "RibbonRenderParamsBuffer");
    ASSERT_NE(declared, nullptr);
    const BufferRange params = bindings.at("RibbonRenderParamsBuffer");
    // With an offset of -1 the buffer field holds the address of plain bytes in memory, which is
    // why word() can read it without a read-back.
    ASSERT_EQ(params.offset, -1);
    ASSERT_EQ(params.size, declared->size);
    // Takes each offset from the layout the shader declares, so the check follows the program and
    // not a C++ struct.
    const auto word = [&](const char* member)
    {
        int32_t value = 0;
        memcpy(&value, reinterpret_cast<const uint8_t*>(params.buffer) + declared->members.at(member).offset, 4);
        return value;
    };
    EXPECT_EQ(word("ribbon_segments"), 16);
    EXPECT_EQ(word("ribbon_current_slot"), 3);
    EXPECT_EQ(word("ribbon_particle_count"), kParticles);
    EXPECT_EQ(word("ribbon_particle_offset"), 0);
    EXPECT_EQ(word("ribbon_strips"), 1);
    // The bindings above carried an offset of 0. Packing again with 100, as a second container
    // would need, shows that the argument reaches the block.
    const GpuBlock packed = ribbon->RenderParams(kParticles);
    EXPECT_EQ(packed.faults(), std::vector<std::string>{});
    EXPECT_EQ(packed.unwritten(), std::vector<std::string>{});
    EXPECT_EQ(blockWords<float>(packed, *declared, "ribbon_thickness"), std::vector<float>{0.15f});
    EXPECT_EQ(blockWords<int32_t>(packed, *declared, "ribbon_particle_offset"), std::vector<int32_t>{kParticles});
}

// With two containers linked a slot is 130 elements long: 0 to 99 belong to cloud and 100 to 129
// to second, in the order they were linked.
TEST_F(RibbonRendererTest, EachContainerOfARibbonFillsItsOwnPartOfTheSlot)
{
    // A second, smaller container after the first: its particles follow the first's in every slot.
    particlecontainerfx* second = container("second", 30);
    particleemitterfx* spark = emitter("ParticleEmitterPrimitive", "spark");
    // Far from kStart, so positions taken from the wrong container would not match.
    spark->cvar("position")->value = {2.0f, -1.0f, 0.5f, 0};
    spark->cvar("emission rate")->value.x = 6000.0f;
    link(second, "modifier", output(spark, "modifier"));
    show();
    link(ribbon, "particles", output(second, "particles"));
    const int32_t n = kParticles + 30;
    for (int frame = 0; frame < 2; ++frame)
    {
        step(cloud, {ball, drift}, 0.1f);
        step(second, {spark}, 0.1f);
        // One snapshot covers both containers, so both are stepped before it.
        ribbon->Snapshot(Timestep{time, 0.1f, false}, true);
    }
    ASSERT_EQ(ribbon->ring.particles, n);
    const std::vector<uint8_t> ring = ringPositions();
    const std::vector<uint32_t> ages = ringAges();
    // After two snapshots the current slot is 2, which starts at element 260.
    const size_t slot = size_t(ribbon->ring.currentSlot()) * size_t(n);
    size_t element = slot;
    for (const particlecontainerfx* c : {cloud, second})
        for (const ParticleReadback& p : particles(c))
        {
            SCOPED_TRACE(element);
            const vec3 written = at(ring, element);
            EXPECT_EQ(memcmp(&written, p.pos, 12), 0);
            // These particles aren't asserted to be alive, so the expected age depends on life: 2
            // for a live one, 0 for a dead one.
            EXPECT_EQ(ages[element - slot], p.life > 0.0f ? 2u : 0u);
            ++element;
        }
    // Confirms that the two containers together filled the slot exactly, with no element left
    // over.
    EXPECT_EQ(element, slot + size_t(n));
}

TEST_F(RibbonRendererTest, BothDrawPathsShowRibbonsAlongTheParticlePaths)
{
    show();
    // Twelve frames of 1/30 s at 1.5 a second move the particles by up to about 0.6 along x, well
    // over the 0.3 asserted below.
    for (int frame = 0; frame < 12; ++frame)
        sceneFrame(1.0f / 30.0f);
    // The path runs from the birth ball to where the particles are now.
    const vec3 head = {particles(cloud)[0].pos[0], particles(cloud)[0].pos[1], particles(cloud)[0].pos[2]};
    ASSERT_GT(head.x - kStart.x, 0.3f);
    // The particles were born together and have all moved on to the head, so light at this point
    // can only come from the ribbons behind them.
    const vec3 middle = {(head.x + kStart.x) / 2, kStart.y, kStart.z};
    // A control point past the head that no ribbon reaches; it shows that the image didn't just
    // get brighter everywhere.
    const vec3 beyond = {head.x + 1.0f, kStart.y, kStart.z};
    struct Case
    {
        bool strips;
        ObservedCommand::Kind kind;
        uint32_t count, instances;
    };
    // Strips draw two vertices for each of 16 segments, 32 in all, with one instance per particle.
    // The indexed path has 15 gaps between 16 positions; 384 indices per gap fit 64 ribbons at six
    // each, so 100 ribbons need two instances.
    const Case cases[] = {{true, ObservedCommand::Draw, 32, kParticles},
                          {false, ObservedCommand::DrawIndexed, 384 * 15, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.strips);
        ribbon->renderAsStrips.value.x = c.strips ? 1.0f : 0.0f;
        // Hiding the material gives a reference image of the same scene, so the comparison below
        // measures the ribbons alone.
        ribbon->materialSlots.front().visible.value.x = 0.0f;
        const std::vector<uint8_t> without = render();
        ribbon->materialSlots.front().visible.value.x = 1.0f;
        // Cleared after the reference image, so the search below sees only commands of the render
        // with ribbons.
        observer.commands.clear();
        const std::vector<uint8_t> with = render();
        const auto draw = std::find_if(observer.commands.begin(), observer.commands.end(),
                                       [](const ObservedCommand& command)
                                       { return command.records.count("RibbonRenderParamsBuffer") > 0; });
        ASSERT_NE(draw, observer.commands.end());
        EXPECT_EQ(draw->kind, c.kind);
        EXPECT_EQ(draw->counts[0], c.count);
        EXPECT_EQ(draw->counts[1], c.instances);
        EXPECT_GT(brightness(with, middle), brightness(without, middle) + 20.0f);
        EXPECT_NEAR(brightness(with, beyond), brightness(without, beyond), 3.0f);
    }
}

TEST_F(RibbonRendererTest, TransparentRibbonsNeverReachAShadowMap)
{
    show();
    struct Case
    {
        bool transparent, casting;
        int camera, shadow;
    };
    // The last case matters most: a transparent ribbon that is asked to cast still makes no shadow
    // draw. The camera draws it once in every case.
    const Case cases[] = {{false, true, 1, 1}, {false, false, 1, 0}, {true, true, 1, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.transparent << c.casting);
        ribbon->transparent.value.x = c.transparent ? 1.0f : 0.0f;
        ribbon->shadowCasting.value.x = c.casting ? 1.0f : 0.0f;
        // The value was written directly, so the renderer is told of the change by hand.
        ribbon->VariableResourceModified(&ribbon->transparent);
        // This frame lets the new settings take effect; only the next one is counted.
        sceneFrame(1.0f / 30.0f);
        observer.commands.clear();
        sceneFrame(1.0f / 30.0f);
        EXPECT_EQ(ribbonDraws(), std::make_pair(c.camera, c.shadow));
        // The define is present only for transparent ribbons, so its presence is tested and not
        // its value.
        EXPECT_EQ(ribbon->material()->shadowProgram->defines.count("RIBBON_MATERIAL_TRANSPARENT"),
                  c.transparent ? 1u : 0u);
    }
}

TEST_F(RibbonRendererTest, BrokenVertexModifierChainIsReportedAndTheLastGoodProgramStays)
{
    show();
    EngineComponent* twist = create("VertexModifierTwist", "twist");
    twist->PostConfigure();
    link(ribbon, "vm", twist->allOutputs.front());
    for (int frame = 0; frame < 3; ++frame)
        sceneFrame(1.0f / 30.0f);
    // A copy and not a reference, so it keeps the working defines to compare with after the chain
    // breaks.
    const ShaderDefines good = ribbon->material()->deferredProgram->defines;
    ASSERT_NE(good.at("INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK").find("twist"), std::string::npos);
    ASSERT_TRUE(status.messages.empty());

    // An instance modifier's record has no place in a vertex chain.
    EngineComponent* wrong = create("InstanceModifierFactorToScale", "wrong");
    // Added behind twist and not in its place, so the chain now holds one valid record followed by
    // one that isn't.
    link(ribbon, "vm", wrong->allOutputs.front());
    // Counts from 1 so that frame equals the number of messages expected: the error is reported
    // again in every frame, while the ribbon is still drawn with the old program.
    for (int frame = 1; frame <= 3; ++frame)
    {
        observer.commands.clear();
        sceneFrame(1.0f / 30.0f);
        EXPECT_EQ(status.messages.size(), size_t(frame));
        EXPECT_EQ(ribbon->material()->deferredProgram->defines, good);
        EXPECT_EQ(ribbonDraws().first, 1);
    }
}

TEST_F(RibbonRendererTest, AcceleratorFillsTheRingWithAWholePathInOneFrame)
{
    show();
    // Both are handed over to the accelerator. If they also advanced with the frame, the counter
    // would not rise by exactly 16.
    cloud->externalUpdate.value.x = 1.0f;
    ribbon->externalUpdate.value.x = 1.0f;
    auto* accelerator = static_cast<particleacceleratorfx*>(create("ParticleAccelerator", "accelerator"));
    link(accelerator, "particles", output(cloud, "particles"));
    link(accelerator, "ribbon renderer", ribbon->entityOutput.get());
    // The accelerator's own step sets the spacing of the slots here, not the 1/30 s of the frame.
    const float h = accelerator->timeStep.value.x;

    std::vector<uint8_t> first;
    // The second frame goes round the ring again and must end with the same picture: slot 1 back
    // at the birth ball and ages still 16.
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        sceneFrame(1.0f / 30.0f);
        EXPECT_EQ(ribbon->ring.counter, 16 * (frame + 1));
        const std::vector<uint8_t> ring = ringPositions();
        const std::vector<uint32_t> ages = ringAges();
        for (int32_t i = 0; i < kParticles; ++i)
        {
            SCOPED_TRACE(i);
            EXPECT_EQ(ages[size_t(i)], 16u);
            // Snapshot k (1 to 16) lands in slot k mod 16: slot 1 holds the first step, fresh from the birth
            // ball, and each later slot is a step ahead of the one before.
            EXPECT_LT(distance(at(ring, size_t(kParticles + i)), kStart), 0.03f + kSpeed * h);
            // Compares slot k with k + 1, and slot 15 with slot 0, which holds the sixteenth
            // snapshot. The pair 0 and 1 is left out because it joins the newest position to the
            // oldest.
            for (int32_t k = 1; k < 16; ++k)
                EXPECT_NEAR(at(ring, size_t((k + 1) % 16 * kParticles + i)).x - at(ring, size_t(k * kParticles + i)).x,
                            kSpeed * h, 1e-4f);
        }
        if (frame == 0)
            first = ring;
    }

    // A paused frame leaves the ring as it was.
    observer.commands.clear();
    sceneFrame(0.0f);
    EXPECT_EQ(ribbon->ring.counter, 32);
    // An unchanged counter isn't enough; the snapshot program must not be dispatched at all.
    EXPECT_TRUE(observer.of("shaders/particles/ribbon_renderer_new_frame.comp").empty());
}

TEST_F(RibbonRendererTest, RibbonInstancesLieOnRingPositions)
{
    show();
    auto* generator = static_cast<instancingribbonfx*>(create("InstancingRibbon", "along"));
    // More frames than the ring has slots, so every slot is written before the instances are
    // compared with it.
    for (int frame = 0; frame < 20; ++frame)
        sceneFrame(1.0f / 30.0f);

    // With nothing connected the generator must report the reason and leave no live instances.
    generate(generator);
    EXPECT_TRUE(instancePositions(generator).empty());
    EXPECT_EQ(status.messages.back(), "No valid ribbon renderer connected or wrong component type");

    // A renderer of another kind is refused alike.
    link(generator, "fx_ent", sphere->entityOutput.get());
    generate(generator);
    EXPECT_TRUE(instancePositions(generator).empty());
    EXPECT_EQ(status.messages.back(), "No valid ribbon renderer connected or wrong component type");

    // link() adds to the connections, so the refused sphere has to be removed first.
    generator->FindInput("fx_ent")->connections.clear();
    link(generator, "fx_ent", ribbon->entityOutput.get());
    generator->skipSegments.value.x = 4.0f;
    // The two earlier refusals are still in the list, so the check is that it doesn't grow.
    const size_t reported = status.messages.size();
    generate(generator);
    EXPECT_EQ(status.messages.size(), reported);
    const std::vector<vec3> placed = instancePositions(generator);
    // 1000 / (16 / 4) = 250 ribbons of 4 instances: all 100 particles' ribbons.
    EXPECT_EQ(placed.size(), size_t(kParticles) * 4);
    const std::vector<uint8_t> ring = ringPositions();
    for (const vec3& p : placed)
    {
        // No order of instances is assumed: each one is searched for among all 1600 positions in
        // the ring.
        float nearest = 1e9f;
        for (size_t e = 0; e < size_t(kParticles) * 16; ++e)
            nearest = std::min(nearest, distance(p, at(ring, e)));
        EXPECT_LT(nearest, 1e-5f);
    }
}

// The snapshot program's block, in the layout the program declares: every member written with its value.
TEST_F(RibbonRendererTest, SnapshotBlockMatchesTheProgram)
{
    ShaderProgram* program = shaderCreateComputeProgram("shaders/particles/ribbon_renderer_new_frame.comp", {});
    const BlockLayoutInfo* declared = shaderProgramBlockLayout(program, "ParticleSnapshotParamsBuffer");
    ASSERT_NE(declared, nullptr);
    for (const bool newSlot : {false, true})
    {
        // 48, 100 and the flag all differ, so a member written in another's place would show.
        const GpuBlock params = particlerendererribbonfx::SnapshotParams(program, 48, 100, newSlot);
        EXPECT_TRUE(params.faults().empty());
        EXPECT_TRUE(params.unwritten().empty());
        const std::pair<const char*, int32_t> ints[] = {
            {"snapshot_first_element", 48}, {"snapshot_count", 100}, {"snapshot_new_slot", newSlot ? 1 : 0}};
        for (const auto& [member, expected] : ints)
            EXPECT_EQ(blockWords<int32_t>(params, *declared, member), std::vector<int32_t>{expected}) << member;
    }
}

// Both generators' blocks in their programs' layouts: rows that would leave the population clamp (a start below
// 0, a step below 1), the seed truncates, the ring's words are zero without a valid renderer; every member is
// written.
TEST_F(RibbonRendererTest, InstancingBlocksTakeTheClampedRows)
{
    auto* along = static_cast<instancingribbonfx*>(create("InstancingRibbon", "along"));
    auto* on = static_cast<instancingparticlesfx*>(create("InstancingParticles", "on particles"));
    show();
    // One frame with the renderer in place gives the ring a current slot before the table below
    // reads it.
    sceneFrame(1.0f / 30.0f);
    const RibbonSnapshotRing& ring = ribbon->ring;
    ASSERT_EQ(ring.segments, 16);
    // Every member written, none missed, and the int members as expected.
    const auto expectInts = [](const GpuBlock& params, const BlockLayoutInfo& declared,
                               std::span<const char* const> members, const std::vector<int32_t>& words)
    {
        EXPECT_TRUE(params.faults().empty());
        EXPECT_TRUE(params.unwritten().empty());
        for (size_t i = 0; i < members.size(); ++i)
            EXPECT_EQ(blockWords<int32_t>(params, declared, members[i]), std::vector<int32_t>{words[i]}) << members[i];
    };
    const char* const ribbonMembers[] = {"first_ribbon", "skip_ribbons", "skip_segments",
                                         "ribbon_count", "newest_slot",  "ring_length"};
    struct RibbonCase
    {
        float first, skipRibbons, skipSegments;
        const RibbonSnapshotRing* ring;
        std::vector<int32_t> words; // in the order of ribbonMembers
    };
    // In the second row -5, 0 and -3 become 0, 1 and 1. The third changes only its -2, to 1. The
    // last has no ring: its three settings pass unchanged and the ring's words are 0.
    const RibbonCase ribbons[] = {
        {0, 1, 4, &ring, {0, 1, 4, kParticles, ring.currentSlot(), 16}},
        {-5, 0, -3, &ring, {0, 1, 1, kParticles, ring.currentSlot(), 16}},
        {3, -2, 2, &ring, {3, 1, 2, kParticles, ring.currentSlot(), 16}},
        {2, 3, 1, nullptr, {2, 3, 1, 0, 0, 0}},
    };
    const BlockLayoutInfo* declared = shaderProgramBlockLayout(along->core.program, "InstancingGeneratorParamsBuffer");
    ASSERT_NE(declared, nullptr);
    for (const RibbonCase& c : ribbons)
    {
        SCOPED_TRACE(testing::Message() << c.first << " " << c.skipRibbons << " " << c.skipSegments);
        declaredCvar(along, "First Ribbons").value.x = c.first;
        declaredCvar(along, "Skip Ribbons").value.x = c.skipRibbons;
        declaredCvar(along, "Skip Segments").value.x = c.skipSegments;
        expectInts(along->Params(c.ring), *declared, ribbonMembers, c.words);
    }

    struct ParticlesCase
    {
        float seed, first, skip;
        int32_t capacity;
        std::vector<int32_t> words; // seed, first, skip, capacity
    };
    // 99.9 must give 99, where rounding would give 100. A capacity of 0 passes through unclamped,
    // unlike the first and skip values.
    const ParticlesCase particles[] = {
        {50, 0, 1, 30000, {50, 0, 1, 30000}},
        {99.9f, 4, 3, 100, {99, 4, 3, 100}},
        {0, -2, 0, 100, {0, 0, 1, 100}},
        {10, 1, -4, 0, {10, 1, 1, 0}},
    };
    const char* const particleMembers[] = {"instancing_seed", "first_particle", "skip_particle", "particle_capacity"};
    // Both programs declare a block of this name with different members, so the layout is fetched
    // again from the second generator's program.
    declared = shaderProgramBlockLayout(on->core.program, "InstancingGeneratorParamsBuffer");
    ASSERT_NE(declared, nullptr);
    // The only float member, so it is compared apart from the integers; the same value must appear
    // in every case.
    declaredCvar(on, "Fade InOut Lifetime").value.x = 2.5f;
    for (const ParticlesCase& c : particles)
    {
        SCOPED_TRACE(c.seed);
        declaredCvar(on, "seed").value.x = c.seed;
        declaredCvar(on, "First Particle").value.x = c.first;
        declaredCvar(on, "Skip Particle").value.x = c.skip;
        const GpuBlock params = on->Params(c.capacity);
        expectInts(params, *declared, particleMembers, c.words);
        EXPECT_EQ(blockWords<float>(params, *declared, "fade_in_out_lifetime"), std::vector<float>{2.5f});
    }
}

TEST_F(RibbonRendererTest, ParticleInstancesSitOnLiveParticlesAndGoWithTheContainer)
{
    auto* generator = static_cast<instancingparticlesfx*>(create("InstancingParticles", "on particles"));
    link(generator, "particles", output(cloud, "particles"));
    step(cloud, {ball, drift}, 0.1f);
    generate(generator);

    const std::vector<ParticleReadback> alive = live(cloud);
    // A full container makes the expected number of instances exact.
    ASSERT_EQ(alive.size(), size_t(kParticles));
    const std::vector<vec3> placed = instancePositions(generator);
    ASSERT_EQ(placed.size(), alive.size());
    // Coordinates are compared for exact equality, since instances take over particle positions
    // unchanged; their order isn't assumed.
    for (const vec3& p : placed)
        EXPECT_TRUE(std::any_of(alive.begin(), alive.end(),
                                [&](const ParticleReadback& q)
                                { return p.x == q.pos[0] && p.y == q.pos[1] && p.z == q.pos[2]; }));
    EXPECT_TRUE(status.messages.empty());

    generator->FindInput("particles")->connections.clear();
    // Clearing the vector directly notifies nobody, so the generator is told by hand that its
    // input changed.
    generator->OnInputChanged(generator->FindInput("particles")->id);
    generate(generator);
    EXPECT_TRUE(instancePositions(generator).empty());
    EXPECT_EQ(status.messages.back(), "No particle container connected or wrong component type");
}

TEST_F(RibbonRendererTest, ParticleInstancesAreMadeBeforeTheDrawsOfTheirFrame)
{
    auto* generator = static_cast<instancingparticlesfx*>(create("InstancingParticles", "on particles"));
    link(generator, "particles", output(cloud, "particles"));
    // Gives the generator a consumer in the scene, so its output has to be ready before that frame
    // is drawn.
    sphere->FindInput("inst")->connections.push_back(output(generator, "inst")->id);
    // The first frame is left out of both the commands and the log; the checks apply to the
    // second.
    sceneFrame(1.0f / 30.0f);
    observer.commands.clear();
    const std::string log = capturedLog([&] { sceneFrame(1.0f / 30.0f); });
    EXPECT_EQ(log.find("never placed"), std::string::npos) << log;

    const auto& commands = observer.commands;
    // Whatever isn't a dispatch of either kind counts as a draw, shadow map draws included.
    const auto isDraw = [](const ObservedCommand& c)
    { return c.kind != ObservedCommand::Dispatch && c.kind != ObservedCommand::DispatchIndirect; };
    const auto generated =
        std::find_if(commands.begin(), commands.end(),
                     [](const ObservedCommand& c) { return c.program == instancingparticlesfx::kProgramFile; });
    const auto firstDraw = std::find_if(commands.begin(), commands.end(), isDraw);
    ASSERT_NE(generated, commands.end()) << "the generator ran";
    ASSERT_NE(firstDraw, commands.end());
    // Commands are stored in the order they were issued, so a smaller index means earlier. The
    // generator must precede the first draw of the frame, not just the sphere's own.
    EXPECT_LT(generated - commands.begin(), firstDraw - commands.begin());
}
} // namespace
