/*
 * Runs particle modifiers on a real device and checks them at three levels: the parameter block a
 * modifier packs, the lifecycle program a container builds from linked modifiers, and the
 * particles read back after stepping. The block tests evaluate a modifier alone with a chosen item
 * matrix and compare words of the buffer's shadow by byte offset. The chain tests link outputs
 * into a container, step producers before it, and look at the program source, the bound buffers or
 * the particle state. Values are written straight into a node's variables, so they must be set
 * before the frame that should use them. The last tests run whole scene frames and therefore reset
 * the global raytracer pointer themselves.
 */
#include "engine/api/gpu_buffer.h"
#include "fx/particles/particle_modifiers.h"
#include "gpu_test_device.h"
#include "graph/graph_file.h"
#include "particle_gpu_fixture.h"
#include "renderer/layer_scene.h"
#include "renderer/lookup_textures.h"
#include "sequencer/keyframes.h"
#include "shaders/shader_program.h"
#include "test_support.h"

#include <cmath>
#include <filesystem>
#include <functional>

namespace
{
class ParticleModifiersTest : public ParticleGpuTest
{
  protected:
    void SetUp() override
    {
        ParticleGpuTest::SetUp();
        lookupTexturesInstall(); // Swirl's falloff curve
    }

    // Configures the node before the caller changes any variable, so values a test sets afterwards
    // have to take effect through Process and the item's tasks. The cast is unchecked: the type
    // name must be that of a registered modifier.
    particlemodifierfx* modifier(const char* type, const char* name)
    {
        auto* m = static_cast<particlemodifierfx*>(create(type, name));
        m->PostConfigure();
        return m;
    }

    // One evaluation and the tasks of its item in the Geometry and Deferred passes, with the item matrix given.
    static void frameWith(particlemodifierfx* m, const Matrix& itemMatrix, Timestep t)
    {
        // No container takes part here, unlike in step. The tasks get the caller's matrix in place
        // of the item's own, so a test can tell a member filled from "Position" from one filled
        // from the matrix of the pass.
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        m->Process(&list, t);
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
                item.task(nullptr, &itemMatrix, pass, t);
    }

    template <class V> static V word(const GpuBufferHandle* buffer, uint16_t offset)
    {
        // Reads the CPU-side shadow, not the GPU. Copying the bytes avoids any alignment or
        // aliasing trouble, but V must be trivially copyable and nothing checks that the offset
        // lies inside the buffer.
        V value;
        memcpy(&value, buffer->shadow.get() + offset, sizeof(V));
        return value;
    }

    // A cloud of `count` particles in the unit sphere about the origin, alive for long, emitted in one frame; the
    // emitter then stops.
    particlecontainerfx* cloud(int32_t count, particleemitterfx*& e)
    {
        particlecontainerfx* c = container("cloud", count);
        e = emitter("ParticleEmitterPrimitive", "ball");
        // The rate is per second and the step below lasts 1/60 s, so count * 60 yields exactly
        // count particles: 256 * 60 = 15360 a second, times 1/60 is 256. Changing either the
        // factor or the step alone would leave the container partly filled.
        e->cvar("emission rate")->value.x = float(count) * 60.0f;
        e->cvar("lifetime")->value.x = 100.0f;
        e->cvar("lifetime randomness")->value.x = 0.0f;
        link(c, "modifier", output(e, "modifier"));
        step(c, {e}, 1.0f / 60.0f);
        // With emission stopped and a fixed lifetime of 100 s, later steps neither add particles
        // nor let them age out, so what changes afterwards comes from the modifier under test. The
        // emitter must still be passed to those steps as a producer.
        e->cvar("emission rate")->value.x = 0.0f;
        return c;
    }

