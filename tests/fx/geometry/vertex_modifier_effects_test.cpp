// What the vertex modifiers do to vertices: each node's record runs in a compute host of the mesh vertex stage's
// shape, over a few vertices, and the vertices are read back.
#include "engine/api/grd_compute.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "fx/geometry/geometry_separate.h"
#include "fx/geometry/vertex_modifiers.h"
#include "geometry_fixture.h"
#include "graph/component_status.h"
#include "graph/cvar_tree_lookup.h"
#include "renderer/effect_bindings.h"
#include "renderer/frame_materials.h"
#include "renderer/lookup_textures.h"
#include "scene_drawing_fixture.h"
#include "shaders/shader_program.h"
#include "vertex_chain_host.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>

namespace
{

struct Vertex
{
    vec3 pos;
    vec3 normal{0, 1, 0};
    vec4 color{1, 1, 1, 1};
    float u = 0, v = 0;
};

float distance(vec3 a, vec3 b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

struct VertexModifierEffectsTest : GeometryGpuTest
{
    void SetUp() override
    {
        GeometryGpuTest::SetUp();
        lookupTexturesInstall();
        frameMaterialsReset();
    }

    modifierfactorfx* make(ComponentType type, const char* name = "vm")
    {
        auto* node = static_cast<modifierfactorfx*>(create(ComponentRegistry[size_t(type)].typeName, name));
        node->PostConfigure();
        return node;
    }

    static void set(modifierfactorfx* node, const char* cvar, vec4 value)
    {
        Cvar* found = CvarTreeFindCvar(cvar, node->GetCvarBranch());
        ASSERT_NE(found, nullptr) << cvar;
        found->value = value;
    }

    // The nodes evaluated for a frame (their tasks in the Geometry pass), then their chain run over the vertices.
    std::vector<Vertex> run(const std::vector<modifierfactorfx*>& chain, const std::vector<Vertex>& vertices,
                            const Matrix* world = nullptr)
    {
        std::vector<std::pair<EngineComponent*, ModifierCode*>> records;
        for (modifierfactorfx* node : chain)
            records.emplace_back(node, &node->record);
        return run(records, vertices, world);
    }

    // The same for the records of any nodes, each evaluated before its record is taken.
    std::vector<Vertex> run(const std::vector<std::pair<EngineComponent*, ModifierCode*>>& chain,
                            const std::vector<Vertex>& vertices, const Matrix* world = nullptr)
    {
        std::vector<ModifierCode*> records;
        for (const auto& [node, record] : chain)
        {
            RenderList list;
            evaluateComponent(&list, node, {}, ++stamp);
            for (RenderItem& item : list.items)
                item.task(nullptr, world ? world : &item.matrix, Renderer::Geometry, {});
            records.push_back(record);
        }
        deferredBuildMaterialTextureTable();
        VertexModifierProgram program;
        BuildVertexModifierProgram(records, 0, program);
        EXPECT_FALSE(program.buildError) << program.buildErrorMessage;
        std::shared_ptr<Shader> stage =
            shaderBuildGenericFromString("vertex modifier host", kVertexChainHost, ShaderStageCompute,
                                         {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", program.paramsBlock},
                                          {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", program.transformBlock}});
        EXPECT_EQ(stage->errorFlags, 0u) << (stage->reflection.messages.empty() ? "" : stage->reflection.messages[0]);

        std::vector<float> words;
        for (const Vertex& v : vertices)
            words.insert(words.end(), {v.pos.x, v.pos.y, v.pos.z, 1, v.normal.x, v.normal.y, v.normal.z, 0, v.color.x,
                                       v.color.y, v.color.z, v.color.w, v.u, v.v, 0, 0});
        GpuBufferHandle* buffer = gpubufferCreate("test:vertices", words.size() * 4);
        gpubufferWrite(buffer, 0, words.size() * 4, words.data());
        const uint32_t count = uint32_t(vertices.size());
        ShaderProgram* host = shaderProgramFromCompute(stage);
        {
            RenderContext context;
            EXPECT_TRUE(BeginRenderCompute(context, host));
            BufferBindings bindings = fxBindMaterialAndLightBuffers();
            bindings["HostVertices"] = {buffer, uint32_t(buffer->size), 0};
            bindings["HostParams"] = bufferRangeFromData(&count, 4);
            BindBuffers(context, bindings);
            BindBuffers(context, program.bindings);
            BindMaterialTextures(context);
            Dispatch(context, (count + 63) / 64, 1, 1);
            BarrierBoundResources(context);
            EndRender(context);
        }
        const std::vector<uint8_t> bytes = readBack(buffer, buffer->size);
        gpubufferRelease(buffer);
        shaderDestroyProgram(host);
        std::vector<float> out(words.size());
        memcpy(out.data(), bytes.data(), bytes.size());
        std::vector<Vertex> result(vertices.size());
        for (size_t i = 0; i < result.size(); ++i)
        {
            const float* w = &out[i * 16];
            result[i] = {{w[0], w[1], w[2]}, {w[4], w[5], w[6]}, {w[8], w[9], w[10], w[11]}, w[12], w[13]};
        }
        return result;
    }

    int32_t stamp = 0;
};

using T = ComponentType;
} // namespace

TEST_F(VertexModifierEffectsTest, DisplaceQuantizeColorizeUvAndCustomDoWhatTheirCvarsSay)
{
    modifierfactorfx* displace = make(T::VertexModifierDisplace);
    set(displace, "Displacement", {0, 1, 0, 0});
    modifierfactorfx* quantize = make(T::VertexModifierQuantize);
    set(quantize, "Step", {0.5f, 0.5f, 0.5f, 0});
    set(quantize, "Quantize Z", {0, 0, 0, 0});
    modifierfactorfx* colorize = make(T::VertexModifierColorize);
    set(colorize, "Color", {1, 0, 0, 1});
    set(colorize, "Alpha", {0.5f, 0, 0, 0});
    modifierfactorfx* uv = make(T::VertexModifierUV);
    set(uv, "Shift", {0.5f, 0.25f, 0, 0});
    // Two custom texts in one chain each read their own parameters.
    modifierfactorfx* first = make(T::VertexModifierCustom, "first");
    modifierfactorfx* second = make(T::VertexModifierCustom, "second");
    for (modifierfactorfx* custom : {first, second})
    {
        Cvar* program = CvarTreeFindCvar("program", custom->GetCvarBranch());
        program->string_value = "\n{\n\tvtx_input.pos.z += {Name}_params.param1.z;\n}\n";
        custom->PostConfigure();
    }
    set(first, "Param 1", {0, 0, 1, 0});
    set(second, "Param 1", {0, 0, 10, 0});

    const std::vector<Vertex> input = {{{0.3f, 0.74f, -0.2f}, {0, 1, 0}, {1, 1, 1, 1}, 0.1f, 0.2f},
                                       {{-1.1f, 0.1f, 0.3f}, {0, 1, 0}, {0, 1, 0, 1}, 0.0f, 0.0f}};
    const std::vector<Vertex> out = run({displace, quantize, colorize, uv, first, second}, input);
    ASSERT_EQ(out.size(), 2u);
    // Lifted by one, snapped on x and y (z is left out), then moved by 1 + 10 in z.
    EXPECT_NEAR(out[0].pos.x, 0.5f, 1e-5f);
    EXPECT_NEAR(out[0].pos.y, 1.5f, 1e-5f);
    EXPECT_NEAR(out[0].pos.z, -0.2f + 11.0f, 1e-5f);
    EXPECT_NEAR(out[1].pos.x, -1.0f, 1e-5f);
    EXPECT_NEAR(out[1].pos.y, 1.0f, 1e-5f);
    EXPECT_NEAR(out[1].pos.z, 0.3f + 11.0f, 1e-5f);
    for (const Vertex& v : out)
    {
        EXPECT_NEAR(v.color.x, 1.0f, 1e-5f);
        EXPECT_NEAR(v.color.y, 0.0f, 1e-5f);
        EXPECT_NEAR(v.color.w, 0.5f, 1e-5f);
    }
    EXPECT_NEAR(out[0].u, 0.6f, 1e-5f);
    EXPECT_NEAR(out[0].v, 0.45f, 1e-5f);
    EXPECT_NEAR(out[1].u, 0.5f, 1e-5f);
    EXPECT_NEAR(out[1].v, 0.25f, 1e-5f);
}

// Twist turns about its axis by an angle growing along it; the distance from the axis and the place along it
// stay. Placed at (2, 0, 0), it turns about its own axis.
TEST_F(VertexModifierEffectsTest, TwistTurnsAboutItsAxisByAnAngleGrowingAlongIt)
{
    modifierfactorfx* twist = make(T::VertexModifierTwist);
    set(twist, "Angle", {10, 0, 0, 0});
    set(twist, "Radius", {100, 100, 100, 0});
    set(twist, "Position", {2, 0, 0, 0});
    const std::vector<Vertex> input = {{{3, 0, 0}}, {{3, 0, 1}}, {{3, 0, 2}}, {{2, 1, 2}}, {{2, 0, 2}}};
    const std::vector<Vertex> out = run({twist}, input);
    auto angle = [](const Vertex& v) { return std::atan2(v.pos.y, v.pos.x - 2.0f); };
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_NEAR(out[i].pos.z, input[i].pos.z, 1e-5f) << i;
        EXPECT_NEAR(distance(out[i].pos, {2, 0, out[i].pos.z}), distance(input[i].pos, {2, 0, input[i].pos.z}), 1e-4f)
            << i;
    }
    EXPECT_NEAR(angle(out[0]), 0.0f, 1e-5f) << "no turn where the axis starts";
    EXPECT_GT(angle(out[1]), 0.1f);
    EXPECT_GT(angle(out[2]), angle(out[1]) + 0.1f);
    EXPECT_NEAR(distance(out[4].pos, input[4].pos), 0.0f, 1e-5f) << "a point on the axis stays";
}

// The face unwrap unrolls a separated mesh about its vertical axis: at 1 every face stands facing +z, whole and
// stretched about its centre, as far along x as the arc it turned through (times 1 + spacing); a small factor moves
// every face by a small part of the mesh's size, whatever its face number.
TEST_F(VertexModifierEffectsTest, FaceUnwrapUnrollsEachFaceAsOnePiece)
{
    auto* separate = static_cast<geometryseparatefx*>(create("GeometrySeparate", "sep"));
    separate->PostConfigure();
    // Faces 100 to 103 of a separated unit sphere (the faces before them unused): small triangles about the
    // directions at the angles below, turned from +z towards +x.
    constexpr uint32_t kFirst = 300;
    const float angles[] = {0.0f, 1.0f, -1.0f, 2.6f};
    std::vector<Vertex> input(kFirst);
    for (float a : angles)
    {
        const vec3 n = {std::sin(a), 0, std::cos(a)}, side = {std::cos(a), 0, -std::sin(a)};
        for (const auto& [u, v] : {std::pair{0.2f, 0.0f}, {-0.1f, 0.2f}, {-0.1f, -0.2f}})
            input.push_back({{n.x + u * side.x, v, n.z + u * side.z}, n});
    }
    const struct
    {
        float factor, stretching, spacing;
    } cases[] = {{1, 1, 0}, {1, 2, 1}, {0.03f, 1, 1}};
    for (const auto& c : cases)
    {
        separate->unwrapFactor.value.x = c.factor;
        separate->faceStretching.value.x = c.stretching;
        separate->unwrapSpacing.value.x = c.spacing;
        const std::vector<Vertex> out = run({{separate, &separate->vm}}, input);
        for (size_t f = 0; f < std::size(angles); ++f)
        {
            const Vertex* in = &input[kFirst + 3 * f];
            const Vertex* face = &out[kFirst + 3 * f];
            SCOPED_TRACE(testing::Message() << "factor " << c.factor << ", face at " << angles[f]);
            if (c.factor < 1)
            {
                for (int k = 0; k < 3; ++k)
                    EXPECT_LT(distance(face[k].pos, in[k].pos), 0.25f);
                continue;
            }
            const vec3 centre = {(face[0].pos.x + face[1].pos.x + face[2].pos.x) / 3,
                                 (face[0].pos.y + face[1].pos.y + face[2].pos.y) / 3,
                                 (face[0].pos.z + face[1].pos.z + face[2].pos.z) / 3};
            EXPECT_NEAR(centre.x, angles[f] * (1 + c.spacing), 1e-4f);
            EXPECT_NEAR(centre.y, 0.0f, 1e-4f);
            EXPECT_NEAR(centre.z, 1.0f, 1e-4f);
            for (int k = 0; k < 3; ++k)
            {
                EXPECT_NEAR(face[k].pos.z, 1.0f, 1e-4f) << "the face stands in the band";
                EXPECT_NEAR(face[k].normal.z, 1.0f, 1e-4f);
                EXPECT_NEAR(distance(face[k].pos, face[(k + 1) % 3].pos),
                            c.stretching * distance(in[k].pos, in[(k + 1) % 3].pos), 1e-4f);
            }
        }
    }
}

// One twist feeding two renderers deforms each in its own frame: the vertices of either come out the same
// whatever matrix the renderer hands the node's task.
TEST_F(VertexModifierEffectsTest, OneTwistDeformsEachRendererAboutItsOwnFrame)
{
    modifierfactorfx* twist = make(T::VertexModifierTwist);
    set(twist, "Angle", {10, 0, 0, 0});
    set(twist, "Radius", {100, 100, 100, 0});
    const std::vector<Vertex> input = {{{1, 0, 1}}, {{0, 1, 2}}, {{-1, 0.5f, 3}}};
    const Matrix left = {{1, 0, 0, -4, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}};
    const Matrix right = {{0, 0, 1, 5, 0, 1, 0, 2, -1, 0, 0, 0, 0, 0, 0, 1}};
    const std::vector<Vertex> a = run({twist}, input, &left), b = run({twist}, input, &right);
    for (size_t i = 0; i < input.size(); ++i)
    {
        EXPECT_GT(distance(a[i].pos, input[i].pos), 0.1f) << "not twisted: " << i;
        EXPECT_LT(distance(a[i].pos, b[i].pos), 1e-5f) << i;
    }
}

// Noise moves vertices within its radius along their normals and leaves the others where they are.
TEST_F(VertexModifierEffectsTest, NoiseMovesOnlyWithinItsRadius)
{
    modifierfactorfx* noise = make(T::VertexModifierNoise);
    set(noise, "Noise Scale", {3, 3, 3, 0});
    std::vector<Vertex> input;
    for (int k = 0; k < 8; ++k)
        input.push_back({{0.1f * float(k) - 0.35f, 0.05f * float(k), 0.1f}});
    for (float x : {1.5f, -2.0f, 3.0f})
        input.push_back({{x, 0.2f, 0.0f}});
    const std::vector<Vertex> out = run({noise}, input);
    int moved = 0;
    for (size_t i = 0; i < out.size(); ++i)
    {
        EXPECT_FLOAT_EQ(out[i].pos.x, input[i].pos.x) << "only along the normal";
        EXPECT_FLOAT_EQ(out[i].pos.z, input[i].pos.z);
        const bool inside = i < 8;
        if (!inside)
            EXPECT_FLOAT_EQ(out[i].pos.y, input[i].pos.y) << "moved outside the radius: " << i;
        else if (std::fabs(out[i].pos.y - input[i].pos.y) > 1e-3f)
            ++moved;
    }
    EXPECT_GE(moved, 6);
}

// Texture Displace samples its texture: a texture black on the left half and white on the right pushes the
// vertices below "Noise Base" down their normals on the left and up on the right.
TEST_F(VertexModifierEffectsTest, TextureDisplaceFollowsATwoLevelTexture)
{
    TextureHandle* texture = txtCreate("test:two levels", Texture2D, 8, 1, Rgba8);
    CpuImage* image = imgAlloc(8, 1, Rgba8);
    for (int x = 0; x < 8; ++x)
        for (int c = 0; c < 4; ++c)
            image->pixels[x * 4 + c] = x < 4 ? 0 : 255;
    TextureUpdate(texture, image, 0);
    imgFree(image);
    registryAddTexture(currentRegistry, "levels", texture);

    modifierfactorfx* displace = make(T::VertexModifierTextureDisplace);
    CvarTreeFindCvar("Texture", displace->GetCvarBranch())->string_value = "levels";
    set(displace, "Radius", {100, 100, 100, 0});
    const std::vector<Vertex> input = {{{-0.3f, 0, 0}, {0, 0, 1}}, {{0.3f, 0, 0}, {0, 0, 1}}};
    const std::vector<Vertex> out = run({displace}, input);
    // value - base = -0.5 and +0.5, weighted by the falloff just inside the centre.
    EXPECT_NEAR(out[0].pos.z, -0.5f, 0.01f);
    EXPECT_NEAR(out[1].pos.z, 0.5f, 0.01f);
    EXPECT_FLOAT_EQ(out[0].pos.x, -0.3f);
    txtDestroy(texture);
}

// Waves with every direction along x move vertices by their x alone, and the octave count beyond the 64
// directions still runs.
TEST_F(VertexModifierEffectsTest, GerstnerWavesTravelAlongTheirDirections)
{
    modifierfactorfx* waves = make(T::VertexModifierGerstnerWaves);
    set(waves, "Wave Direction Randomization", {0, 0, 0, 0});
    set(waves, "Wave Length", {2, 0, 0, 0});
    set(waves, "Wave Octaves", {128, 0, 0, 0});
    set(waves, "Wave Octave Scale", {0.99f, 0, 0, 0});
    const std::vector<Vertex> input = {{{0.3f, 0, -1}}, {{0.3f, 0, 2}}, {{0.8f, 0, -1}}};
    const std::vector<Vertex> out = run({waves}, input);
    EXPECT_NEAR(out[0].pos.y, out[1].pos.y, 1e-4f);
    EXPECT_NEAR(out[0].pos.x - 0.3f, out[1].pos.x - 0.3f, 1e-4f);
    EXPECT_GT(std::fabs(out[0].pos.y - out[2].pos.y), 1e-3f);
    for (const Vertex& v : out)
        EXPECT_TRUE(std::isfinite(v.pos.x) && std::isfinite(v.pos.y) && std::isfinite(v.pos.z));
}

namespace
{
class VertexModifierDrawingTest : public SceneDrawingTest
{
};
} // namespace

// A Displace node of (0, 1, 0) linked to the sphere's "vm" draws the sphere one unit higher.
TEST_F(VertexModifierDrawingTest, DisplaceLiftsAPrimitiveByOneUnit)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 lifted = {front.x, front.y + 1.0f, front.z};
    EXPECT_GT(colour(frame, front).x - colour(frame, front).y, 40.0f);

    auto* displace = static_cast<modifierfactorfx*>(create("VertexModifierDisplace", "lift"));
    displace->PostConfigure();
    CvarTreeFindCvar("Displacement", displace->GetCvarBranch())->value = {0, 1, 0, 0};
    InputPin* vm = sphere->FindInput("vm");
    vm->connections.push_back(displace->output->id);
    sphere->Invalidate(vm->id);
    render();
    frame = render();
    EXPECT_LT(colour(frame, front).x - colour(frame, front).y, 10.0f) << "the sphere is still where it was";
    EXPECT_GT(colour(frame, lifted).x - colour(frame, lifted).y, 40.0f) << "the sphere is not one unit higher";
}

// Sixteen modifier blocks are more than a vertex stage may bind: the renderer reports an error and keeps drawing
// with its last good program, with no validation error.
TEST_F(VertexModifierDrawingTest, AChainOverTheStageLimitIsRefusedAndTheLastGoodProgramStays)
{
    StatusLog status;
    StatusListeners.push_back(&status);
    InputPin* vm = sphere->FindInput("vm");
    for (int n = 0; n < 16; ++n)
    {
        auto* displace =
            static_cast<modifierfactorfx*>(create("VertexModifierDisplace", fmt::format("d{0}", n).c_str()));
        displace->PostConfigure();
        vm->connections.push_back(displace->output->id);
    }
    sphere->Invalidate(vm->id);
    render();
    const std::vector<uint8_t> frame = render();
    StatusListeners.clear();
    EXPECT_GT(colour(frame, front).x - colour(frame, front).y, 40.0f) << "the sphere is no longer drawn";
    const bool refused =
        std::any_of(status.reports.begin(), status.reports.end(), [](const auto& report) { return report.first == 2; });
    EXPECT_TRUE(refused) << "no error reported";
}
