/*
 * Tests the factor and instance modifier nodes, first by the bytes they put in their parameter
 * buffers, then by what a chain of them does to instances on the GPU. The byte tests create a
 * node, edit its cvars, evaluate it, run its render item's task in a chosen pass and compare the
 * buffer's shadow with a table. The GPU tests connect nodes to a replicator's "im" pin in order,
 * run item tasks and then function tasks, and read colours or transforms back. The fixture keeps
 * the evaluation stamp, while the simulated renderers and the captured gizmo boxes are globals,
 * because plain function callbacks read or fill them. Tests that reuse those globals must clear
 * them between table rows.
 */
#include "factor_block_check.h"
#include "fx/instancing/modifier_factors.h"
#include "graph/component_links.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_test_support.h"
#include "placer_gpu_fixture.h"
#include "renderer/lookup_textures.h"
#include "renderer/materials/material.h"
#include "scene/camera.h"
#include "shaders/shader_program.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace
{
// One 32-bit word of a parameter buffer: a float, an int, or any value (a curve row, which needs a device).
struct Word
{
    // Selects which of the two values below is compared. The other one keeps its zero and is
    // ignored.
    enum Kind
    {
        F,
        I,
        Any
    } kind;
    float f = 0;
    int32_t i = 0;
};
Word f(float v) { return {Word::F, v, 0}; }
Word i(int32_t v) { return {Word::I, 0, v}; }
// Still takes up its four bytes in a word list, so the words after it keep their offsets; only the
// comparison is skipped.
const Word any{Word::Any};

// The node's shadow against the words, one by one.
void expectWords(const modifierfactorfx* node, const std::vector<Word>& words)
{
    // Reads 4 bytes for each word with no bounds check here, so callers assert the buffer size
    // against the table before they call this.
    const uint8_t* bytes = node->buffer->shadow.get();
    for (size_t w = 0; w < words.size(); ++w)
    {
        // The same four bytes are copied out twice, as a float and as an int, since the word's
        // kind decides which reading counts. memcpy avoids reading the byte array through a
        // pointer of another type.
        float fv;
        int32_t iv;
        memcpy(&fv, bytes + 4 * w, 4);
        memcpy(&iv, bytes + 4 * w, 4);
        // A word of kind Any matches neither branch and so passes whatever the buffer holds.
        if (words[w].kind == Word::F)
        {
            EXPECT_FLOAT_EQ(fv, words[w].f) << "byte " << 4 * w;
        }
        else if (words[w].kind == Word::I)
        {
            EXPECT_EQ(iv, words[w].i) << "byte " << 4 * w;
        }
    }
}

// The 4x4 identity as 16 float words. The diagonal sits at indices 0, 5, 10 and 15, which are
// exactly the multiples of 5 below 16.
std::vector<Word> identity()
{
    std::vector<Word> words;
    for (int k = 0; k < 16; ++k)
        words.push_back(f(k % 5 == 0 ? 1.0f : 0.0f));
    return words;
}

// Appends b to a copy of a, so a table row can put a matrix in front of its remaining words. The
// order of the operands is the byte order in the buffer.
std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Row by row, with the translation in elements 3, 7 and 11. The expected frames below depend on
// this layout.
Matrix translation(float x, float y, float z) { return {{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}}; }

// One world matrix shared by all simulated renderers. It moves only x, so a frame that took the
// renderer into account differs from one that did not in a single number.
Matrix rendererWorld = translation(5, 0, 0);
std::vector<const EngineComponent*> renderersInScene;
// Stands in for the scene's world matrices: a component listed in renderersInScene gets
// rendererWorld, and one that is not listed gets null.
const Matrix* lookup(const EngineComponent* component)
{
    for (const EngineComponent* renderer : renderersInScene)
        if (renderer == component)
            return &rendererWorld;
    return nullptr;
}

// Adds to the GPU placer fixture the lookup textures, a world matrix lookup and the helpers that
// build small graphs around one node.
struct ModifierFactorsTest : PlacerGpuTest
{
    void SetUp() override
    {
        PlacerGpuTest::SetUp();
        lookupTexturesInstall(); // falloff curves and gradients
        // The list is global and holds raw pointers to components of earlier tests, so it is
        // emptied before the lookup that walks it is installed.
        renderersInScene.clear();
        graphSetWorldMatrixLookup(lookup);
    }
    void TearDown() override
    {
        // The lookup is global state too. It is removed before the base fixture tears down, so no
        // later test reaches this one's callback.
        graphSetWorldMatrixLookup(nullptr);
        PlacerGpuTest::TearDown();
    }

    // Makes "from" a child of "to": the child's entity output goes into the parent's "child" pin,
    // so the connection is stored on the parent.
    static void linkChild(EngineComponent* from, EngineComponent* to)
    {
        to->FindInput("child")->connections.push_back(from->entityOutput->id);
    }

    // Creates the node by the registry's type name, with the enum value as the index into the
    // registry. The cast yields null when the registered class is not a factor node. That is
    // reported with EXPECT because ASSERT cannot be used in a function that returns a value.
    modifierfactorfx* make(ComponentType type, const char* name = "node")
    {
        auto* node = dynamic_cast<modifierfactorfx*>(create(ComponentRegistry[size_t(type)].typeName, name));
        EXPECT_NE(node, nullptr);
        return node;
    }

    // One evaluation of the node, then its item's task in one pass with the item matrix W.
    void frame(modifierfactorfx* node, Renderer::Pass pass, const Matrix& w, Camera* camera = nullptr)
    {
        // The task receives the caller's w instead of the matrix the evaluation stored in the
        // item, so a test can choose W freely without setting the node's transform cvars. The
        // ASSERT leaves only this helper, not the test that called it.
        RenderList list;
        evaluateComponent(&list, node, {}, ++stamp);
        ASSERT_EQ(list.items.size(), 1u);
        list.items[0].task(camera, &w, pass, {});
    }

    Probe* probe(const std::string& name, ComponentType type)
    {
        auto* probe = new Probe(name, type);
        appendComponentToCurrentList(probe);
        return probe;
    }

    // A consumer of "mf"; its own output feeds `renderers` renderer probes.
    Probe* consumer(modifierfactorfx* node, std::vector<int32_t> accepted, int renderers)
    {
        // The types in "accepted" decide whether the node looks as if it feeds instance modifiers
        // or factors only, which is what the Distance Radial test varies.
        Probe* c = probe("consumer", ComponentType::InstancingPath);
        c->addInputPin("im", accepted, true)->connections.push_back(node->output->id);
        // All renderer probes connect to this one published output, so the walk downstream from
        // the node is node, consumer, then each renderer.
        const int32_t out = c->publish(&instances)->id;
        for (int r = 0; r < renderers; ++r)
        {
            Probe* renderer = probe("renderer", ComponentType::Meshrenderer);
            renderer->addInputPin("instances", {PinTypeInstances}, false)->connections.push_back(out);
            renderer->rebuildPinLists();
            // Registering the probe is what gives it a world matrix. Without this the lookup would
            // return null for it.
            renderersInScene.push_back(renderer);
        }
        c->rebuildPinLists();
        return c;
    }

    // A new node's record and buffer carry its name, kind and rounded size; the buffer is bound once configured.
    static void expectConfigured(modifierfactorfx* node, const char* name, int32_t kind, uint64_t size)
    {
        // These ASSERTs return from this helper alone, so callers look at HasFatalFailure() before
        // they use the buffer.
        ASSERT_NE(node->buffer, nullptr);
        ASSERT_NE(node->output, nullptr);
        // Has to be checked before the PostConfigure call below, which is the step that puts the
        // buffer into the record.
        EXPECT_EQ(node->record.paramsBuffer, nullptr);
        node->PostConfigure();
        EXPECT_EQ(node->record.paramsBuffer, node->buffer);
        EXPECT_EQ(node->record.name, name);
        EXPECT_EQ(gpubufferLookup(node->buffer->id).name, name);
        EXPECT_EQ(node->record.type, kind);
        ASSERT_EQ(node->buffer->size, size);
    }

    // The first 16 words of the record, or all of a smaller one (Look At holds a position only).
    static std::vector<float> frameWords(const modifierfactorfx* node)
    {
        // The shadow is read as floats, and the count is cut to the buffer's size. A 32 byte
        // buffer gives 8 floats instead of reading past its end.
        const auto* words = reinterpret_cast<const float*>(node->buffer->shadow.get());
        return {words, words + std::min<size_t>(16, node->buffer->size / sizeof(float))};
    }

    // The inverse of a pure translation is the translation by the negated vector, so (1, 2, 3)
    // gives a matrix with -1, -2 and -3 in elements 3, 7 and 11.
    static std::vector<float> translationInverse(float x, float y, float z)
    {
        const Matrix m = translation(-x, -y, -z);
        return {m.m, m.m + 16};
    }

    // A replicator row of `count` instances one unit apart around the origin, fed by `chain` in order.
    replicatorfx* row(const std::string& name, const std::vector<modifierfactorfx*>& chain, int count = 5)
    {
        auto* placer = static_cast<replicatorfx*>(create("Replicator", name.c_str()));
        // Only x is above 1, so the grid is a single row. Five instances at spacing 1 lie at x =
        // -2, -1, 0, 1 and 2, and eight lie from -3.5 to 3.5.
        placer->replicas.value = {float(count), 1, 1, 0};
        placer->instancePosition.value = {1, 0, 0, 0};
        InputPin* im = placer->FindInput("im");
        for (modifierfactorfx* node : chain)
        {
            // Configured before the connection is made, so the record already carries its
            // parameter buffer when the placer is told about its inputs.
            node->PostConfigure();
            // The order of the connections is the order in which the chain runs, so the vector
            // passed in must already be in execution order.
            im->connections.push_back(node->output->id);
        }
        // Called once, after the whole chain is connected. A caller that links anything more to
        // "im" afterwards has to call it again.
        placer->OnInputChanged(im->id);
        return placer;
    }

    // One frame of the placer with its chain evaluated first, in the Geometry pass.
    void evaluatePlacer(EngineComponent* placer)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        evaluateComponent(&list, placer, {}, ++stamp);
        // The item tasks run first because they upload the nodes' parameters. The function tasks
        // that follow run the placer, which reads them.
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, {});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, {});
    }

    // Increased before each evaluation, so no two evaluations in a test share a stamp.
    int32_t stamp = 0;
    // Published by every consumer probe. Only its pin type matters to these tests, since they walk
    // the connections and never read its contents.
    Resource instances{PinTypeInstances, "instances"};
};

