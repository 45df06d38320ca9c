#include "fx/instancing/modifier_factors.h"
#include "graph/component_links.h"
#include "graph/cvar_tree_lookup.h"
#include "graph/graph_test_support.h"
#include "placer_gpu_fixture.h"
#include "renderer/materials/material.h"
#include "shaders/shader_program.h"

#include <cmath>
#include <cstring>

namespace
{
// One 32-bit word of a parameter buffer: a float, an int, or any value (a curve row, which needs a device).
struct Word
{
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
const Word any{Word::Any};

std::vector<Word> identity()
{
    std::vector<Word> words;
    for (int k = 0; k < 16; ++k)
        words.push_back(f(k % 5 == 0 ? 1.0f : 0.0f));
    return words;
}

std::vector<Word> operator+(std::vector<Word> a, const std::vector<Word>& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Matrix translation(float x, float y, float z) { return {{1, 0, 0, x, 0, 1, 0, y, 0, 0, 1, z, 0, 0, 0, 1}}; }

Matrix rendererWorld = translation(5, 0, 0);
std::vector<const EngineComponent*> renderersInScene;
const Matrix* lookup(const EngineComponent* component)
{
    for (const EngineComponent* renderer : renderersInScene)
        if (renderer == component)
            return &rendererWorld;
    return nullptr;
}

struct ModifierFactorsTest : PlacerGpuTest
{
    void SetUp() override
    {
        PlacerGpuTest::SetUp();
        renderersInScene.clear();
        graphSetWorldMatrixLookup(lookup);
    }
    void TearDown() override
    {
        graphSetWorldMatrixLookup(nullptr);
        PlacerGpuTest::TearDown();
    }

    static void linkChild(EngineComponent* from, EngineComponent* to)
    {
        to->FindInput("child")->connections.push_back(from->entityOutput->id);
    }

    modifierfactorfx* make(ComponentType type, const char* name = "node")
    {
        auto* node = dynamic_cast<modifierfactorfx*>(create(ComponentRegistry[size_t(type)].typeName, name));
        EXPECT_NE(node, nullptr);
        return node;
    }

    // One evaluation of the node, then its item's task in one pass with the item matrix W.
    void frame(modifierfactorfx* node, Renderer::Pass pass, const Matrix& w, Camera* camera = nullptr)
    {
        RenderList list;
        evaluateComponent(&list, node, {}, ++stamp);
        ASSERT_EQ(list.items.size(), 1u);
        list.items[0].task(camera, &w, pass, {});
    }

    Probe* probe(const std::string& name, ComponentType type)
    {
        probes.push_back(std::make_unique<Probe>(name, type));
        appendComponentToCurrentList(probes.back().get());
        return probes.back().get();
    }

    // A consumer of "mf"; its own output feeds `renderers` renderer probes.
    Probe* consumer(modifierfactorfx* node, std::vector<int32_t> accepted, int renderers)
    {
        Probe* c = probe("consumer", ComponentType::InstancingPath);
        c->addInputPin("im", accepted, true)->connections.push_back(node->output->id);
        const int32_t out = c->publish(&instances)->id;
        for (int r = 0; r < renderers; ++r)
        {
            Probe* renderer = probe("renderer", ComponentType::Meshrenderer);
            renderer->addInputPin("instances", {PinTypeInstances}, false)->connections.push_back(out);
            renderer->rebuildPinLists();
            renderersInScene.push_back(renderer);
        }
        c->rebuildPinLists();
        return c;
    }

    static std::vector<float> frameWords(const modifierfactorfx* node)
    {
        const auto* words = reinterpret_cast<const float*>(node->buffer->shadow.get());
        return {words, words + 16};
    }

    static std::vector<float> translationInverse(float x, float y, float z)
    {
        const Matrix m = translation(-x, -y, -z);
        return {m.m, m.m + 16};
    }

    int32_t stamp = 0;
    std::vector<std::unique_ptr<Probe>> probes;
    Resource instances{PinTypeInstances, "instances"};
};

Cvar& cvarOf(EngineComponent* node, const char* name)
{
    Cvar* cvar = CvarTreeFindCvar(name, node->GetCvarBranch());
    EXPECT_NE(cvar, nullptr) << name;
    return *cvar;
}
} // namespace

// Fresh nodes after one evaluated frame (Geometry pass, identity item matrix, no renderer downstream): the
// buffer is named after the class and the component, holds the documented bytes with the defaults and is
// padded with zeros to the struct's std140 size.
TEST_F(ModifierFactorsTest, FreshNodesUploadTheirDefaultsInTheDocumentedLayout)
{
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
        ASSERT_NE(node->buffer, nullptr);
        EXPECT_EQ(node->record.paramsBuffer, nullptr); // until configured
        node->PostConfigure();
        EXPECT_EQ(node->record.paramsBuffer, node->buffer);
        EXPECT_EQ(node->record.name, row.name);
        EXPECT_EQ(gpubufferLookup(node->buffer->id).name, row.name);
        EXPECT_EQ(node->record.type, PinTypeModifierFactor);
        ASSERT_EQ(node->buffer->size, row.size);
        ASSERT_EQ(row.words.size() * 4, row.size);
        frame(node, Renderer::Geometry, itemMatrix);
        const uint8_t* bytes = node->buffer->shadow.get();
        for (size_t w = 0; w < row.words.size(); ++w)
        {
            float fv;
            int32_t iv;
            memcpy(&fv, bytes + 4 * w, 4);
            memcpy(&iv, bytes + 4 * w, 4);
            if (row.words[w].kind == Word::F)
            {
                EXPECT_FLOAT_EQ(fv, row.words[w].f) << "byte " << 4 * w;
            }
            else if (row.words[w].kind == Word::I)
            {
                EXPECT_EQ(iv, row.words[w].i) << "byte " << 4 * w;
            }
        }
        EXPECT_NE(node->record.paramsTemplate.find("{Name}"), std::string::npos);
        EXPECT_NE(node->record.codeTemplate.find("{Name}_params"), std::string::npos);
    }
}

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
        cvarOf(node, row.cvar).value.x = row.value;
        frame(node, Renderer::Deferred, itemMatrix);
        int32_t uploaded;
        memcpy(&uploaded, node->buffer->shadow.get() + row.offset, 4);
        EXPECT_EQ(uploaded, row.expected) << row.cvar << " = " << row.value;
    }
}

