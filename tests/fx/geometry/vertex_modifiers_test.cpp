#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "fx/geometry/vertex_modifiers.h"
#include "fx/instancing/factor_block_check.h"
#include "geometry_fixture.h"
#include "graph/component_links.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_test_support.h"
#include "half_float.h"
#include "renderer/frame_materials.h"
#include "renderer/lookup_textures.h"
#include "shaders/shader_program.h"

#include <cmath>
#include <cstring>
#include <map>

namespace
{
// Expected 32-bit words of a parameter buffer from a byte offset on: floats, ints or raw words.
struct Word
{
    enum Kind
    {
        F,
        I
    } kind;
    float f = 0;
    int32_t i = 0;
};
Word f(float v) { return {Word::F, v, 0}; }
Word i(int32_t v) { return {Word::I, 0, v}; }

struct Words
{
    uint16_t offset;
    std::vector<Word> words;
};

std::vector<Word> matrixWords(const std::vector<float>& m)
{
    std::vector<Word> words;
    for (float v : m)
        words.push_back(f(v));
    return words;
}
const std::vector<float> kIdentity = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
std::vector<float> translation(float x, float y, float z) { return {1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}; }

Matrix matrixOf(const std::vector<float>& values)
{
    Matrix m;
    std::copy(values.begin(), values.end(), m.m);
    return m;
}

void expectWords(const modifierfactorfx* node, const std::vector<Words>& expected, const std::string& label)
{
    const uint8_t* bytes = node->buffer->shadow.get();
    for (const Words& run : expected)
        for (size_t w = 0; w < run.words.size(); ++w)
        {
            const size_t at = run.offset + 4 * w;
            ASSERT_LT(at + 4, node->buffer->size + 1) << label;
            float fv;
            int32_t iv;
            memcpy(&fv, bytes + at, 4);
            memcpy(&iv, bytes + at, 4);
            if (run.words[w].kind == Word::F)
                EXPECT_NEAR(fv, run.words[w].f, 1e-6f) << label << ", byte " << at;
            else
                EXPECT_EQ(iv, run.words[w].i) << label << ", byte " << at;
        }
}

int32_t wordAt(const modifierfactorfx* node, size_t offset)
{
    int32_t v;
    memcpy(&v, node->buffer->shadow.get() + offset, 4);
    return v;
}

std::vector<GizmoRequest*> gizmos;
std::vector<std::vector<float>> gizmoBoxes;
GizmoRequest* countGizmo(EngineComponent*, int32_t, Camera*, const Matrix&, const Matrix&, const float* bounds, int32_t)
{
    gizmos.push_back(nullptr);
    gizmoBoxes.emplace_back(bounds, bounds + 6);
    return nullptr;
}

struct VertexModifiersTest : GeometryGpuTest
{
    void SetUp() override
    {
        GeometryGpuTest::SetUp();
        lookupTexturesInstall(); // falloff curves and gradients
        gizmos.clear();
        gizmoBoxes.clear();
        renderSetTransformGizmoSink(countGizmo);
    }
    void TearDown() override
    {
        renderSetTransformGizmoSink(nullptr);
        GeometryGpuTest::TearDown();
    }

    modifierfactorfx* make(ComponentType type, const char* name = "vm")
    {
        auto* node = dynamic_cast<modifierfactorfx*>(create(ComponentRegistry[size_t(type)].typeName, name));
        EXPECT_NE(node, nullptr);
        return node;
    }

    // One evaluation of the node and its item's task in each pass with the item matrix W.
    void frame(modifierfactorfx* node, const std::vector<Renderer::Pass>& passes = {Renderer::Geometry},
               const std::vector<float>& w = kIdentity)
    {
        RenderList list;
        evaluateComponent(&list, node, {}, ++stamp);
        const Matrix m = matrixOf(w);
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : passes)
                item.task(nullptr, &m, pass, {});
    }

    static Cvar& cvarOf(EngineComponent* node, const char* name)
    {
        Cvar* cvar = CvarTreeFindCvar(name, node->GetCvarBranch());
        EXPECT_NE(cvar, nullptr) << name;
        return *cvar;
    }