    static std::vector<uint32_t> colours(const particlecontainerfx* c)
    {
        // A state record is 16 bytes with the packed colour in its first four; the life that
        // particles() reads follows at byte 4. Entries are in slot order and include dead
        // particles, so index i matches index i of particles().
        const std::vector<uint8_t> states = readBack(c->buffers.states, size_t(c->buffers.capacity) * 16);
        std::vector<uint32_t> all(size_t(c->buffers.capacity));
        for (size_t i = 0; i < all.size(); ++i)
            memcpy(&all[i], states.data() + i * 16, 4);
        return all;
    }
};

Matrix translation(float x, float y, float z)
{
    // The matrix is stored row by row with the translation in the last column, hence elements 3, 7
    // and 11.
    Matrix m;
    mat4Identity(&m);
    m.m[3] = x;
    m.m[7] = y;
    m.m[11] = z;
    return m;
}

TEST_F(ParticleModifiersTest, EveryBlockAfterOneUpload)
{
    // One expected 32-bit word of a block. A double holds every int32 and every float exactly, so
    // a single field serves both kinds, and the flag picks how the bytes are read.
    struct Word
    {
        uint16_t offset;
        double value;
        bool integer = false;
    };
    struct Case
    {
        const char* type;
        std::function<void(particlemodifierfx*)> set;
        std::vector<Word> words;
    };
    const float dt = 1.0f / 60.0f;
    // The item matrix lies elsewhere than "Position": only the members placed by the pass take its translation.
    const Matrix m = translation(5, 6, 7);
    // Each case sets a few variables and lists the words they should produce, along with some that
    // come from defaults. Velocity expects 1, 2, 3 at offsets 0 to 8, its own "Position", while
    // Swirl expects 5, 6, 7 there, the translation of the pass. Angles are entered in degrees and
    // stored in radians: Swirl's 180 becomes 3.14159274. Offsets left out of a list are not
    // checked, and a changed default can fail a case as well.
    const Case cases[] = {
        {"ParticleModifierVelocity",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {1, 2, 3, 0};
             x->cvar("Falloff")->value.x = 2;
             x->cvar("Inverse Falloff")->value.x = 1;
             x->cvar("Velocity")->value = {0, 1, 0, 0};
         },
         {{0, 1}, {4, 2}, {8, 3}, {12, 2, true}, {16, 1}, {28, 1, true}, {36, 1}, {44, dt}}},
        {"ParticleModifierSwirl",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {1, 2, 3, 0};
             x->cvar("Inverse Falloff")->value.x = 1;
             x->cvar("Angle Randomness")->value.x = 0.25f;
             x->cvar("Velocity")->value.x = 180;
             x->cvar("Velocity Randomness")->value.x = 0.5f;
         },
         {{0, 5},
          {4, 6},
          {8, 7},
          {16, 1},
          {28, 1, true},
          {32, 3.14159274},
          {36, 0.5},
          {40, dt},
          {44, 0.25},
          {48, 0},
          {52, 0},
          {56, 1},
          {64, 1}}},
        {"ParticleModifierCurl",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {1, 2, 3, 0};
             x->cvar("Falloff")->value.x = 1;
             x->cvar("noise speed")->value.x = 0.5f;
             x->cvar("strength")->value = {2, 3, 4, 0};
         },
         {{0, 5},
          {4, 6},
          {8, 7},
          {12, 1, true},
          {16, 1},
          {32, 2},
          {36, 3},
          {40, 4},
          {44, 0.5},
          {48, 0.001f},
          {56, 0.001f}}},
        {"ParticleModifierAttractor",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {1, 2, 3, 0};
             x->cvar("Radius")->value.x = 0.5f;
             x->cvar("Velocity")->value.x = -4;
         },
         {{0, 5}, {4, 6}, {8, 7}, {12, 0.5}, {16, -4}}},
        {"ParticleModifierColorize",
         [](particlemodifierfx* x)
         {
             x->cvar("Operation Mode")->value.x = 2;
             x->cvar("Blend Mode")->value.x = 1;
             x->cvar("Color")->value = {1, 0.5f, 0.25f, 1};
             x->cvar("Color Gradient")->string_value = "no such gradient";
         },
         {{0, 1}, {4, 0.5}, {8, 0.25}, {12, 1}, {16, 2, true}, {20, 1, true}, {24, -1, true}, {28, 0.1f}, {32, 1}}},
        {"ParticleModifierNoiseKill",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {1, 2, 3, 0};
             x->cvar("noise kill range")->value.x = 0.75f;
         },
         {{0, 1}, {4, 2}, {8, 3}, {16, 1}, {32, 0.001f}, {44, 0.75}}},
        {"ParticleModifierKill",
         [](particlemodifierfx* x) { x->cvar("Max Lifetime")->value.x = 4; },
         {{0, 1}, {4, 0.01f}, {8, 0}, {12, 4}}},
        {"ParticleModifierAlongPath",
         [](particlemodifierfx* x)
         {
             x->cvar("Attraction")->value.x = 0.5f;
             x->cvar("Velocity")->value.x = 3;
         },
         {{0, 3}, {4, 0.5}, {8, 5, true}, {12, 150, true}}},
        {"ParticleModifierGeometryAttractor",
         [](particlemodifierfx* x) { x->cvar("Search Distance")->value.x = 250; },
         {{0, 1}, {8, 10}, {16, 250}, {20, -1, true}, {24, 0, true}, {28, 250, true}, {32, 0.1f}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        particlemodifierfx* x = modifier(c.type, "modifier");
        c.set(x);
        frameWith(x, m, Timestep{2.5f, dt, false});
        ASSERT_NE(x->buffer, nullptr);
        // At least, not exactly: a geometry attractor's buffer continues past its block with
        // entries for the particles of its container, so only the first params->size bytes are
        // compared.
        EXPECT_GE(x->buffer->size, x->params->size);
        EXPECT_EQ(x->record.paramsBuffer, x->buffer);
        // What the GPU holds is what the shadow says.
        const std::vector<uint8_t> gpu = readBack(x->buffer, x->params->size);
        EXPECT_EQ(memcmp(gpu.data(), x->buffer->shadow.get(), x->params->size), 0);
        // Integer words need their own branch. The bits of the integer -1 read as a float are a
        // NaN, which compares equal to nothing, and a small integer such as 2 would read as a tiny
        // denormal.
        for (const Word& w : c.words)
            if (w.integer)
                EXPECT_EQ(word<int32_t>(x->buffer, w.offset), int32_t(w.value)) << "offset " << w.offset;
            else
                EXPECT_FLOAT_EQ(word<float>(x->buffer, w.offset), float(w.value)) << "offset " << w.offset;
    }
}