// Finds a cvar by its display name within the node's own branch. The name must exist there,
// because the result is a reference and cannot express a miss; the expectation prints the name
// that was not found.
Cvar& cvarOf(EngineComponent* node, const char* name)
{
    Cvar* cvar = CvarTreeFindCvar(name, node->GetCvarBranch());
    EXPECT_NE(cvar, nullptr) << name;
    return *cvar;
}
} // namespace

// Fresh nodes after one evaluated frame (Geometry pass, identity item matrix, no renderer downstream): the
// buffer is named after the class and the component, holds the struct's bytes with the defaults and is
// padded with zeros to the struct's std140 size.
TEST_F(ModifierFactorsTest, FreshNodesUploadTheirDefaultsInTheExpectedLayout)
{
    // Words are listed in byte order and padding is written out as i(0), so each row describes its
    // whole buffer. Noise, for example, is 16 matrix words plus 12 more, 28 words or 112 bytes.
    // Frustum Cull is 16 + 32 + 4 = 52 words or 208 bytes, and its last 36 words stay zero because
    // frame() is called without a camera.
    const struct
    {
        ComponentType type;
        const char* name;
        uint64_t size;
        std::vector<Word> words;
    } table[] = {
        {ComponentType::ModifierFactorMulAdd, "modifierfactormuladdfx/node", 16, {f(1), f(0), i(0), i(0)}},
        {ComponentType::ModifierFactorClamp, "modifierfactorclampfx/node", 16, {f(0), f(1), i(1), i(1)}},
        {ComponentType::ModifierFactorNoise, "modifierfactornoisefx/node", 112,
         identity() + std::vector<Word>{f(1), f(1), f(1), i(0), f(0), f(0), f(0), f(1), f(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorWrap, "modifierfactorwrapfx/node", 16, {f(0), f(1), i(0), i(0)}},
        {ComponentType::ModifierFactorWaveTransfer,
         "modifierfactorwavetransferfx/node",
         32,
         {i(0), i(0), f(1), f(0), f(1), f(0), i(0), i(0)}},
        {ComponentType::ModifierFactorCurveTransfer,
         "modifierfactorcurvetransferfx/node",
         32,
         {any, f(0), f(1), f(1), f(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorDistanceRadial, "modifierfactordistanceradialfx/node", 96,
         identity() + std::vector<Word>{any, i(0), i(0), i(0), i(0), i(0), i(1), i(0)}},
        {ComponentType::ModifierFactorDistancePlane, "modifierfactordistanceplanefx/node", 96,
         identity() + std::vector<Word>{any, i(0), i(0), i(0), i(0), i(1), i(0), i(0)}},
        {ComponentType::ModifierFactorInstanceID, "modifierfactorinstanceidfx/node", 16, {i(0), f(1), f(1), f(0)}},
        {ComponentType::ModifierFactorHash, "modifierfactorhashfx/node", 16, {i(0), f(1), f(1), f(0)}},
        {ComponentType::ModifierFactorQuantizePosition,
         "modifierfactorquantizepositionfx/node",
         48,
         {f(1), f(1), f(1), i(0), f(0), f(0), f(0), i(1), i(1), i(1), i(0), i(0)}},
        {ComponentType::ModifierFactorRangeRemap,
         "modifierfactorrangeremapfx/node",
         32,
         {f(0), f(1), f(0), f(1), i(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorNormal,
         "modifierfactornormalfx/node",
         32,
         {f(0), f(1), f(0), i(0), i(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorFromCustom, "modifierfactorfromcustomfx/node", 16, {i(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorFromColor,
         "modifierfactorfromcolorfx/node",
         32,
         {f(0.33f), f(0.33f), f(0.33f), f(0), i(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorFromPosition, "modifierfactorfrompositionfx/node", 80,
         identity() + std::vector<Word>{i(0), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorSet, "modifierfactorsetfx/node", 16, {f(1), i(0), i(0), i(0)}},
        {ComponentType::ModifierFactorFrustumCull, "modifierfactorfrustumcullfx/node", 208,
         identity() + std::vector<Word>(32, i(0)) + std::vector<Word>(4, i(0))},
    };
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        modifierfactorfx* node = make(row.type);
        expectConfigured(node, row.name, PinTypeModifierFactor, row.size);
        // A failed ASSERT inside expectConfigured only returned from that helper. Stopping here
        // keeps the code below from using a null buffer or one of the wrong size.
        if (HasFatalFailure())
            return;
        // Ties the two hand-written descriptions together: the words must cover the buffer
        // exactly, so expectWords neither reads past the end nor leaves a tail unchecked.
        ASSERT_EQ(row.words.size() * 4, row.size);
        frame(node, Renderer::Geometry, itemMatrix);
        expectWords(node, row.words);
        // The record keeps templates with the placeholder still in them. That lets several nodes
        // of one kind sit in the same program under different names.
        EXPECT_NE(node->record.paramsTemplate.find("{Name}"), std::string::npos);
        EXPECT_NE(node->record.codeTemplate.find("{Name}_params"), std::string::npos);
    }
}

// Every node with a parameter buffer packs the block its shaders declare: each row and frame value lands on a
// member of the written shape, and every member but the padding ("_...") is written. A field renamed, retyped or
// added on either side fails here.
TEST_F(ModifierFactorsTest, EveryParameterBlockMatchesItsShader)
{
    Camera camera;
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    int packed = 0;
    // Walks the whole registry instead of a list kept here, so a newly registered modifier is
    // checked without anyone adding it to this test.
    for (const ComponentTypeInfo& info : ComponentRegistry)
    {
        // A registry entry may have no type name, and building a std::string from a null pointer
        // is undefined, hence the empty fallback.
        const std::string type = info.typeName ? info.typeName : "";
        if (!info.factory || (!type.starts_with("ModifierFactor") && !type.starts_with("InstanceModifier")))
            continue;
        SCOPED_TRACE(type);
        auto* node = dynamic_cast<modifierfactorfx*>(create(type.c_str(), "node"));
        // Skips types that match by name but are not factor nodes, and members that upload nothing
        // and so have no block to compare.
        if (!node || node->member.upload == FactorUpload::None)
            continue;
        ASSERT_NE(node->params, nullptr);
        // The check returns a description of the first thing to look at, or an empty string on a
        // match, so a failure prints its own explanation.
        EXPECT_EQ(factorBlockMismatch(*node, itemMatrix, &camera), "");
        ++packed;
    }
    // Guards against the filters above silently skipping types: a loop that checked nothing would
    // otherwise pass. The number has to be raised when a member with a buffer is added.
    EXPECT_EQ(packed, 24); // 18 factors and 6 instance modifiers; the vertex modifiers' test checks theirs
}

// These members need no parameters, so configuring and running them must work with a null buffer.
// Their code must not contain the name placeholder either, as there is no parameter block for it
// to refer to.
TEST_F(ModifierFactorsTest, ThreeMembersHaveNoBufferAndBindNothing)
{
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    for (ComponentType type : {ComponentType::ModifierFactorAbsolute, ComponentType::ModifierFactorUseWorldPosition,
                               ComponentType::ModifierFactorUseLocalPosition})
    {
        modifierfactorfx* node = make(type);
        node->PostConfigure();
        frame(node, Renderer::Geometry, itemMatrix);
        EXPECT_EQ(node->buffer, nullptr);
        EXPECT_EQ(node->record.paramsBuffer, nullptr);
        EXPECT_FALSE(node->record.codeTemplate.empty());
        EXPECT_EQ(node->record.codeTemplate.find("{Name}"), std::string::npos);
    }
}

// Enums and ints truncate toward zero; bools are 1 only above 0.5.
TEST_F(ModifierFactorsTest, EnumsTruncateAndBoolsNeedMoreThanAHalf)
{
    // Each row edits one cvar and reads one int at a byte offset. The value -0.5 tells truncation
    // from rounding down, which would give -1 instead of 0, and the pair 0.5 and 0.51 fixes the
    // bool threshold as strictly greater.
    const struct
    {
        ComponentType type;
        const char* cvar;
        float value;
        size_t offset;
        int32_t expected;
    } table[] = {
        {ComponentType::ModifierFactorWaveTransfer, "Wave Type", 1.9f, 0, 1},
        {ComponentType::ModifierFactorRangeRemap, "Min Out Of Bounds", 1.7f, 16, 1},
        {ComponentType::ModifierFactorRangeRemap, "Max Out Of Bounds", -0.5f, 20, 0},
        {ComponentType::ModifierFactorHash, "Modifier Function", 2.9f, 0, 2},
        {ComponentType::ModifierFactorNormal, "Wrap Around", 0.5f, 12, 0},
        {ComponentType::ModifierFactorNormal, "Wrap Around", 0.51f, 12, 1},
        {ComponentType::ModifierFactorClamp, "Upper Bound Enable", 0.0f, 12, 0},
        {ComponentType::ModifierFactorFromCustom, "Modifier Function", 3.0f, 4, 0}, // the second int stays 0
    };
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    for (const auto& row : table)
    {
        modifierfactorfx* node = make(row.type);
        // The value is written straight into the cvar with no change notification, so the upload
        // has to read it afresh during the frame.
        cvarOf(node, row.cvar).value.x = row.value;
        frame(node, Renderer::Deferred, itemMatrix);
        int32_t uploaded;
        // Copied out as an int because the buffer is plain bytes; a float left there by mistake
        // would show up as a very different number.
        memcpy(&uploaded, node->buffer->shadow.get() + row.offset, 4);
        EXPECT_EQ(uploaded, row.expected) << row.cvar << " = " << row.value;
    }
}

// Covers the two ways a node's own cvars end up in the uploaded frame: From Position sends its
// position as it is, while Distance Radial sends the inverse of its frame.
TEST_F(ModifierFactorsTest, OwnFramesOfFromPositionAndDistanceRadial)
{
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    modifierfactorfx* from = make(ComponentType::ModifierFactorFromPosition, "from");
    cvarOf(from, "Position").value = {1, 2, 3, 0};
    frame(from, Renderer::Deferred, itemMatrix);
    // The item matrix passed in was the identity, so the 1, 2 and 3 in elements 3, 7 and 11 can
    // only come from the "Position" cvar. They keep their sign, which shows that this frame is not
    // inverted.
    EXPECT_EQ(frameWords(from), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}));

    // Radius 2: the inverse frame's 3x3 is diag(0.5); no renderer downstream.
    modifierfactorfx* radial = make(ComponentType::ModifierFactorDistanceRadial, "radial");
    cvarOf(radial, "Radius").value = {2, 2, 2, 0};
    // Evaluated by hand instead of through frame(), because the task must get the matrix that the
    // evaluation itself produced. A radius of 2 is a scale of 2 there and becomes 0.5 once
    // inverted.
    RenderList list;
    evaluateComponent(&list, radial, {}, ++stamp);
    list.items[0].task(nullptr, &list.items[0].matrix, Renderer::Geometry, {});
    EXPECT_EQ(frameWords(radial), (std::vector<float>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}));
}

// Distance Radial works in the renderer's space only for one renderer fed through instance modifiers, and only
// in the Geometry pass.
TEST_F(ModifierFactorsTest, DistanceRadialPlacesItsFrameForOneRendererOfInstanceModifiers)
{
    // With the renderer at (5, 0, 0), the node at (1, 2, 3) lies at (1 - 5, 2, 3) = (-4, 2, 3) in
    // the renderer's space. The uploaded inverse then holds 4, -2 and -3. Rows that ignore the
    // renderer hold -1, -2 and -3.
    const Matrix w = translation(1, 2, 3);
    const struct
    {
        // Only the second row meets both conditions. With no renderer there is nothing to be
        // relative to, with two the choice would be ambiguous, and a pin that takes factors alone
        // is not an instance modifier input.
        std::vector<int32_t> accepted;
        int renderers;
        std::vector<float> expected;
    } table[] = {
        {{PinTypeInstanceModifier, PinTypeModifierFactor}, 0, translationInverse(1, 2, 3)},
        {{PinTypeInstanceModifier, PinTypeModifierFactor}, 1, translationInverse(-4, 2, 3)},
        {{PinTypeInstanceModifier, PinTypeModifierFactor}, 2, translationInverse(1, 2, 3)},
        {{PinTypeModifierFactor}, 1, translationInverse(1, 2, 3)},
    };
    for (const auto& row : table)
    {
        // Drops the previous row's renderers, so the lookup knows only the ones this row's
        // consumer adds.
        renderersInScene.clear();
        modifierfactorfx* node = make(ComponentType::ModifierFactorDistanceRadial);
        consumer(node, row.accepted, row.renderers);
        // This pass has to come first. The zeros show that nothing was written yet, which could no
        // longer be seen after the Geometry pass has filled the buffer.
        frame(node, Renderer::Deferred, w);
        EXPECT_EQ(frameWords(node), std::vector<float>(16, 0.0f)) << "nothing outside the Geometry pass";
        frame(node, Renderer::Geometry, w);
        EXPECT_EQ(frameWords(node), row.expected) << row.renderers << " renderers";
    }
}

// Noise and Distance Plane upload in every pass; unparented, their frame is relative to the renderer.
TEST_F(ModifierFactorsTest, NoiseAndDistancePlaneAreRelativeToTheirRendererUnlessChildren)
{
    // The matrices are the same as in the test above. Without a parent, W counts as already being
    // in the renderer's space, so its plain inverse is sent. With a parent, W is a world matrix,
    // and a single renderer at x = 5 turns (1, 2, 3) into (-4, 2, 3). Without a renderer both
    // cases give the plain inverse.
    const Matrix w = translation(1, 2, 3);
    for (ComponentType type : {ComponentType::ModifierFactorNoise, ComponentType::ModifierFactorDistancePlane})
    {
        const struct
        {
            int renderers;
            bool child;
            std::vector<float> expected;
        } table[] = {
            {0, false, translationInverse(1, 2, 3)},
            {1, false, translationInverse(1, 2, 3)},
            {0, true, translationInverse(1, 2, 3)},
            {1, true, translationInverse(-4, 2, 3)},
        };
        for (const auto& row : table)
        {
            renderersInScene.clear();
            modifierfactorfx* node = make(type);
            consumer(node, {PinTypeInstanceModifier, PinTypeModifierFactor}, row.renderers);
            if (row.child)
            {
                // Any parent will do. The group keeps its own transform untouched, and W is passed
                // in by the test, so only the existence of the link can change the result.
                EngineComponent* parent = create("SceneGroup", "parent");
                linkChild(node, parent);
                // Confirms that the link is visible from the child's side, so a row with a parent
                // cannot pass or fail merely because the connection was not made.
                ASSERT_EQ(findComponentsConnectedTo(ComponentType::Any, node->entityOutput->id).size(), 1u);
            }
            // The Deferred pass is chosen because, unlike Distance Radial, these two must upload
            // outside the Geometry pass as well.
            frame(node, Renderer::Deferred, w);
            // Confirms the premise of the row: the walk downstream finds exactly the renderers the
            // consumer created.
            ASSERT_EQ(collectDownstreamRendererItems(node->output->id).size(), size_t(row.renderers));
            EXPECT_EQ(frameWords(node), row.expected) << ComponentRegistry[size_t(type)].typeName << " "
                                                      << row.renderers << " renderers, child " << row.child;
        }
    }
}

// The noise type selects different shader code, so consumers have to rebuild their programs; the
// other cvar tried here is only data in the buffer. Two consumers are connected to show that each
// is told, and told once.
TEST_F(ModifierFactorsTest, NoiseTypeChangesTheCodeAndRebuildsEachConsumerOnce)
{
    modifierfactorfx* node = make(ComponentType::ModifierFactorNoise);
    node->PostConfigure();
    Probe* first = consumer(node, {PinTypeModifierFactor}, 0);
    Probe* second = consumer(node, {PinTypeModifierFactor}, 0);
    Cvar& type = cvarOf(node, "Type");
    type.value.x = 2;
    // The notification is what reaches the consumers; writing the value alone tells nobody.
    notifyVariableChanged(node->GetCvarBranch(), &type);
    EXPECT_EQ(first->inputsChanged.size(), 1u);
    EXPECT_EQ(second->inputsChanged.size(), 1u);
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    // The frame runs before the code is inspected, so the template is judged as it stands after an
    // evaluation with the new type.
    frame(node, Renderer::Deferred, itemMatrix);
    EXPECT_NE(node->record.codeTemplate.find("modifier_factor_noise_voronoi"), std::string::npos);

    // Any other cvar changes only the buffer.
    notifyVariableChanged(node->GetCvarBranch(), &cvarOf(node, "Noise Value Scale"));
    EXPECT_EQ(first->inputsChanged.size(), 1u);
}

// The "Info" cvar is text for the user and is marked info_only. The comparison is on the raw
// string, in which the percent sign really is doubled.
TEST_F(ModifierFactorsTest, InstanceIdInfoIsNeverSaved)
{
    modifierfactorfx* node = make(ComponentType::ModifierFactorInstanceID);
    Cvar& info = cvarOf(node, "Info");
    EXPECT_EQ(info.string_value, "Formula: v = ((instance_id * multiplier) %% range) + base");
    EXPECT_TRUE(info.info_only);
}

// Chains of real factor nodes on a replicator row, their factor copied into the instance colour by a hand-made
// instance modifier, read back per instance.
TEST_F(ModifierFactorsTest, ChainsRunOnTheGpuAndTheirFactorReachesTheInstances)
{
    using T = ComponentType;
    // One node of a chain and the scalar cvars to change on it; cvars that are not listed keep
    // their defaults.
    struct Step
    {
        T type;
        std::vector<std::pair<const char*, float>> values;
    };
    // The chains show that each step receives the result of the one before: 0.5 * 2 + 0.25 = 1.25,
    // |0.5 * -1.5| = 0.75, and 0.5 * 4 = 2 clamped to the default upper bound of 1. In the last
    // row the second Set replaces the first one's 0.5 with 0.125.
    const struct
    {
        std::vector<Step> chain;
        float expected;
    } table[] = {
        {{{T::ModifierFactorSet, {{"Value", 0.25f}}}}, 0.25f},
        {{{T::ModifierFactorSet, {{"Value", 0.5f}}}, {T::ModifierFactorMulAdd, {{"Multiply", 2}, {"Add", 0.25f}}}},
         1.25f},
        {{{T::ModifierFactorSet, {{"Value", 0.5f}}},
          {T::ModifierFactorMulAdd, {{"Multiply", -1.5f}}},
          {T::ModifierFactorAbsolute, {}}},
         0.75f},
        {{{T::ModifierFactorSet, {{"Value", 0.5f}}},
          {T::ModifierFactorMulAdd, {{"Multiply", 4}}},
          {T::ModifierFactorClamp, {}}},
         1.0f},
        {{{T::ModifierFactorSet, {{"Value", 0.5f}}}, {T::ModifierFactorSet, {{"Value", 0.125f}}}}, 0.125f},
    };
    int chainIndex = 0;
    for (const auto& row : table)
    {
        // The index makes the names of the placer and its nodes unique, although every row creates
        // its components in the same scene.
        const std::string name = "row " + std::to_string(chainIndex++);
        SCOPED_TRACE(name);
        auto* placer = static_cast<replicatorfx*>(create("Replicator", name.c_str()));
        placer->replicas.value = {4, 1, 1, 0};
        InputPin* im = placer->FindInput("im");
        int stepIndex = 0;
        for (const Step& step : row.chain)
        {
            modifierfactorfx* node = make(step.type, (name + " step " + std::to_string(stepIndex++)).c_str());
            for (const auto& [cvar, value] : step.values)
                cvarOf(node, cvar).value.x = value;
            node->PostConfigure();
            im->connections.push_back(node->output->id);
        }
        // Linked after the factor nodes because it reads the factor as it stands at its place in
        // the chain. Put earlier, it would copy a value that later steps have yet to change.
        link(placer, PinTypeInstanceModifier, "\n\n{\n\tinstance.color = vec4(modifier_factor.factor);\n}\n\n");
        // Reported only now, when the hand-made modifier is connected too, so the placer sees the
        // complete chain.
        placer->OnInputChanged(im->id);
        evaluatePlacer(placer);
        ASSERT_EQ(setOf(placer).count, 4u);
        // Four instances with four half-float channels each make 16 values. The shader spreads one
        // factor over all four channels, and the expected factors are exact in half precision, so
        // the values can be compared for equality.
        const std::vector<uint16_t> colors = read<uint16_t>(setOf(placer).colors, 16);
        EXPECT_EQ(colors, std::vector<uint16_t>(16, floatToHalf(row.expected)));
    }
    // The streamed text is evaluated only when the expectation fails, that is when there is at
    // least one report, so front() is never called on an empty list.
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

// Frustum Cull on a row of five instances one unit apart, under a camera whose frustum reaches 2 across and 1 up:
// the node's Position and Rotation carry the frustum with them.
TEST_F(ModifierFactorsTest, FrustumCullMovesAndTurnsItsFrustumWithTheNode)
{
    Camera camera;
    mat4Identity(&camera.view);
    mat4Identity(&camera.projection);
    // With an identity view, clip x is 0.5 * x, so the frustum spans x from -2 to 2, while y keeps
    // its span from -1 to 1. The unequal reach is what makes a turn about z visible.
    camera.projection.m[0] = 0.5f;
    const struct
    {
        // Moving the node by 1 shifts the span to -1..3, which drops the instance at -2. Turning
        // it by 90 degrees about z puts the short side along x, a span of -1..1, which drops both
        // ends. In the first row the instances at -2 and 2 lie right on the edge and count as
        // inside.
        vec4 position, rotation;
        std::vector<float> inside; // per instance, x from -2 to 2
    } table[] = {
        {{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1, 1}},
        {{1, 0, 0, 0}, {0, 0, 0, 0}, {0, 1, 1, 1, 1}},
        {{0, 0, 0, 0}, {0, 0, 90, 0}, {0, 1, 1, 1, 0}},
    };
    int rowIndex = 0;
    for (const auto& r : table)
    {
        const std::string name = "cull " + std::to_string(rowIndex++);
        SCOPED_TRACE(name);
        modifierfactorfx* cull = make(ComponentType::ModifierFactorFrustumCull, (name + " node").c_str());
        cvarOf(cull, "Position").value = r.position;
        cvarOf(cull, "Rotation").value = r.rotation;
        replicatorfx* placer = row(name, {cull});
        link(placer, PinTypeInstanceModifier, "\n\n{\n\tinstance.color = vec4(modifier_factor.factor);\n}\n\n");
        // row() already reported the input once, but the colour modifier was linked after that, so
        // the placer has to be told again.
        placer->OnInputChanged(placer->FindInput("im")->id);
        // The node uploads its frustum in the camera's Geometry pass, before the placer runs.
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        evaluateComponent(&list, placer, {}, ++stamp);
        // This repeats evaluatePlacer except for the camera, which that helper always passes as
        // null. Only the cull node's item gets the camera; the other items run without one.
        for (RenderItem& item : list.items)
            item.task(item.owner == cull ? &camera : nullptr, &item.matrix, Renderer::Geometry, {});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, {});
        ASSERT_EQ(setOf(placer).count, 5u);
        // Five instances with four channels each. The first channel is enough to decide, since the
        // modifier writes the same factor to all four.
        const std::vector<uint16_t> colors = read<uint16_t>(setOf(placer).colors, 20);
        std::vector<float> inside;
        for (size_t i = 0; i < 5; ++i)
            inside.push_back(colors[i * 4] == floatToHalf(1.0f) ? 1.0f : 0.0f);
        EXPECT_EQ(inside, r.inside);
    }
}

// Every member in one chain, the Set twice, in each host that injects factors: the placers' compute program and
// a renderer's "vm" and "fm" in the surface material's stages. Compile only: no stage may bind that many blocks,
// so each program compiles and is then refused by the per-stage limits alone.
TEST_F(ModifierFactorsTest, AChainOfEveryMemberCompilesInEachHost)
{
    // Holds pointers into the nodes' records, so the nodes must outlive the programs built from
    // the chain below.
    std::vector<ModifierCode*> chain;
    for (const FactorMember& member : modifierFactorMembers())
    {
        modifierfactorfx* node = make(member.row.type, member.row.typeName);
        node->PostConfigure();
        chain.push_back(&node->record);
    }
    // A second node of a kind already in the chain checks that its parameter block gets a name of
    // its own instead of colliding with the first.
    modifierfactorfx* second = make(ComponentType::ModifierFactorSet, "second");
    second->PostConfigure();
    chain.push_back(&second->record);
    // 18 members with a buffer, 3 without, and the extra Set.
    ASSERT_EQ(chain.size(), 22u);

    // Joins the messages of whichever stages the program has. A compute program has no vertex or
    // fragment stage, hence the null check.
    auto messages = [](const ShaderProgram* program)
    {
        std::string text;
        for (const Shader* stage : {program->vertex.get(), program->fragment.get(), program->compute.get()})
            if (stage)
                for (const std::string& message : stage->reflection.messages)
                    text += message + "\n";
        return text;
    };

    ModifierProgram instancing;
    BuildModifierProgram({}, chain, instancing);
    ASSERT_FALSE(instancing.buildError) << instancing.buildErrorMessage;
    ShaderProgram* compute =
        shaderCreateComputeProgram("shaders/instance_modifiers/process_modifiers.comp",
                                   {{"INLINE_MODIFIERS_PARAMS_BLOCK", instancing.paramsBlock},
                                    {"INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK", instancing.preSpawnBlock},
                                    {"INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK", instancing.postSpawnBlock}});
    ASSERT_NE(compute, nullptr);
    // Compared for equality and not as a bit test: any other error flag, such as one from a failed
    // compile, must make this fail.
    EXPECT_EQ(compute->errorFlags, kShaderOverStageLimits) << messages(compute);

    VertexModifierProgram vertex, fragment;
    BuildVertexModifierProgram(chain, 0, vertex);
    // The fragment chain starts numbering at the vertex chain's binding count. Vertex blocks are
    // VM0 to VM18, so the same 19 buffers appear as VM19 to VM37 here.
    BuildFactorModifierProgram(chain, int32_t(vertex.bindings.size()), fragment);
    ASSERT_FALSE(vertex.buildError || fragment.buildError);
    // Numbered on from the vertex chain's 19 buffers, so every block name is unique in the program.
    EXPECT_EQ(vertex.bindings.size(), 19u);
    // VM18 belongs to the vertex chain, and the first and last fragment names must both exist,
    // which pins the range at both ends.
    EXPECT_EQ(fragment.bindings.count("VM18"), 0u);
    EXPECT_EQ(fragment.bindings.count("VM19") + fragment.bindings.count("VM37"), 2u);
    // An albedo hook reads the factor: the chain's result, or the neutral value where no chain is injected.
    const std::string hook = "#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU "
                             "material, vec4 albedo, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, vec3 "
                             "localNormal)\n{\n\treturn albedo * modifier_factor.factor;\n}\n";
    const ShaderDefines injected = {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", vertex.paramsBlock},
                                    {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", vertex.transformBlock},
                                    {"INLINE_FRAGMENT_MODIFIERS_PARAMS_BLOCK", fragment.paramsBlock},
                                    {"INLINE_FRAGMENT_MODIFIERS_TRANSFORM_LOCAL_BLOCK", fragment.transformBlock},
                                    {"INLINE_MATERIAL_OVERRIDE", hook}};
    Material* flat = materialRegistry.at("flat");
    for (ShaderProgram* surface : {flat->deferredProgram, flat->shadowProgram})
        for (const bool withChain : {true, false})
        {
            SCOPED_TRACE(withChain ? "with the chains" : "the hook alone");
            // Works on a clone, so the defines added here do not end up in the programs of the
            // shared registered material.
            ShaderProgram* program = shaderCloneProgram(surface);
            for (const auto& [name, text] : injected)
                if (withChain || name == "INLINE_MATERIAL_OVERRIDE")
                    program->defines[name] = text;
            // The run with the hook alone is the control: it must load without errors. That leaves
            // the number of blocks as the only reason for the refusal in the other run.
            EXPECT_EQ(shaderReloadProgram(program), !withChain) << messages(program);
            EXPECT_EQ(program->errorFlags, withChain ? kShaderOverStageLimits : 0u) << messages(program);
            // The fragment stage runs the chain: a factor's code is in its text.
            EXPECT_EQ(program->fragment->source.find("modifier_factor_distance_radial(VM") != std::string::npos,
                      withChain);
        }
}

namespace
{
// Boxes recorded by countGizmo. It is a global because the gizmo sink is a plain function without
// user data, and tests clear it before each case.
std::vector<std::vector<float>> gizmoBoxes;
// Gizmo sink that copies the six bounds values and returns null in place of a request, so a test
// can count the calls and see the box of each.
GizmoRequest* countGizmo(EngineComponent*, int32_t, Camera*, const Matrix&, const Matrix&, const float* bounds, int32_t)
{
    gizmoBoxes.push_back({bounds, bounds + 6});
    return nullptr;
}

// Column "axis" of instance i, from transforms stored as three rows of four floats, 12 per
// instance. Columns 0 to 2 are the scaled axes and column 3 is the position; for instance 1 the
// position is at indices 15, 19 and 23.
std::vector<float> axisColumns(const std::vector<float>& rows, size_t i, int axis)
{
    return {rows[12 * i + size_t(axis)], rows[12 * i + 4 + size_t(axis)], rows[12 * i + 8 + size_t(axis)]};
}
} // namespace

// Instance modifiers after one evaluated frame and one Geometry pass, with edited cvars: record kind 20 on "im",
// degrees as radians, full sizes as half extents, an unresolved gradient as row -1 with its switch off, at least
// one flipbook card, a colour without its alpha.
TEST_F(ModifierFactorsTest, InstanceModifiersUploadTheirBytesOnIm)
{
    // The 7 is the gradient's row, which the second half of this test expects to find in both
    // buffers.
    registryAddGradient("sunset", new Gradient{{}, 0, 7});
    const float pi = 3.1415927f, halfPi = 1.5707964f;
    using Values = std::vector<std::pair<const char*, vec4>>;
    // How edited values arrive: 180 degrees becomes pi and -90 becomes -pi/2, a falloff radius of
    // (2, 4, 6) becomes (1, 2, 3), and Look Away at 0.6 becomes 1. Flipbook Cards of 0 and -3 are
    // raised to 1, while 5.7 is cut to 5. In the first row the alpha of 0.75 is dropped and the
    // gradient switch stays 0, since no gradient is named.
    const struct
    {
        ComponentType type;
        const char* name;
        // Scalar cvars use only x of the vec4; the remaining components are filler.
        Values values;
        uint64_t size;
        std::vector<Word> words;
    } table[] = {
        {ComponentType::InstanceModifierFactorToColor,
         "instancemodifierfactortocolorfx/node",
         {{"Color", {0.5f, 0.25f, 2, 0.75f}}, {"Use Gradient", {1, 0, 0, 0}}, {"Mixing Mode", {2.9f, 0, 0, 0}}},
         32,
         {f(0.5f), f(0.25f), f(2), i(0), i(-1), i(2), i(0), i(0)}},
        {ComponentType::InstanceModifierFactorToScale,
         "instancemodifierfactortoscalefx/node",
         {{"Scale", {2, 3, 4, 0}}, {"Mixing Mode", {1, 0, 0, 0}}},
         16,
         {f(2), f(3), f(4), i(1)}},
        {ComponentType::InstanceModifierFactorToFlipbook,
         "instancemodifierfactortoflipbookfx/node",
         {{"Scale", {2.5f, 0, 0, 0}}, {"Flipbook Cards", {0, 0, 0, 0}}},
         16,
         {f(2.5f), i(1), i(0), i(0)}},
        {ComponentType::InstanceModifierFactorToFlipbook,
         "instancemodifierfactortoflipbookfx/node",
         {{"Flipbook Cards", {-3, 0, 0, 0}}},
         16,
         {f(1), i(1), i(0), i(0)}},
        {ComponentType::InstanceModifierFactorToFlipbook,
         "instancemodifierfactortoflipbookfx/node",
         {{"Flipbook Cards", {5.7f, 0, 0, 0}}},
         16,
         {f(1), i(5), i(0), i(0)}},
        {ComponentType::InstanceModifierLookAt,
         "instancemodifierlookatfx/node",
         {{"Position", {1, 2, 3, 0}}, {"Look Away", {0.6f, 0, 0, 0}}, {"Axis", {2, 0, 0, 0}}},
         32,
         {f(1), f(2), f(3), i(1), i(2), i(0), i(0), i(0)}},
        {ComponentType::InstanceModifierRandomizer,
         "instancemodifierrandomizerfx/node",
         {{"Position", {1, 2, 3, 0}},
          {"Falloff Radius", {2, 4, 6, 0}},
          {"Randomization Input", {2, 0, 0, 0}},
          {"Inverse Falloff", {1, 0, 0, 0}},
          {"Rotation Modifier Base", {180, 90, 0, 0}},
          {"Rotation Modifier Range", {-90, 0, 360, 0}},
          {"Replace Position", {1, 0, 0, 0}},
          {"Randomness", {0.5f, 0, 0, 0}}},
         128,
         {f(1),      f(2), f(3), any,  f(1), f(2),  f(3),      i(1), f(0), f(0),       f(0),
          i(0),      f(1), f(1), f(1), i(0), f(pi), f(halfPi), f(0), i(1), f(-halfPi), f(0),
          f(2 * pi), i(2), f(1), f(1), f(1), i(-1), f(1),      f(1), f(1), f(0.5f)}},
        {ComponentType::InstanceModifierRandomizer2,
         "instancemodifierrandomizer2fx/node",
         {{"Randomization Input", {3, 0, 0, 0}},
          {"Replace Rotation/Scale", {1, 0, 0, 0}},
          {"Rotation Base", {180, 0, 90, 0}},
          {"Rotation Range Factor", {2, 0, 0, 0}},
          {"Scale Range", {4, 5, 6, 0}}},
         112,
         {i(1),      i(0), i(0), i(3), f(0), f(0), f(0), f(1), f(1), f(1), f(1), f(1), f(pi), f(0),
          f(halfPi), f(1), f(0), f(0), f(0), f(2), f(1), f(1), f(1), f(1), f(4), f(5), f(6),  f(1)}},
    };
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        modifierfactorfx* node = make(row.type);
        // Runs before the cvars are edited, which also shows that configuring a node does not fix
        // its values: the frame below has to pick up the edits.
        expectConfigured(node, row.name, PinTypeInstanceModifier, row.size);
        if (HasFatalFailure())
            return;
        EXPECT_EQ(node->output->name, "im");
        EXPECT_EQ(node->output->type, PinTypeInstanceModifier);
        ASSERT_EQ(row.words.size() * 4, row.size);
        for (const auto& [cvar, value] : row.values)
            cvarOf(node, cvar).value = value;
        frame(node, Renderer::Geometry, itemMatrix);
        expectWords(node, row.words);
        EXPECT_NE(node->record.codeTemplate.find("{Name}_params, modifier_factor, instance"), std::string::npos);
    }

    // A resolved gradient sends its row and lets the switch through; the randomizer sends the row alone.
    modifierfactorfx* color = make(ComponentType::InstanceModifierFactorToColor, "graded");
    cvarOf(color, "Use Gradient").value.x = 1;
    cvarOf(color, "Color Gradient").string_value = "sunset";
    modifierfactorfx* randomizer = make(ComponentType::InstanceModifierRandomizer, "graded randomizer");
    cvarOf(randomizer, "Color Gradient").string_value = "sunset";
    // The second frame checks that a gradient found once still resolves to the same row when the
    // nodes are evaluated again.
    for (int repeat = 0; repeat < 2; ++repeat)
    {
        frame(color, Renderer::Geometry, itemMatrix);
        frame(randomizer, Renderer::Geometry, itemMatrix);
        int32_t words[2], randomizerRow;
        // Byte 12 is word 3, the gradient switch, and word 4 right after it is the row. For the
        // randomizer, byte 108 is word 27, the place that held -1 in the table above.
        memcpy(words, color->buffer->shadow.get() + 12, 8);
        memcpy(&randomizerRow, randomizer->buffer->shadow.get() + 108, 4);
        EXPECT_EQ(words[0], 1);
        EXPECT_EQ(words[1], 7);
        EXPECT_EQ(randomizerRow, 7);
    }
    // Going from a known name to an unknown one must undo both words, so a row found earlier is
    // not kept.
    cvarOf(color, "Color Gradient").string_value = "missing";
    frame(color, Renderer::Geometry, itemMatrix);
    int32_t words[2];
    memcpy(words, color->buffer->shadow.get() + 12, 8);
    EXPECT_EQ(words[0], 0);
    EXPECT_EQ(words[1], -1);
}

// The Randomizer's gizmo moves "Position" and scales "Falloff Radius" in the Geometry pass; Look At's moves
// "Position" and it uploads in every pass; the others have no frame and ask for no gizmo.
TEST_F(ModifierFactorsTest, RandomizerAndLookAtAskForTheirGizmoInTheGeometryPassOnly)
{
    // The sink is global and stays installed for the whole test, so the last line has to remove it
    // again.
    renderSetTransformGizmoSink(countGizmo);
    const struct
    {
        ComponentType type;
        const char* scale; // null: none
        // The item matrix expected after the edits below: a position of (1, 2, 3) in elements 3, 7
        // and 11, and for the Randomizer the radius (2, 4, 6) on the diagonal. Look At has no
        // scale cvar and keeps ones there.
        std::vector<float> matrix;
        // One entry for each expected request, as minimum and then maximum corner. An empty list
        // also marks a node without a frame.
        std::vector<std::vector<float>> boxes;
    } table[] = {
        {ComponentType::InstanceModifierRandomizer,
         "Falloff Radius",
         {2, 0, 0, 1, 0, 4, 0, 2, 0, 0, 6, 3, 0, 0, 0, 1},
         {{0, 0, 0, 0, 0, 0}}},
        {ComponentType::InstanceModifierLookAt,
         nullptr,
         {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1},
         {{-0.5f, -0.5f, -0.5f, 0.5f, 0.5f, 0.5f}}},
        {ComponentType::InstanceModifierRandomizer2, nullptr, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
        {ComponentType::InstanceModifierFactorToScale, nullptr, {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}, {}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(ComponentRegistry[size_t(row.type)].typeName);
        gizmoBoxes.clear();
        modifierfactorfx* node = make(row.type);
        const bool framed = !row.boxes.empty();
        Cvar *position = nullptr, *rotation = nullptr, *scale = nullptr;
        // The return value says whether the node has a transform to edit at all. When it does, a
        // null pointer marks a part that cannot be edited, as the rotation is for both nodes here.
        ASSERT_EQ(node->GetTransformVariables(&position, &rotation, &scale), framed);
        if (framed)
        {
            // Addresses are compared, not values: the gizmo must edit the node's own cvar and not
            // a copy of it.
            EXPECT_EQ(position, &cvarOf(node, "Position"));
            EXPECT_EQ(rotation, nullptr);
            EXPECT_EQ(scale, row.scale ? &cvarOf(node, row.scale) : nullptr);
            position->value = {1, 2, 3, 0};
            if (scale)
                scale->value = {2, 4, 6, 0};
        }
        RenderList list;
        evaluateComponent(&list, node, {}, ++stamp);
        ASSERT_EQ(list.items.size(), 1u);
        EXPECT_EQ(std::vector<float>(list.items[0].matrix.m, list.items[0].matrix.m + 16), row.matrix);
        // One item runs in three passes, yet a single box is expected. A request made in the
        // Shadowmap or Deferred pass would add a second one.
        for (Renderer::Pass pass : {Renderer::Shadowmap, Renderer::Geometry, Renderer::Deferred})
            list.items[0].task(nullptr, &list.items[0].matrix, pass, {});
        EXPECT_EQ(gizmoBoxes, row.boxes);
    }

    // Look At without a Geometry pass still uploads.
    modifierfactorfx* lookAt = make(ComponentType::InstanceModifierLookAt, "unseen");
    cvarOf(lookAt, "Position").value = {4, 5, 6, 0};
    gizmoBoxes.clear();
    Matrix identity;
    mat4Identity(&identity);
    frame(lookAt, Renderer::Shadowmap, identity);
    EXPECT_TRUE(gizmoBoxes.empty());
    // Look At stores its position in the first three words, so finding the new values there proves
    // the upload took place although no Geometry pass ran.
    const std::vector<float> words = frameWords(lookAt);
    ASSERT_GE(words.size(), 3u);
    EXPECT_EQ(std::vector<float>(words.begin(), words.begin() + 3), (std::vector<float>{4, 5, 6}));
    renderSetTransformGizmoSink(nullptr);
}

// A row x = -2..2 through Distance Radial (radius 1.5, linear falloff) into Factor To Scale 2 added: the centre
// grows to 3, the neighbours to 1 + 2/3, and the instances outside keep 1.
TEST_F(ModifierFactorsTest, DistanceRadialIntoFactorToScaleScalesOnlyTheInstancesInsideTheRadius)
{
    // The factor falls linearly from 1 at the centre to 0 at the radius. At distance 1 it is 1 - 1
    // / 1.5 = 1/3, so the scale is 1 + 2 * 1/3 = 1.667. At distance 2 the instance is outside, the
    // factor is 0 and the scale stays 1.
    modifierfactorfx* radial = make(ComponentType::ModifierFactorDistanceRadial, "radial");
    cvarOf(radial, "Radius").value = {1.5f, 1.5f, 1.5f, 0};
    modifierfactorfx* toScale = make(ComponentType::InstanceModifierFactorToScale, "to scale");
    cvarOf(toScale, "Scale").value = {2, 2, 2, 0};
    cvarOf(toScale, "Mixing Mode").value.x = 2;
    replicatorfx* placer = row("scaled row", {radial, toScale});
    evaluatePlacer(placer);
    ASSERT_EQ(setOf(placer).count, 5u);
    // Five instances with 12 floats each.
    const std::vector<float> rows = read<float>(setOf(placer).transforms, 60);
    const float expected[] = {1, 1 + 2.0f / 3.0f, 3, 1 + 2.0f / 3.0f, 1};
    for (size_t i = 0; i < 5; ++i)
        for (int axis = 0; axis < 3; ++axis)
        {
            const std::vector<float> c = axisColumns(rows, i, axis);
            // The length of an axis column is the scale along that axis, whatever the rotation.
            const float scale = std::sqrt(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]);
            // Instances outside must stay at 1 almost exactly. Those inside get a wider margin,
            // since their factor passes through the falloff curve.
            EXPECT_NEAR(scale, expected[i], expected[i] == 1 ? 1e-6f : 0.02f) << "instance " << i << " axis " << axis;
        }
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

// Two placers with equal randomizers, over two frames: the same bytes every time, and the instances moved apart
// from their places, each by its own amount.
TEST_F(ModifierFactorsTest, TheRandomizerIsDeterministicOverTwoRuns)
{
    std::vector<std::vector<float>> runs;
    for (const char* name : {"first", "second"})
    {
        modifierfactorfx* randomizer = make(ComponentType::InstanceModifierRandomizer, name);
        // A radius far larger than the row, which reaches only 3.5 from the centre, so all eight
        // instances are affected.
        cvarOf(randomizer, "Falloff Radius").value = {100, 100, 100, 0};
        cvarOf(randomizer, "Rotation Modifier Range").value = {90, 90, 90, 0};
        replicatorfx* placer = row(std::string(name) + " row", {randomizer}, 8);
        for (int frame = 0; frame < 2; ++frame)
        {
            evaluatePlacer(placer);
            // Eight instances with 12 floats each. The loops collect four runs, two frames of each
            // placer.
            runs.push_back(read<float>(setOf(placer).transforms, 96));
        }
    }
    // Comparing each run with the first covers both claims at once: the same placer repeats itself
    // in its next frame, and a second placer with the same settings agrees with it.
    for (size_t run = 1; run < runs.size(); ++run)
        EXPECT_EQ(runs[run], runs[0]) << "run " << run;
    std::set<std::vector<float>> offsets;
    for (size_t i = 0; i < 8; ++i)
    {
        const std::vector<float> t = axisColumns(runs[0], i, 3);
        // Subtracts the place the instance has without the randomizer, i - 3.5 on x and 0 on y and
        // z, which leaves only the random displacement.
        offsets.insert({t[0] - (float(i) - 3.5f), t[1], t[2]});
    }
    // A set drops duplicates, so a size of 8 means that no two instances moved by the same amount.
    // The next check rules out an instance that did not move at all.
    EXPECT_EQ(offsets.size(), 8u);
    EXPECT_EQ(offsets.count({0, 0, 0}), 0u);
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

// Each axis, toward "Position" and away from it: the chosen axis of every instance is the unit direction.
TEST_F(ModifierFactorsTest, LookAtTurnsTheChosenAxisTowardPosition)
{
    // The target lies 4 above the row, whose instances are at x = -1, 0 and 1, so the distance is
    // never zero and the direction is always defined.
    const vec3 target{0.5f, 4, -1};
    for (int axis = 0; axis < 3; ++axis)
        for (const bool away : {false, true})
        {
            const std::string name = "look " + std::to_string(axis) + (away ? " away" : "");
            SCOPED_TRACE(name);
            modifierfactorfx* lookAt = make(ComponentType::InstanceModifierLookAt, name.c_str());
            cvarOf(lookAt, "Axis").value.x = float(axis);
            cvarOf(lookAt, "Position").value = {target.x, target.y, target.z, 0};
            cvarOf(lookAt, "Look Away").value.x = away ? 1.0f : 0.0f;
            replicatorfx* placer = row(name + " row", {lookAt}, 3);
            evaluatePlacer(placer);
            const std::vector<float> rows = read<float>(setOf(placer).transforms, 36);
            for (size_t i = 0; i < 3; ++i)
            {
                // Uses the position read back from the transform, so the expected direction starts
                // from where the instance really ended up.
                const std::vector<float> t = axisColumns(rows, i, 3);
                vec3 d{target.x - t[0], target.y - t[1], target.z - t[2]};
                // A negative length flips the direction when dividing, which covers "Look Away"
                // without a second formula. For the instance at the origin, d = (0.5, 4, -1) has
                // length 4.153, so the axis should be about (0.120, 0.963, -0.241), or its
                // negation when looking away.
                const float length = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z) * (away ? -1.0f : 1.0f);
                const std::vector<float> c = axisColumns(rows, i, axis);
                EXPECT_NEAR(c[0], d.x / length, 1e-4f) << "instance " << i;
                EXPECT_NEAR(c[1], d.y / length, 1e-4f) << "instance " << i;
                EXPECT_NEAR(c[2], d.z / length, 1e-4f) << "instance " << i;
            }
        }
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}