    // A consumer whose "vm" input is linked to the node; it counts its input changes.
    Probe* consumerOf(modifierfactorfx* node)
    {
        auto* probe = new Probe("renderer", ComponentType::Meshrenderer);
        appendComponentToCurrentList(probe);
        probe->addInputPin("vm", {PinTypeVertexModifier}, true)->connections.push_back(node->output->id);
        probe->rebuildPinLists();
        return probe;
    }

    int32_t stamp = 0;
};

using T = ComponentType;
} // namespace

// After one evaluated frame (Geometry pass, W = identity): each buffer is named after its class and component,
// holds its defaults at the offsets its shader declares and is padded with zeros to its std140 block size.
TEST_F(VertexModifiersTest, FreshNodesUploadTheirDefaultsInTheDeclaredLayout)
{
    const std::vector<Words> header = {{0, matrixWords(kIdentity)},   {64, matrixWords(kIdentity)},
                                       {128, matrixWords(kIdentity)}, {192, matrixWords(kIdentity)},
                                       {256, matrixWords(kIdentity)}, {320, matrixWords(kIdentity)}};
    auto with = [&header](std::vector<Words> own)
    {
        own.insert(own.begin(), header.begin(), header.end());
        return own;
    };
    const struct
    {
        ComponentType type;
        const char* name;
        uint64_t size;
        std::vector<Words> words;
    } table[] = {
        {T::VertexModifierNoise, "vertexmodifiernoisefx/vm", 480,
         with({{384, {f(0), f(0), f(0), f(0), f(1), f(1), f(1)}},
               {416,
                {f(1), f(1), f(1), i(0), f(0), f(0), f(0), i(1), f(1), f(1), f(1), i(0), f(0.5f), i(0), i(0), i(0)}}})},
        {T::VertexModifierTwist, "vertexmodifiertwistfx/vm", 448,
         with({{384, {f(0), f(0), f(1), f(0), f(0), f(0), f(0), i(0), f(1), f(1), f(1)}},
               {432, {i(0), i(0), i(0), i(0)}}})},
        {T::VertexModifierCustom, "vertexmodifiercustomfx/vm", 48, {{0, std::vector<Word>(12, f(0))}}},
        {T::VertexModifierUV,
         "vertexmodifieruvfx/vm",
         80,
         {{0, matrixWords(kIdentity)}, {64, {i(0), i(0), i(0), i(0)}}}},
        {T::VertexModifierDisplace,
         "vertexmodifierdisplacefx/vm",
         48,
         {{0, {f(0), f(0), f(0), f(1), f(0), f(0), f(0), f(1), i(0), i(0), i(0), i(0)}}}},
        {T::VertexModifierTextureDisplace, "vertexmodifiertexturedisplacefx/vm", 496,
         with({{384,
                {f(1), f(1), f(1), f(0.5f), f(1), f(1), f(0), i(0), f(0), f(0), f(0), i(0), f(1), f(1), f(1), i(0)}},
               {452, {i(0), i(0), i(0), i(2), i(0), i(0), i(0), i(0), i(0), i(0), f(1)}}})},
        {T::VertexModifierGerstnerWaves, "vertexmodifiergerstnerwavesfx/vm", 736,
         with({{640, {f(0), f(0), f(0), f(0), f(1), f(1), f(1), i(0),     f(1),    f(1), f(1),       i(0),
                      f(0), f(0), f(0), i(0), i(0), i(0), i(0), f(0.01f), f(0.5f), i(4), f(0.7173f), i(0)}}})},
        {T::VertexModifierColorize,
         "vertexmodifiercolorizefx/vm",
         48,
         {{0, {f(1), f(1), f(1), f(1), i(0), f(1), f(1), i(-1), i(0), i(0), i(0), i(0)}}}},
        {T::VertexModifierQuantize,
         "vertexmodifierquantizefx/vm",
         48,
         {{0, {f(1), f(1), f(1), f(1), f(0), f(0), f(0), i(1), i(1), i(1), i(0), i(0)}}}},
    };
    ASSERT_EQ(std::size(table), vertexModifierMembers().size());
    for (const auto& row : table)
    {
        modifierfactorfx* node = make(row.type);
        ASSERT_NE(node->buffer, nullptr);
        EXPECT_EQ(node->record.name, row.name);
        EXPECT_EQ(gpubufferLookup(node->buffer->id).name, row.name);
        EXPECT_EQ(node->record.type, PinTypeVertexModifier);
        ASSERT_EQ(node->buffer->size, row.size) << row.name;
        node->PostConfigure();
        frame(node);
        expectWords(node, row.words, row.name);
    }
}