// Every emitter and modifier with a parameter buffer packs the block its shaders declare: each row and frame value
// lands on a member of the written shape, and every member but the padding is written. A field renamed, retyped or
// added on either side fails here.
TEST_F(ParticleModifiersTest, EveryEmitterAndModifierBlockMatchesItsShader)
{
    const Matrix m = translation(5, 6, 7);
    const Timestep t{2.5f, 1.0f / 60.0f, false};
    // Comparing with an empty vector instead of testing for emptiness makes a failure print the
    // names of the members concerned. Only members whose name starts with "_pad" may stay
    // unwritten.
    auto expectComplete = [](const GpuBlock& block)
    {
        std::vector<std::string> unwritten = block.unwritten();
        std::erase_if(unwritten, [](const std::string& name) { return name.starts_with("_pad"); });
        EXPECT_EQ(block.faults(), std::vector<std::string>());
        EXPECT_EQ(unwritten, std::vector<std::string>());
    };
    // Counts the blocks really checked. Without it, an empty member table or a modifier wrongly
    // marked as having no upload would let the loops pass while testing less.
    int packed = 0;
    for (const EmitterMember& member : particleEmitterMembers())
    {
        const char* type = member.row.typeName;
        SCOPED_TRACE(type);
        auto* e = static_cast<particleemitterfx*>(create(type, "emitter"));
        ASSERT_NE(e->params, nullptr);
        // The block is packed directly from a freshly created node, with no PostConfigure and no
        // frame, so packing has to work on default values alone.
        expectComplete(e->packParams(m));
        ++packed;
    }
    for (const ParticleModifierMember& member : particleModifierMembers())
    {
        const char* type = member.row.typeName;
        SCOPED_TRACE(type);
        auto* x = static_cast<particlemodifierfx*>(create(type, "modifier"));
        // A modifier without an upload must not own a buffer either; it is left out of the count.
        if (member.upload == ModifierUpload::None)
        {
            EXPECT_EQ(x->buffer, nullptr);
            continue;
        }
        ASSERT_NE(x->params, nullptr);
        expectComplete(x->packParams(m, t));
        ++packed;
    }
    EXPECT_EQ(packed, 13); // 4 emitters and 9 modifiers; the constraint has no parameters
}

TEST_F(ParticleModifiersTest, SwirlAxisIsTheTurnedZAxisAndCurveRowIsBaked)
{
    particlemodifierfx* swirl = modifier("ParticleModifierSwirl", "swirl");
    // Turning the z axis by 90 degrees about x lays it along y. The check takes the absolute value
    // because either sign describes the same axis line, while x and z must vanish.
    swirl->cvar("Angle")->value = {90, 0, 0, 0};
    frameWith(swirl, translation(0, 0, 0), Timestep{1.0f, 0.1f, false});
    const float axis[3] = {word<float>(swirl->buffer, 48), word<float>(swirl->buffer, 52),
                           word<float>(swirl->buffer, 56)};
    EXPECT_NEAR(axis[0], 0.0f, 1e-6f);
    EXPECT_NEAR(std::abs(axis[1]), 1.0f, 1e-6f);
    EXPECT_NEAR(axis[2], 0.0f, 1e-6f);
    // The integer at offset 12 is the row of the falloff curve, and a row that was found is not
    // negative. This relies on the lookup textures that SetUp installs.
    EXPECT_GE(word<int32_t>(swirl->buffer, 12), 0);
}

TEST_F(ParticleModifiersTest, TransformsItemsAndGizmosPerMember)
{
    // Static so that the lambda below can reach it without a capture; only a lambda that captures
    // nothing converts to the plain function pointer. It outlives a single case, which is why it
    // is cleared before each one.
    static std::vector<EngineComponent*> gizmos;
    renderSetTransformGizmoSink(
        [](EngineComponent* component, int32_t, Camera*, const Matrix&, const Matrix&, const float*,
           int32_t) -> GizmoRequest*
        {
            gizmos.push_back(component);
            return nullptr;
        });
    struct Case
    {
        const char* type;
        bool transform;
        size_t items;
        size_t gizmos;
        float m00; // the item matrix's first element with "Radius" (2, 2, 2)
    };
    // m00 shows whether "Radius" scales the item matrix: 2 for the members placed by position and
    // radius, 1 for those placed by position only or not at all. The 0 in the rows without an item
    // is never compared.
    const Case cases[] = {
        {"ParticleModifierVelocity", true, 1, 1, 2},  {"ParticleModifierSwirl", true, 1, 1, 2},
        {"ParticleModifierCurl", true, 1, 1, 2},      {"ParticleModifierNoiseKill", true, 1, 1, 2},
        {"ParticleModifierAttractor", true, 1, 1, 1}, {"ParticleModifierAlongPath", true, 1, 1, 1},
        {"ParticleModifierKill", false, 1, 0, 1},     {"ParticleModifierGeometryAttractor", false, 1, 0, 1},
        {"ParticleModifierColorize", false, 0, 0, 0}, {"ParticleModifierPrimitiveConstraint", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        particlemodifierfx* x = modifier(c.type, "m");
        // The pointers start out null because a modifier without a transform may leave them so.
        // Scale is written only where the member has one and its item is placed by position and
        // radius.
        Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
        EXPECT_EQ(x->GetTransformVariables(&position, &rotation, &scale), c.transform);
        if (c.transform && x->member.scale && x->member.item == ModifierItem::PositionRadius)
            scale->value = {2, 2, 2, 0};
        if (position)
            position->value = {1, 2, 3, 0};
        gizmos.clear();
        RenderList list;
        const Timestep t{1.0f, 1.0f / 60.0f, false};
        x->Process(&list, t);
        ASSERT_EQ(list.items.size(), c.items);
        // Each pass the frame runs asks once at most: the gizmo belongs to the Geometry pass.
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Shadowmap, Renderer::Geometry, Renderer::Deferred})
                item.task(camera->camera, &item.matrix, pass, t);
        EXPECT_EQ(gizmos.size(), c.gizmos);
        if (c.items)
        {
            EXPECT_FLOAT_EQ(list.items.front().matrix.m[0], c.m00);
            EXPECT_FLOAT_EQ(list.items.front().matrix.m[3], c.transform ? 1.0f : 0.0f);
        }
    }
    // The sink is installed through a free function and not owned by the fixture, so it is taken
    // out here to keep later tests from calling into this one's list.
    renderSetTransformGizmoSink(nullptr);
}