TEST_F(ModifierFactorsTest, OwnFramesOfFromPositionAndDistanceRadial)
{
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    modifierfactorfx* from = make(ComponentType::ModifierFactorFromPosition, "from");
    cvarOf(from, "Position").value = {1, 2, 3, 0};
    frame(from, Renderer::Deferred, itemMatrix);
    EXPECT_EQ(frameWords(from), (std::vector<float>{1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}));

    // Radius 2: the inverse frame's 3x3 is diag(0.5); no renderer downstream.
    modifierfactorfx* radial = make(ComponentType::ModifierFactorDistanceRadial, "radial");
    cvarOf(radial, "Radius").value = {2, 2, 2, 0};
    RenderList list;
    evaluateComponent(&list, radial, {}, ++stamp);
    list.items[0].task(nullptr, &list.items[0].matrix, Renderer::Geometry, {});
    EXPECT_EQ(frameWords(radial), (std::vector<float>{0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 0.5f, 0, 0, 0, 0, 1}));
}

// Distance Radial works in the renderer's space only for one renderer fed through instance modifiers, and only
// in the Geometry pass.
TEST_F(ModifierFactorsTest, DistanceRadialPlacesItsFrameForOneRendererOfInstanceModifiers)
{
    const Matrix w = translation(1, 2, 3);
    const struct
    {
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
        renderersInScene.clear();
        modifierfactorfx* node = make(ComponentType::ModifierFactorDistanceRadial);
        consumer(node, row.accepted, row.renderers);
        frame(node, Renderer::Deferred, w);
        EXPECT_EQ(frameWords(node), std::vector<float>(16, 0.0f)) << "nothing outside the Geometry pass";
        frame(node, Renderer::Geometry, w);
        EXPECT_EQ(frameWords(node), row.expected) << row.renderers << " renderers";
    }
}