// Each edit reaches its offset with its conversion: bools above 0.5, ints truncated, the twist angle in
// radians, the blend mode as a switch, octaves clamped, the UV transform R' S, Colorize's colour without alpha.
TEST_F(VertexModifiersTest, EditedCvarsReachTheirOffsetsWithTheirConversions)
{
    const struct
    {
        ComponentType type;
        const char* cvar;
        vec4 value;
        Words expected;
    } table[] = {
        {T::VertexModifierNoise, "Inverse Falloff", {0.5f, 0, 0, 0}, {428, {i(0)}}},
        {T::VertexModifierNoise, "Inverse Falloff", {0.51f, 0, 0, 0}, {428, {i(1)}}},
        {T::VertexModifierNoise, "Displacement Mode", {1.9f, 0, 0, 0}, {460, {i(1)}}},
        {T::VertexModifierNoise, "Influence Scope", {1, 0, 0, 0}, {472, {i(1)}}},
        {T::VertexModifierNoise, "Noise Phase Time", {-7, 0, 0, 0}, {396, {f(-7)}}},
        {T::VertexModifierTwist, "Angle", {10, 0, 0, 0}, {396, {f(0.17453292f)}}},
        {T::VertexModifierTwist, "Angle", {-10, 0, 0, 0}, {396, {f(-0.17453292f)}}},
        {T::VertexModifierTwist, "Blend Mode", {1, 0, 0, 0}, {412, {i(1)}}},
        {T::VertexModifierTwist, "Blend Mode", {2, 0, 0, 0}, {412, {i(1)}}},
        {T::VertexModifierTwist, "Blend Mode", {0.9f, 0, 0, 0}, {412, {i(0)}}},
        {T::VertexModifierGerstnerWaves, "Wave Octaves", {0, 0, 0, 0}, {724, {i(1)}}},
        {T::VertexModifierGerstnerWaves, "Wave Octaves", {-3, 0, 0, 0}, {724, {i(1)}}},
        {T::VertexModifierGerstnerWaves, "Wave Octaves", {200, 0, 0, 0}, {724, {i(128)}}},
        {T::VertexModifierGerstnerWaves, "Wave Octaves", {4.9f, 0, 0, 0}, {724, {i(4)}}},
        {T::VertexModifierGerstnerWaves, "Phase", {3, 0, 0, 0}, {640, {f(3), f(3), f(3), f(3)}}},
        {T::VertexModifierUV, "Override Original", {0.7f, 0, 0, 0}, {64, {i(1)}}},
        {T::VertexModifierUV, "Override Mode", {3, 0, 0, 0}, {68, {i(3)}}},
        {T::VertexModifierTextureDisplace, "UV Mapping Plane", {0, 0, 0, 0}, {464, {i(0)}}},
        {T::VertexModifierTextureDisplace, "Scale", {2, 3, 0, 0}, {400, {f(2), f(3), f(0)}}},
        {T::VertexModifierColorize, "Color", {0.2f, 0.4f, 0.6f, 0.1f}, {0, {f(0.2f), f(0.4f), f(0.6f), f(1)}}},
        {T::VertexModifierColorize, "Mixing Mode", {2.5f, 0, 0, 0}, {32, {i(2)}}},
        {T::VertexModifierQuantize, "Quantize Y", {0, 0, 0, 0}, {28, {i(1), i(0), i(1)}}},
        {T::VertexModifierDisplace, "Normal Displacement", {1, 2, 3, 0}, {0, {f(1), f(2), f(3), f(1)}}},
        {T::VertexModifierCustom, "Param 1", {4, 5, 6, 0}, {16, {f(4), f(5), f(6), f(0)}}},
    };
    for (const auto& row : table)
    {
        modifierfactorfx* node = make(row.type);
        cvarOf(node, row.cvar).value = row.value;
        frame(node);
        expectWords(node, {row.expected}, row.cvar);
    }

    modifierfactorfx* uv = make(T::VertexModifierUV);
    cvarOf(uv, "Scale").value = {2, 3, 0, 0};
    cvarOf(uv, "Shift").value = {0.5f, 0.25f, 0, 0};
    cvarOf(uv, "Position").value = {7, 8, 9, 0};
    frame(uv);
    expectWords(uv, {{0, matrixWords({2, 0, 0, 0.5f, 0, 3, 0, 0.25f, 0, 0, 1, 0, 0, 0, 0, 1})}}, "UV transform");
}