TEST_F(ParticleModifiersTest, CurlFastChangesTheCodeAndNotTheBlock)
{
    particlemodifierfx* curl = modifier("ParticleModifierCurl", "curl");
    particlecontainerfx* c = container("particles", 64);
    link(c, "modifier", output(curl, "modifier"));
    step(c, {curl}, 1.0f / 60.0f);
    // A copy, not a pointer, because the next step may write the same shadow again.
    const std::vector<uint8_t> before(curl->buffer->shadow.get(), curl->buffer->shadow.get() + curl->params->size);
    // The opening bracket is part of the search: "particle_modifier_curl(" does not occur within
    // "particle_modifier_curl_fast(", so the two variants cannot be mistaken for each other. Curl
    // is the only block in the chain and so gets the name VM0.
    EXPECT_NE(c->lifecycleProgram->compute->source.find("particle_modifier_curl(VM0_params"), std::string::npos);

    curl->cvar("Fast")->value.x = 1.0f;
    // Writing the value directly tells nobody. This call is what lets the node swap its code
    // template, and the step after it has the container build its program from the new code.
    curl->VariableResourceModified(curl->cvar("Fast"));
    step(c, {curl}, 1.0f / 60.0f);
    ASSERT_EQ(c->lifecycleProgram->errorFlags, 0u);
    EXPECT_NE(c->lifecycleProgram->compute->source.find("particle_modifier_curl_fast(VM0_params"), std::string::npos);
    EXPECT_NE(curl->record.codeTemplate.find("particle_modifier_curl_fast"), std::string::npos);
    EXPECT_EQ(memcmp(before.data(), curl->buffer->shadow.get(), curl->params->size), 0);
}

TEST_F(ParticleModifiersTest, GeometryAttractorSizesItsEntriesForTheFirstContainerAndClearsOnANewSource)
{
    logReset();
    logSetConsoleEcho(false);
    particlemodifierfx* attractor = modifier("ParticleModifierGeometryAttractor", "pull");
    RenderList list;
    attractor->Process(&list, Timestep{1.0f, 0.1f, false});
    // Without a container the entries are never sized.
    EXPECT_EQ(attractor->buffer->size, 48u);
    EXPECT_EQ(field<uint32_t>(attractor, "nearest_face_buffer_size"), 0u);

    particlecontainerfx* first = container("first", 30000);
    particlecontainerfx* second = container("second", 50000);
    link(first, "modifier", output(attractor, "modifier"));
    link(second, "modifier", output(attractor, "modifier"));
    step(first, {attractor}, 0.1f);
    // The buffer is the 48-byte block followed by 4 bytes for each particle: 48 + 4 * 30000 =
    // 120048. The second container, linked later with 50000 particles, has no influence on the
    // size; taking the larger one would give 200048.
    EXPECT_EQ(attractor->buffer->size, 120048u);
    EXPECT_EQ(field<uint32_t>(attractor, "nearest_face_buffer_size"), 30000u);
    const uint32_t sizeAt = attractor->params->members.at("nearest_face_buffer_size").offset;
    // Confirms on the GPU side that the size was uploaded and not just written to the shadow. Only
    // the lowest byte is compared: 30000 is 0x7530, so 0x30 is expected.
    EXPECT_EQ(readBack(attractor->buffer, 48)[sizeAt], uint8_t(30000 & 0xff));
    EXPECT_EQ(first->modifierBuffers.front(), attractor->buffer);

    first->maxParticles.value.x = 100.0f;
    first->VariableResourceModified(&first->maxParticles);
    // Two steps, because a step processes the attractor before the container: whatever the
    // container changes during the first is visible to the attractor only in the second. The size
    // then falls to 48 + 4 * 100 = 448, and the container must refer to the attractor's current
    // buffer.
    step(first, {attractor}, 0.1f);
    step(first, {attractor}, 0.1f);
    EXPECT_EQ(attractor->buffer->size, 448u);
    EXPECT_EQ(first->modifierBuffers.front(), attractor->buffer);

    const std::string log = readTextFile(std::filesystem::current_path() / "app_log.txt");
    EXPECT_NE(log.find("[particlemodifiergeometryattractorfx::Process :"), std::string::npos);
    // The closing quote in the pattern pins the end of the number. Without it, the search for 100
    // further down would also accept 1000.
    EXPECT_NE(log.find("Reallocating closest-face buffer for <pull> : 30000\""), std::string::npos);
    EXPECT_NE(log.find("Reallocating closest-face buffer for <pull> : 100\""), std::string::npos);

    // A new source forgets every attachment on the GPU.
    link(attractor, "fx_ent", sphere->entityOutput.get());
    // Read straight after the link, with no step in between, so nothing has written the block
    // again. All bytes have to be zero, the leading 48 included.
    const std::vector<uint8_t> cleared = readBack(attractor->buffer, attractor->buffer->size);
    EXPECT_EQ(std::count(cleared.begin(), cleared.end(), 0), ptrdiff_t(cleared.size()));
}