// Noise and Distance Plane upload in every pass; unparented, their frame is relative to the renderer.
TEST_F(ModifierFactorsTest, NoiseAndDistancePlaneAreRelativeToTheirRendererUnlessChildren)
{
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
                EngineComponent* parent = create("SceneGroup", "parent");
                linkChild(node, parent);
                ASSERT_EQ(findComponentsConnectedTo(ComponentType::Any, node->entityOutput->id).size(), 1u);
            }
            frame(node, Renderer::Deferred, w);
            ASSERT_EQ(collectDownstreamRendererItems(node->output->id).size(), size_t(row.renderers));
            EXPECT_EQ(frameWords(node), row.expected) << ComponentRegistry[size_t(type)].typeName << " "
                                                      << row.renderers << " renderers, child " << row.child;
        }
    }
}

TEST_F(ModifierFactorsTest, NoiseTypeChangesTheCodeAndRebuildsEachConsumerOnce)
{
    modifierfactorfx* node = make(ComponentType::ModifierFactorNoise);
    node->PostConfigure();
    Probe* first = consumer(node, {PinTypeModifierFactor}, 0);
    Probe* second = consumer(node, {PinTypeModifierFactor}, 0);
    Cvar& type = cvarOf(node, "Type");
    type.value.x = 2;
    notifyVariableChanged(node->GetCvarBranch(), &type);
    EXPECT_EQ(first->inputsChanged.size(), 1u);
    EXPECT_EQ(second->inputsChanged.size(), 1u);
    Matrix itemMatrix;
    mat4Identity(&itemMatrix);
    frame(node, Renderer::Deferred, itemMatrix);
    EXPECT_NE(node->record.codeTemplate.find("modifier_factor_noise_voronoi"), std::string::npos);

    // Any other cvar changes only the buffer.
    notifyVariableChanged(node->GetCvarBranch(), &cvarOf(node, "Noise Value Scale"));
    EXPECT_EQ(first->inputsChanged.size(), 1u);
}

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
    struct Step
    {
        T type;
        std::vector<std::pair<const char*, float>> values;
    };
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
        link(placer, PinTypeInstanceModifier, "\n\n{\n\tinstance.color = vec4(modifier_factor.factor);\n}\n\n");
        placer->OnInputChanged(im->id);

        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        evaluateComponent(&list, placer, {}, ++stamp);
        for (RenderItem& item : list.items)
            item.task(nullptr, &item.matrix, Renderer::Geometry, {});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, {});
        ASSERT_EQ(setOf(placer).count, 4u);
        const std::vector<uint16_t> colors = read<uint16_t>(setOf(placer).colors, 16);
        EXPECT_EQ(colors, std::vector<uint16_t>(16, floatToHalf(row.expected)));
    }
    EXPECT_TRUE(status.reports.empty()) << status.reports.front().second;
}

// Every member in one chain, the Set twice, in each host that injects factors: the placers' compute program and
// a renderer's "vm" and "fm" in the surface material's stages. Compile only: no stage may bind that many blocks.
TEST_F(ModifierFactorsTest, AChainOfEveryMemberCompilesInEachHost)
{
    std::vector<ModifierCode*> chain;
    for (const FactorMember& member : modifierFactorMembers())
    {
        modifierfactorfx* node = make(member.type, member.className);
        node->PostConfigure();
        chain.push_back(&node->record);
    }
    modifierfactorfx* second = make(ComponentType::ModifierFactorSet, "second");
    second->PostConfigure();
    chain.push_back(&second->record);
    ASSERT_EQ(chain.size(), 22u);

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
    EXPECT_EQ(compute->errorFlags, 0u) << messages(compute);

    VertexModifierProgram vertex, fragment;
    BuildVertexModifierProgram(chain, 0, vertex);
    BuildFactorModifierProgram(chain, int32_t(vertex.bindings.size()), fragment);
    ASSERT_FALSE(vertex.buildError || fragment.buildError);
    // Numbered on from the vertex chain's 19 buffers, so every block name is unique in the program.
    EXPECT_EQ(vertex.bindings.size(), 19u);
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
            ShaderProgram* program = shaderCloneProgram(surface);
            for (const auto& [name, text] : injected)
                if (withChain || name == "INLINE_MATERIAL_OVERRIDE")
                    program->defines[name] = text;
            EXPECT_TRUE(shaderReloadProgram(program)) << messages(program);
            EXPECT_EQ(program->errorFlags, 0u) << messages(program);
            // The fragment stage runs the chain: a factor's code is in its text.
            EXPECT_EQ(program->fragment->source.find("modifier_factor_distance_radial(VM") != std::string::npos,
                      withChain);
        }
}