// The header from W and T: W^-1, W, T, T^-1, T^-1 W and its inverse; rotating the node changes T but not the
// position field.
TEST_F(VertexModifiersTest, TheTransformHeaderFollowsTheItemMatrixAndTheNodeFrame)
{
    modifierfactorfx* noise = make(T::VertexModifierNoise);
    cvarOf(noise, "Position").value = {1, 2, 3, 0};
    frame(noise, {Renderer::Geometry}, translation(5, 0, 0));
    expectWords(noise,
                {{0, matrixWords(translation(-5, 0, 0))},
                 {64, matrixWords(translation(5, 0, 0))},
                 {128, matrixWords(translation(1, 2, 3))},
                 {192, matrixWords(translation(-1, -2, -3))},
                 {256, matrixWords(translation(4, -2, -3))},
                 {320, matrixWords(translation(-4, 2, 3))},
                 {432, {f(1), f(2), f(3)}}},
                "translated");

    cvarOf(noise, "Rotation").value = {0, 90, 0, 0};
    frame(noise, {Renderer::Geometry}, translation(5, 0, 0));
    const float* t = reinterpret_cast<const float*>(noise->buffer->shadow.get() + 128);
    EXPECT_NEAR(t[0], 0.0f, 1e-6f) << "the rotation is not in T";
    EXPECT_NEAR(std::fabs(t[2]), 1.0f, 1e-6f);
    EXPECT_FLOAT_EQ(t[3], 1.0f);
    expectWords(noise, {{432, {f(1), f(2), f(3)}}}, "rotated");
}

// Randomisation 0 points every direction along x (half cosine 1, half sine a zero of either sign); 1 spreads
// them over the circle; the words depend on the randomisation alone and repeat over uploads.
TEST_F(VertexModifiersTest, WaveDirectionsDependOnTheRandomisationAlone)
{
    modifierfactorfx* waves = make(T::VertexModifierGerstnerWaves);
    auto directions = [waves]
    {
        std::vector<uint32_t> words(64);
        memcpy(words.data(), waves->buffer->shadow.get() + 384, 256);
        return words;
    };
    cvarOf(waves, "Wave Direction Randomization").value.x = 0;
    frame(waves);
    for (uint32_t word : directions())
    {
        EXPECT_EQ(word >> 16, 0x3C00u);
        EXPECT_TRUE((word & 0xFFFFu) == 0 || (word & 0xFFFFu) == 0x8000u) << std::hex << word;
    }
    cvarOf(waves, "Wave Direction Randomization").value.x = 1;
    frame(waves);
    const std::vector<uint32_t> first = directions();
    cvarOf(waves, "Phase").value.x = 20;
    cvarOf(waves, "Wave Octaves").value.x = 100;
    frame(waves, {Renderer::Geometry, Renderer::Shadowmap, Renderer::Deferred});
    EXPECT_EQ(directions(), first);
    float lowest = 10, highest = -10;
    for (uint32_t word : first)
    {
        const float s = halfToFloat(uint16_t(word & 0xFFFFu)), c = halfToFloat(uint16_t(word >> 16));
        EXPECT_NEAR(s * s + c * c, 1.0f, 2e-3f);
        lowest = std::min(lowest, std::atan2(s, c));
        highest = std::max(highest, std::atan2(s, c));
    }
    EXPECT_LT(lowest, -2.0f);
    EXPECT_GT(highest, 2.0f);
    expectWords(waves, {{700, {i(0), i(0), i(0), i(0)}}}, "zero words");
}