TEST_F(ParticleModifiersTest, AlongPathSamplesItsKeyedTransformInParentSpace)
{
    // Five samples for each unit of length: 30 gives 150 and 120 gives 600. The result is held
    // between 1 and 1024, so 300, which would give 1500, stops at 1024, and zero or a negative
    // length still yields one sample.
    EXPECT_EQ(pathSampleCount(30.0f), 150);
    EXPECT_EQ(pathSampleCount(0.0f), 1);
    EXPECT_EQ(pathSampleCount(120.0f), 600);
    EXPECT_EQ(pathSampleCount(300.0f), 1024);
    EXPECT_EQ(pathSampleCount(-5.0f), 1);

    particlemodifierfx* path = modifier("ParticleModifierAlongPath", "path");
    path->cvar("Position")->value = {1, 2, 3, 0};
    // Unanimated: every sample is the node's own frame, whatever "Position" the item matrix holds.
    for (const Matrix& sample : path->SamplePath(translation(1, 2, 3)))
    {
        EXPECT_FLOAT_EQ(sample.m[3], 1.0f);
        EXPECT_FLOAT_EQ(sample.m[7], 2.0f);
        EXPECT_FLOAT_EQ(sample.m[11], 3.0f);
    }
    // A parent moves the path with it.
    Matrix parent = translation(11, 2, 3);
    // The item matrix holds the parent's transform combined with the node's own. With "Position"
    // at (1, 2, 3), an item at (11, 2, 3) means a parent moved by 10 along x, and the samples move
    // with it from 1 to 11.
    EXPECT_FLOAT_EQ(path->SamplePath(parent).back().m[3], 11.0f);

    keyframeSet(path->cvar("Position"), 0, {0, 0, 0, 0});
    keyframeSet(path->cvar("Position"), 100, {10, 0, 0, 0});
    keyframeSet(path->cvar("Position"), 200, {20, 5, 0, 0});
    struct Case
    {
        float start;
        size_t sample;
        float x, y;
    };
    // Samples lie 0.2 s apart from "Start Time"; a time before 0 reads frame 0.
    const Case cases[] = {{0, 5, 10, 0}, {0, 10, 20, 5}, {1, 0, 10, 0}, {1, 5, 20, 5}, {-1, 0, 0, 0}, {-1, 5, 0, 0}};
    for (const Case& c : cases)
    {
        path->cvar("Start Time")->value.x = c.start;
        const std::vector<Matrix> samples = path->SamplePath(translation(1, 2, 3));
        EXPECT_EQ(samples.size(), 150u);
        EXPECT_FLOAT_EQ(samples[c.sample].m[3], c.x) << c.start << " " << c.sample;
        EXPECT_FLOAT_EQ(samples[c.sample].m[7], c.y) << c.start << " " << c.sample;
    }

    frameWith(path, translation(1, 2, 3), Timestep{1.0f, 0.1f, false});
    // The block carries the 64-bit device address of the sample buffer at offset 16, so the shader
    // reaches the samples through a pointer. If the buffer were replaced without packing the block
    // again, that address would be stale.
    const uint64_t address = word<uint64_t>(path->buffer, 16);
    EXPECT_NE(address, 0u);
    EXPECT_EQ(address, gpubufferDeviceAddress(path->path));
    // 49152 is 1024 * 48: the buffer has room for the largest sample count, not just for the 150
    // in use here.
    EXPECT_EQ(path->path->size, 49152u);
}

TEST_F(ParticleModifiersTest, PrimitiveConstraintPublishesNoInjectableRecord)
{
    particlemodifierfx* constraint = modifier("ParticleModifierPrimitiveConstraint", "keep");
    particlemodifierfx* velocity = modifier("ParticleModifierVelocity", "rise");
    particlecontainerfx* c = container("particles", 64);
    link(c, "modifier", output(velocity, "modifier"));
    step(c, {velocity}, 0.1f);
    // The source is kept from a chain without the constraint. Linking the constraint must then
    // leave the text identical and add no buffer, although the constraint still records the
    // container as its consumer.
    const std::string without = c->lifecycleProgram->compute->source;
    link(c, "modifier", output(constraint, "modifier"));
    step(c, {velocity, constraint}, 0.1f);
    const Resource* value = output(constraint, "modifier")->value;
    ASSERT_NE(value, nullptr);
    EXPECT_NE(value->type, PinTypeParticleCode);
    EXPECT_NE(value->type, PinTypeModifierFactor);
    EXPECT_EQ(c->lifecycleProgram->compute->source, without);
    EXPECT_EQ(c->modifierBuffers.size(), 1u);
    EXPECT_EQ(constraint->downstream, std::vector<EngineComponent*>{c});
}

TEST_F(ParticleModifiersTest, AChainOfEveryMemberCompilesIntoTheLifecycleProgram)
{
    particlecontainerfx* c = container("particles", 256);
    std::vector<EngineComponent*> producers = {emitter("ParticleEmitterPrimitive", "ball")};
    link(c, "modifier", output(producers.front(), "modifier"));
    // Linking in table order fixes the block names: the emitter is VM0 and the modifiers with
    // parameters follow as VM1 to VM9. The expected calls below spell out these numbers, so
    // reordering the member table changes them.
    for (const ParticleModifierMember& member : particleModifierMembers())
    {
        particlemodifierfx* x = modifier(member.row.typeName, "m");
        producers.push_back(x);
        link(c, "modifier", output(x, "modifier"));
    }
    GFXAPI::GetDeviceContext().beginNextFrame();
    const Timestep t{1.0f, 1.0f / 60.0f, false};
    RenderList list;
    for (EngineComponent* producer : producers)
        producer->Process(&list, t);
    for (RenderItem& item : list.items)
        item.task(nullptr, &item.matrix, Renderer::Geometry, t);
    c->Process(&list, t);
    c->UpdateForRendering(false);
    ASSERT_EQ(c->lifecycleProgram->errorFlags, 0u);
    // The streamed message is evaluated only when the check fails, which is exactly when the list
    // has a first element.
    EXPECT_TRUE(status.messages.empty()) << status.messages.front();
    const std::string& source = c->lifecycleProgram->compute->source;
    for (const char* call :
         {"VM1_params.velocity", "particle_modifier_colorize(VM2_params", "particle_modifier_curl(VM3_params",
          "particle_modifier_noise_kill(VM4_params", "particle_modifier_kill(VM5_params",
          "particle_modifier_swirl(VM6_params", "particle_modifier_geometry_attractor(VM7_params",
          "particle_modifier_attractor(VM8_params", "particle_modifier_along_path(VM9_params"})
        EXPECT_NE(source.find(call), std::string::npos) << call;
    EXPECT_EQ(c->modifierBuffers.size(), 10u);

    // Each parameter block as the program declares it is laid out as the node packs it.
    int block = 0;
    for (EngineComponent* producer : producers)
    {
        // The emitter is the one producer that is not a modifier, so a null cast result selects
        // the emitter's layout. A producer without a layout is skipped before the counter moves,
        // which keeps the number in step with the VM names.
        auto* x = dynamic_cast<particlemodifierfx*>(producer);
        const BlockLayoutInfo* packed = x ? x->params : static_cast<particleemitterfx*>(producer)->params;
        if (!packed)
            continue;
        const std::string name = "VM" + std::to_string(block++);
        const BlockLayoutInfo* declared = shaderProgramBlockLayout(c->lifecycleProgram, name);
        ASSERT_NE(declared, nullptr) << name;
        for (const auto& [field, member] : packed->members)
        {
            // The program lists a member under its instance name, so "velocity" in the first block
            // is looked up as "VM0_params.velocity". Equal offsets and sizes are what let the
            // bytes packed on the CPU be read correctly by the shader.
            const auto found = declared->members.find(name + "_params." + field);
            ASSERT_NE(found, declared->members.end()) << name << " " << field;
            EXPECT_EQ(found->second.offset, member.offset) << name << " " << field;
            EXPECT_EQ(found->second.size, member.size) << name << " " << field;
        }
    }
    EXPECT_EQ(block, 10);
}

// Particle ids that are alive in both read-outs.
template <class F> void forLiving(const std::vector<ParticleReadback>& a, const std::vector<ParticleReadback>& b, F f)
{
    // Pairs particles by slot, so b must be at least as long as a; both read-outs should come from
    // one container whose capacity has not changed.
    for (size_t i = 0; i < a.size(); ++i)
        if (a[i].life > 0.0f && b[i].life > 0.0f)
            f(a[i], b[i]);
}