// Created, the falloff nodes publish their texts without a buffer and the others their buffer without texts;
// configured, all are complete; the stage field follows each node's rule.
TEST_F(VertexModifiersTest, RecordsAreCompleteOnceConfiguredAndCarryTheirStage)
{
    const struct
    {
        ComponentType type;
        bool bufferFirst;
        int32_t configured, uploaded;
    } table[] = {
        {T::VertexModifierNoise, false, 0, 0},        {T::VertexModifierTwist, false, 0, 0},
        {T::VertexModifierCustom, true, 1, 1},        {T::VertexModifierUV, true, 1, 0},
        {T::VertexModifierDisplace, true, 1, 1},      {T::VertexModifierTextureDisplace, false, 0, 0},
        {T::VertexModifierGerstnerWaves, true, 0, 0}, {T::VertexModifierColorize, true, 1, 1},
        {T::VertexModifierQuantize, true, 1, 1},
    };
    for (const auto& row : table)
    {
        modifierfactorfx* node = make(row.type);
        const std::string label = node->record.name;
        EXPECT_EQ(node->record.stage, 1) << label;
        EXPECT_EQ(node->record.paramsBuffer != nullptr, row.bufferFirst) << label;
        EXPECT_EQ(node->record.paramsTemplate.empty(), row.bufferFirst) << label;
        EXPECT_EQ(node->record.codeTemplate.empty(), row.bufferFirst) << label;
        node->PostConfigure();
        EXPECT_EQ(node->record.paramsBuffer, node->buffer) << label;
        EXPECT_NE(node->record.paramsTemplate.find("layout (std140, row_major) uniform {Name}"), std::string::npos)
            << label;
        EXPECT_FALSE(node->record.codeTemplate.empty()) << label;
        EXPECT_EQ(node->record.stage, row.configured) << label;
        frame(node);
        EXPECT_EQ(node->record.stage, row.uploaded) << label;
    }
}

// UV's "Stage" sets the record's stage and rebuilds the consumers; its other cvars only set the stage. Waves set
// the stage to 0 on any edit; the other nodes hear no edits.
TEST_F(VertexModifiersTest, OnlyTheUvStageNotifiesTheConsumers)
{
    modifierfactorfx* uv = make(T::VertexModifierUV);
    uv->PostConfigure();
    Probe* consumer = consumerOf(uv);
    for (const char* name : {"Shift", "Scale", "Rotation", "Position", "Override Original", "Override Mode"})
    {
        uv->VariableResourceModified(&cvarOf(uv, name));
        EXPECT_TRUE(consumer->inputsChanged.empty()) << name;
    }
    cvarOf(uv, "Stage").value.x = 0;
    uv->VariableResourceModified(&cvarOf(uv, "Stage"));
    EXPECT_EQ(consumer->inputsChanged.size(), 1u);
    EXPECT_EQ(uv->record.stage, 0);
    cvarOf(uv, "Stage").value.x = 1;
    uv->VariableResourceModified(&cvarOf(uv, "Shift"));
    EXPECT_EQ(uv->record.stage, 1);
    EXPECT_EQ(consumer->inputsChanged.size(), 1u);

    modifierfactorfx* waves = make(T::VertexModifierGerstnerWaves);
    waves->record.stage = 1;
    Probe* wavesConsumer = consumerOf(waves);
    waves->VariableResourceModified(&cvarOf(waves, "Phase"));
    EXPECT_EQ(waves->record.stage, 0);
    EXPECT_TRUE(wavesConsumer->inputsChanged.empty());
}

// An edited program reaches the record and the consumers on the 50th evaluation after the last edit; a node
// nobody evaluates does not count down.
TEST_F(VertexModifiersTest, CustomPublishesItsProgramFiftyEvaluationsAfterTheLastEdit)
{
    modifierfactorfx* custom = make(T::VertexModifierCustom);
    custom->PostConfigure();
    Probe* consumer = consumerOf(custom);
    Cvar& program = cvarOf(custom, "program");
    EXPECT_EQ(custom->record.codeTemplate, "\n\n");

    auto edit = [&](const char* text)
    {
        program.string_value = text;
        custom->VariableResourceModified(&program);
    };
    auto evaluate = [&](int times)
    {
        for (int n = 0; n < times; ++n)
            frame(custom);
    };
    edit("\n{ vtx_input.pos.y += 1.0; }\n");
    evaluate(49);
    EXPECT_EQ(custom->record.codeTemplate, "\n\n");
    EXPECT_TRUE(consumer->inputsChanged.empty());
    evaluate(1);
    EXPECT_EQ(custom->record.codeTemplate, "\n{ vtx_input.pos.y += 1.0; }\n");
    EXPECT_EQ(consumer->inputsChanged.size(), 1u);
    evaluate(60);
    EXPECT_EQ(consumer->inputsChanged.size(), 1u) << "published once";

    edit("\n{ vtx_input.pos.x += 1.0; }\n");
    evaluate(30);
    edit("\n{ vtx_input.pos.z += 1.0; }\n");
    evaluate(49);
    EXPECT_EQ(consumer->inputsChanged.size(), 1u) << "the second edit restarts the countdown";
    evaluate(1);
    EXPECT_EQ(custom->record.codeTemplate, "\n{ vtx_input.pos.z += 1.0; }\n");
    EXPECT_EQ(consumer->inputsChanged.size(), 2u);

    // Edits wait while no consumer evaluates the node.
    edit("\n{ vtx_input.pos.x -= 1.0; }\n");
    EXPECT_EQ(custom->record.codeTemplate, "\n{ vtx_input.pos.z += 1.0; }\n");
    evaluate(50);
    EXPECT_EQ(consumer->inputsChanged.size(), 3u);
}

// Colorize sends a registered gradient's row and its switch; a missing or unknown name sends -1 and 0.
TEST_F(VertexModifiersTest, ColorizeResolvesItsGradient)
{
    registryAddGradient("sunset", new Gradient{{}, 0, 7});
    modifierfactorfx* colorize = make(T::VertexModifierColorize);
    cvarOf(colorize, "Use Gradient").value.x = 1;
    const struct
    {
        const char* name;
        int32_t use, row;
    } table[] = {{"", 0, -1}, {"missing", 0, -1}, {"sunset", 1, 7}};
    for (const auto& row : table)
    {
        cvarOf(colorize, "Color Gradient").string_value = row.name;
        frame(colorize);
        expectWords(colorize, {{16, {i(row.use)}}, {28, {i(row.row)}}}, row.name);
    }
}

// Texture Displace appends one material entry per evaluated frame for a registered texture and sends its index
// and flip flag; any other name sends index 0 and keeps the flag.
TEST_F(VertexModifiersTest, TextureDisplaceHandsItsTextureOverThroughOneMaterialEntryPerFrame)
{
    TextureHandle* texture = txtCreate("test:height", Texture2D, 4, 4, Rgba8);
    texture->flipY = 1;
    registryAddTexture(currentRegistry, "height", texture);
    registryAddGradient("not a texture", new Gradient());
    modifierfactorfx* displace = make(T::VertexModifierTextureDisplace);
    Cvar& name = cvarOf(displace, "Texture");
    for (const char* missing : {"", "unknown", "not a texture"})
    {
        name.string_value = missing;
        frame(displace);
        expectWords(displace, {{452, {i(0)}}, {480, {i(0)}}}, missing);
    }
    name.string_value = "height";
    frameMaterialsReset();
    frame(displace, {Renderer::Geometry, Renderer::Shadowmap, Renderer::Shadowmap, Renderer::Deferred});
    EXPECT_EQ(frameMaterials.count, 2u) << "one entry for the frame, not one per pass";
    EXPECT_EQ(frameMaterials.entries[1].record.texture("albedo_texture"), texture);
    expectWords(displace, {{452, {i(1)}}, {480, {i(1)}}}, "registered");
    name.string_value = "unknown";
    frame(displace);
    expectWords(displace, {{452, {i(0)}}, {480, {i(1)}}}, "lost again");
    txtDestroy(texture);
}