TEST_F(ParticleModifiersTest, MembersMoveKillAndColourLiveParticles)
{
    constexpr float dt = 0.05f;
    constexpr int steps = 4;
    struct Case
    {
        const char* type;
        std::function<void(particlemodifierfx*)> set;
        std::function<void(const std::vector<ParticleReadback>&, const std::vector<ParticleReadback>&,
                           const std::vector<uint32_t>&)>
            check;
    };
    // The checks compare the cloud before and after four steps of 0.05 s, 0.2 s in total. Velocity
    // 1 along y therefore moves a particle by 0.2, and the attractor at speed 2 brings it 0.4
    // closer. That stays clear of overshooting, because the target at x = 5 is at least 4 away
    // from a cloud within the unit sphere.
    const Case cases[] = {
        {"ParticleModifierVelocity",
         [](particlemodifierfx* x) {
             x->cvar("Velocity")->value = {0, 1, 0, 0};
         },
         [&](const auto& before, const auto& after, const auto&)
         {
             size_t seen = 0;
             forLiving(before, after,
                       [&](const ParticleReadback& a, const ParticleReadback& b)
                       {
                           ++seen;
                           EXPECT_NEAR(b.pos[1] - a.pos[1], dt * steps, 1e-5f);
                           EXPECT_FLOAT_EQ(b.pos[0], a.pos[0]);
                       });
             EXPECT_EQ(seen, 256u);
         }},
        {"ParticleModifierSwirl",
         [](particlemodifierfx* x)
         {
             x->cvar("Radius")->value = {10, 10, 10, 0};
             x->cvar("Velocity")->value.x = 90;
             x->cvar("Velocity Randomness")->value.x = 0;
         },
         [](const auto& before, const auto& after, const auto&)
         {
             size_t turned = 0;
             forLiving(before, after,
                       [&](const ParticleReadback& a, const ParticleReadback& b)
                       {
                           // About the z axis through the origin: the distance to it and z stay.
                           EXPECT_NEAR(std::hypot(b.pos[0], b.pos[1]), std::hypot(a.pos[0], a.pos[1]), 1e-4f);
                           EXPECT_NEAR(b.pos[2], a.pos[2], 1e-5f);
                           turned += std::hypot(b.pos[0] - a.pos[0], b.pos[1] - a.pos[1]) > 1e-4f;
                       });
             // Not all 256 are required: a particle close to the axis is turned as well but may
             // travel less than the 1e-4 threshold.
             EXPECT_GT(turned, 200u);
         }},
        {"ParticleModifierAttractor",
         [](particlemodifierfx* x)
         {
             x->cvar("Position")->value = {5, 0, 0, 0};
             x->cvar("Velocity")->value.x = 2;
         },
         [&](const auto& before, const auto& after, const auto&)
         {
             forLiving(before, after,
                       [&](const ParticleReadback& a, const ParticleReadback& b)
                       {
                           const float da = std::hypot(a.pos[0] - 5.0f, a.pos[1], a.pos[2]);
                           const float db = std::hypot(b.pos[0] - 5.0f, b.pos[1], b.pos[2]);
                           EXPECT_NEAR(da - db, 2.0f * dt * steps, 1e-4f);
                       });
         }},
        {"ParticleModifierKill", [](particlemodifierfx* x) { x->cvar("Factor Base")->value.x = 0.0f; },
         [](const auto&, const auto& after, const auto&)
         { EXPECT_EQ(std::count_if(after.begin(), after.end(), [](const auto& p) { return p.life > 0; }), 0); }},
        {"ParticleModifierNoiseKill",
         [](particlemodifierfx* x)
         {
             x->cvar("Radius")->value = {10, 10, 10, 0};
             x->cvar("noise scale")->value = {3, 3, 3, 0};
             x->cvar("noise kill range")->value.x = 0.6f;
         },
         [](const auto&, const auto& after, const auto&)
         {
             const auto alive = std::count_if(after.begin(), after.end(), [](const auto& p) { return p.life > 0; });
             // The exact number depends on the noise, so the bounds only ask that a fair share
             // dies and that some survive.
             EXPECT_LT(alive, 230);
             EXPECT_GT(alive, 0);
         }},
        {"ParticleModifierColorize",
         [](particlemodifierfx* x) {
             x->cvar("Color")->value = {1, 0, 0, 1};
         },
         [](const auto&, const auto& after, const auto& colours)
         {
             for (size_t i = 0; i < after.size(); ++i)
             {
                 if (after[i].life > 0)
                 {
                     // The colour is packed with red in the lowest byte and alpha in the highest,
                     // so opaque red (1, 0, 0, 1) reads as 0xff0000ff.
                     EXPECT_EQ(colours[i], 0xff0000ffu) << i;
                 }
             }
         }},
        {"ParticleModifierPrimitiveConstraint", [](particlemodifierfx*) {},
         [](const auto& before, const auto& after, const auto&)
         {
             forLiving(before, after,
                       [](const ParticleReadback& a, const ParticleReadback& b)
                       { EXPECT_EQ(memcmp(a.pos, b.pos, 12), 0); });
         }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.type);
        particleemitterfx* e = nullptr;
        particlecontainerfx* pc = cloud(256, e);
        // Read before the modifier is linked, so the baseline holds the cloud exactly as emitted.
        // Each case builds its own cloud and cannot inherit positions or deaths from the one
        // before.
        const std::vector<ParticleReadback> before = particles(pc);
        ASSERT_EQ(live(pc).size(), 256u);
        particlemodifierfx* x = modifier(c.type, "m");
        c.set(x);
        link(pc, "modifier", output(x, "modifier"));
        for (int i = 0; i < steps; ++i)
            step(pc, {e, x}, dt);
        ASSERT_EQ(pc->lifecycleProgram->errorFlags, 0u);
        c.check(before, particles(pc), colours(pc));
    }
}

TEST_F(ParticleModifiersTest, StepsOfAColouredChainCompileNoProgramAgain)
{
    particleemitterfx* e = nullptr;
    particlecontainerfx* pc = cloud(64, e);
    particlemodifierfx* x = modifier("ParticleModifierColorize", "m");
    link(pc, "modifier", output(x, "modifier"));
    // The lambda repeats one unchanged step, so nothing in the graph gives a reason to build the
    // program again. The error flags are checked first because a program that failed to compile
    // could also add no code.
    const int added = driverCodeOfLaterFrames([&](int) { step(pc, {e, x}, 1.0f / 60.0f); });
    ASSERT_EQ(pc->lifecycleProgram->errorFlags, 0u);
    EXPECT_EQ(added, 0) << "the lifecycle program was compiled again for a later step";
}

TEST_F(ParticleModifiersTest, AlongPathDrawsParticlesOntoItsSamples)
{
    particleemitterfx* e = nullptr;
    particlecontainerfx* c = cloud(128, e);
    particlemodifierfx* path = modifier("ParticleModifierAlongPath", "path");
    path->cvar("Attraction")->value.x = 1.0f; // full attraction: on the path at once
    keyframeSet(path->cvar("Position"), 0, {0, 0, 0, 0});
    // Frame 3000 is 30 s, so 30 units over that time gives the speed of 1 unit a second that the
    // bounds below rely on.
    keyframeSet(path->cvar("Position"), 3000, {30, 0, 0, 0});
    link(c, "modifier", output(path, "modifier"));
    for (int i = 0; i < 3; ++i)
        step(c, {e, path}, 0.1f);
    ASSERT_EQ(c->lifecycleProgram->errorFlags, 0u);
    const std::vector<ParticleReadback> alive = live(c);
    ASSERT_EQ(alive.size(), 128u);
    // The path runs along x from the origin at 1 unit a second, and the particles are a fraction of a second old.
    for (const ParticleReadback& p : alive)
    {
        EXPECT_NEAR(p.pos[1], 0.0f, 1e-4f);
        EXPECT_NEAR(p.pos[2], 0.0f, 1e-4f);
        EXPECT_GE(p.pos[0], 0.0f);
        EXPECT_LT(p.pos[0], 1.0f);
    }
}

TEST_F(ParticleModifiersTest, GeometryAttractorBringsParticlesToTheLinkedSurfaces)
{
    sphere->reflect.value.x = 1.0f;
    sphere->PostConfigure();
    create("Raytracer", "rt")->PostConfigure();
    player->PostConfigure();
    particlecontainerfx* c = container("particles", 256);
    particleemitterfx* e = emitter("ParticleEmitterPrimitive", "ball");
    e->cvar("position")->value = {centre.x, centre.y, centre.z, 0}; // about the sphere
    e->cvar("radius")->value = {2, 2, 2, 0};
    e->cvar("emission rate")->value.x = 256.0f * 60.0f;
    e->cvar("lifetime")->value.x = 100.0f;
    e->cvar("lifetime randomness")->value.x = 0.0f;
    link(c, "modifier", output(e, "modifier"));
    particlemodifierfx* pull = modifier("ParticleModifierGeometryAttractor", "pull");
    pull->cvar("Strength")->value.x = 20.0f;     // strength
    pull->cvar("Min Distance")->value.x = 0.01f; // min distance: at the surface
    link(pull, "fx_ent", sphere->entityOutput.get());
    link(c, "modifier", output(pull, "modifier"));
    EngineComponent* renderer = create("ParticleRendererInstanced", "tetra");
    link(renderer, "particles", output(c, "particles"));
    // Hanging the renderer under the group makes it part of the drawn scene, and through its input
    // the container, emitter and modifier are evaluated by the scene's frames instead of by step.
    group->childInput->connections.push_back(renderer->entityOutput->id);
    const float radius = sphere->object->boundsMax.x;
    // Mean distance of the living particles from the sphere's surface, counting those inside and
    // outside alike. An empty cloud returns a huge value, so losing all particles fails the final
    // checks rather than passing as a perfect fit.
    auto offSurface = [&]
    {
        double sum = 0.0;
        const std::vector<ParticleReadback> alive = live(c);
        for (const ParticleReadback& p : alive)
            sum += std::abs(std::hypot(p.pos[0] - centre.x, p.pos[1] - centre.y, p.pos[2] - centre.z) - radius);
        return alive.empty() ? 1e9 : sum / double(alive.size());
    };
    sceneFrame(1.0f / 60.0f);
    // One frame of 1/60 s at 256 * 60 a second has filled the container, so emission stops here.
    // Otherwise fresh particles far from the surface could enter the average.
    e->cvar("emission rate")->value.x = 0.0f;
    sceneFrame(1.0f / 60.0f);
    const double before = offSurface();
    for (int frame = 0; frame < 10; ++frame)
        sceneFrame(0.1f);
    // The pointer is global and would outlast this test's raytracer. It is cleared before the
    // expectations, after the last frame that needs it.
    activeRaytracer = nullptr;
    const double after = offSurface();
    EXPECT_LT(after, before * 0.5);
    EXPECT_LT(after, 0.1 * radius);
}
} // namespace

namespace
{
// The bundled "sparks" graph in the drawing fixture's project: the swarm's particles move between frames.
TEST_F(ParticleModifiersTest, SparksSwarmParticlesMoveBetweenFrames)
{
    std::vector<EngineComponent*> loaded;
    ASSERT_TRUE(
        DeserializeComponents(readTextFile(std::string(QV_TEST_ASSET_DIR) + "projects/sparks/graph.json"), loaded));
    particlecontainerfx* swarm = nullptr;
    // The component is found by its name in the graph, and the cast depends on that name belonging
    // to a particle container.
    for (EngineComponent* component : loaded)
        if (component->name == "Swarm")
            swarm = static_cast<particlecontainerfx*>(component);
    ASSERT_NE(swarm, nullptr);
    std::vector<ParticleReadback> before;
    // Twelve frames give the swarm time to emit before the first read-out; two more then separate
    // it from the second.
    for (int frame = 0; frame < 12; ++frame)
        sceneFrame(1.0f / 60.0f);
    before = particles(swarm);
    sceneFrame(1.0f / 60.0f);
    sceneFrame(1.0f / 60.0f);
    activeRaytracer = nullptr;
    ASSERT_EQ(swarm->lifecycleProgram->errorFlags, 0u);
    size_t alive = 0, moved = 0;
    forLiving(before, particles(swarm),
              [&](const ParticleReadback& a, const ParticleReadback& b)
              {
                  ++alive;
                  moved += memcmp(a.pos, b.pos, 12) != 0;
              });
    // The lower bound keeps the next check from passing on an empty swarm, where both counts would
    // be zero. That check asks every particle alive in both read-outs to have changed position, by
    // however little.
    EXPECT_GT(alive, 100u);
    EXPECT_EQ(moved, alive);
}
} // namespace