// Per-pass nodes upload in every pass (each upload bakes the falloff curve into a new row) and ask for their
// gizmo in the Geometry pass only, boxed by their radius; in-Process nodes push no item and ask for none.
TEST_F(VertexModifiersTest, PerPassNodesUploadInEveryPassAndAskForOneGizmo)
{
    modifierfactorfx* noise = make(T::VertexModifierNoise);
    cvarOf(noise, "Radius").value = {2, 3, 4, 0};
    frame(noise, {Renderer::Geometry});
    const int32_t firstRow = wordAt(noise, 412);
    gizmos.clear();
    gizmoBoxes.clear();
    // Three shadow-casting lights: one Geometry, three Shadowmap and one Deferred call.
    frame(noise,
          {Renderer::Geometry, Renderer::Shadowmap, Renderer::Shadowmap, Renderer::Shadowmap, Renderer::Deferred});
    EXPECT_EQ(wordAt(noise, 412), firstRow + 5);
    ASSERT_EQ(gizmos.size(), 1u);
    EXPECT_EQ(gizmoBoxes[0], (std::vector<float>{-2, -3, -4, 2, 3, 4}));

    modifierfactorfx* displace = make(T::VertexModifierDisplace);
    RenderList list;
    evaluateComponent(&list, displace, {}, ++stamp);
    EXPECT_TRUE(list.items.empty());
}

// The included structs, as a consumer's shader compiles them, have the layout the nodes pack by, their blocks are
// the size of the node's buffer, and each node writes every member of its block, in the shape declared.
TEST_F(VertexModifiersTest, IncludedStructsMatchWhatTheNodesPack)
{
    const char* host = "layout(local_size_x = 1) in;\n"
                       "#include <shaders/materials/commons.glsl>\n"
                       "#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>\n"
                       "#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>\n"
                       "layout(std430) buffer Sink { float sink[]; };\n"
                       "void main() { sink[0] = float(VM0_params == VM0_params); }\n";
    for (const FactorMember& member : vertexModifierMembers())
    {
        const char* type = member.row.typeName;
        SCOPED_TRACE(type);
        modifierfactorfx* node = make(member.row.type, type);
        node->PostConfigure();
        VertexModifierProgram program;
        BuildVertexModifierProgram({&node->record}, 0, program);
        std::shared_ptr<Shader> stage = shaderBuildGenericFromString(
            type, host, ShaderStageCompute, {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", program.paramsBlock}});
        ASSERT_EQ(stage->errorFlags, 0u);
        const auto block = stage->reflection.block_layouts.find("VM0");
        ASSERT_NE(block, stage->reflection.block_layouts.end());
        ASSERT_NE(node->params, nullptr);
        // A struct member of a block takes its size rounded to 16.
        EXPECT_EQ((block->second.size + 15) & ~15u, node->buffer->size);
        // Each field where the node's layout has it.
        std::map<std::string, uint32_t> consumer, packed;
        for (const auto& [name, field] : block->second.members)
            consumer[name.substr(std::string("VM0_params.").size())] = field.offset;
        for (const auto& [name, field] : node->params->members)
            packed[name] = field.offset;
        EXPECT_EQ(consumer, packed);
        Matrix itemMatrix;
        mat4Identity(&itemMatrix);
        EXPECT_EQ(factorBlockMismatch(*node, itemMatrix, nullptr), "");
    }
}
