#include "declared_cvar.h"
#include "fx/scene/scene_player.h"
#include "fx/scene/scene_render_settings.h"
#include "graph/gpu_block.h"
#include "graph/graph_manager.h"
#include "graph/surface_material_record.h"
#include "packed_block_check.h"
#include "renderer/gtao.h"
#include "renderer/light_list.h"
#include "renderer/volumetric_params.h"
#include "scene_fixture.h"

#include <fmt/format.h>

#include <cmath>
#include <cstring>
#include <regex>
#include <set>

#include <atomic>
#include <cstdlib>
#include <new>

namespace
{
std::atomic<size_t> allocations{0};
} // namespace

// Every allocation of this binary is counted, so a test can tell that a call made none; what malloc gave, for
// plain and nothrow new alike, goes back to free. Out of line, so the compiler pairs no new expression with free.
[[gnu::noinline]] void* operator new(size_t size)
{
    ++allocations;
    if (void* p = std::malloc(size ? size : 1))
        return p;
    throw std::bad_alloc();
}
[[gnu::noinline]] void* operator new(size_t size, const std::nothrow_t&) noexcept
{
    ++allocations;
    return std::malloc(size ? size : 1);
}
[[gnu::noinline]] void operator delete(void* p) noexcept { std::free(p); }
[[gnu::noinline]] void operator delete(void* p, size_t) noexcept { std::free(p); }

namespace
{
struct GpuBlockLayoutTest : SceneTest
{
    void SetUp() override
    {
        SceneTest::SetUp();
        stages = std::make_unique<StageLayouts>(dir.path / "tmp", QV_ASSETS_DIR);
    }
    void TearDown() override
    {
        stages.reset();
        SceneTest::TearDown();
    }

    // The block "Probe" of a compute stage that declares it with these members and reads them in `use`.
    const BlockLayoutInfo* probe(const char* members, const char* use)
    {
        const std::string text = std::string("#version 460\nlayout(local_size_x = 1) in;\n") + members +
                                 "\nbuffer Out { float o[]; };\nvoid main() { o[0] = " + use + "; }\n";
        return stages->text("probe", text, ShaderStageCompute, "Probe");
    }

    const BlockLayoutInfo* layout(const char* file, int32_t stage, const char* block, const ShaderDefines& defines = {})
    {
        return stages->file(file, stage, block, defines);
    }

    std::unique_ptr<StageLayouts> stages;
};

// The fog block with the scene player's rows alone: the voxelizer's members stay unwritten (the voxelizer's
// tests pack the whole block).
GpuBlock packFog(const BlockLayoutInfo* layout, EngineComponent* player)
{
    return voxelFogParams(layout, VoxelLightingSettings{}, *player);
}
constexpr const char* kVoxelizerFogMembers = "fog_smoothing_position fog_smoothing_normal fog_smoothing_color "
                                             "fog_light_falloff fog_occlusion_falloff fog_trace_distance_scale "
                                             "fog_trace_max_range fog_reprojection_tolerance ";
const PackedBlock kFog = {"shaders/deferred/basic_volumetric_fog_defered.comp", ShaderStageCompute, kVoxelFogBlock,
                          "Sceneplayer", packFog};

GpuBlock packSceneSettings(const BlockLayoutInfo* layout, EngineComponent* player)
{
    SceneRenderSettings settings(layout);
    return BuildSceneRenderSettings(settings, static_cast<sceneplayerfx*>(player)).block;
}

GpuBlock packResolve(const BlockLayoutInfo* layout, EngineComponent* player)
{
    SceneRenderSettings settings(nullptr, layout);
    return BuildSceneRenderSettings(settings, static_cast<sceneplayerfx*>(player)).resolve;
}

// The resolves whose weight and gamma come from code.
GpuBlock packGivenResolve(const BlockLayoutInfo* layout, EngineComponent*)
{
    return temporalResolveParams(layout, 0.5f, 0.5f);
}

// A block the component's rows fill alone.
std::function<GpuBlock(const BlockLayoutInfo*, EngineComponent*)> rowsOf(const char* block)
{
    return [block](const BlockLayoutInfo* layout, EngineComponent* component)
    { return GpuBlock(layout, block).fill(*component); };
}

const ShaderDefines kWeightedResolve = {{"TAA_LUMINANCE_WEIGHTING", "1"}};
const ShaderDefines kPlayerResolve = {{"TAA_LUMINANCE_WEIGHTING", "1"}, {"TAA_WITHOUT_DEBUG", "1"}};

// The picking pass's block, asking for pixel (3, 4).
GpuBlock packPicking(const BlockLayoutInfo* layout, EngineComponent*) { return pickingBlock(layout, 3, 4); }

const PackedBlock kPackedBlocks[] = {
    {"shaders/deferred/fetch_material_for_position.comp", ShaderStageCompute, kPickingBlock, "Sceneplayer",
     packPicking},
    {"shaders/deferred/composite.fsh", ShaderStageCompute, kSceneSettingsBlock, "Sceneplayer", packSceneSettings},
    {"shaders/deferred/lighting/basic_multilight_defered.fsh",
     ShaderStageFragment,
     kSceneSettingsBlock,
     "Sceneplayer",
     packSceneSettings,
     {{"LIGHT_COUNT", "1"}}},
    {"shaders/deferred/taa_resolve.comp", ShaderStageCompute, kTemporalResolveBlock, "Sceneplayer", packResolve,
     kWeightedResolve},
    {"shaders/deferred/taa_resolve.comp", ShaderStageCompute, kTemporalResolveBlock, "Sceneplayer", packResolve,
     kPlayerResolve},
    {"shaders/deferred/taa_resolve.comp", ShaderStageCompute, kTemporalResolveBlock, "Sceneplayer", packGivenResolve},
    {"shaders/deferred/gtao.comp", ShaderStageCompute, kGtaoParamsBlock, "Sceneplayer", rowsOf(kGtaoParamsBlock)},
    {"shaders/deferred/basic_background_defered.comp", ShaderStageCompute, "RenderBackgroundParamsBuffer",
     "Sceneplayer", rowsOf("RenderBackgroundParamsBuffer")},
};

// The text with every `from` replaced.
std::string replaced(const std::string& text, const std::string& from, const std::string& to)
{
    std::string out;
    size_t done = 0;
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, done))
    {
        out.append(text, done, at - done).append(to);
        done = at + from.size();
    }
    return out.append(text, done, std::string::npos);
}

} // namespace

// A field renamed, retyped or added on either side of a scene block fails here.
TEST_F(GpuBlockLayoutTest, EveryPackedBlockMatchesTheShader)
{
    expectEveryBlockMatches(*stages, kPackedBlocks, [this](const char* type) { return create(type, type); });
}

// Each flag bit the code names is the bit the shaders give that name, and every bit they define is named. The
// shaders' values come from their compiler: each sizes an array.
TEST_F(GpuBlockLayoutTest, MaterialFlagBitsAreTheShadersOwn)
{
    const std::pair<const char*, MaterialFlagBit> flags[] = {
        {"REFLECTIVE", kMaterialFlagReflective},
        {"REFLECT", kMaterialFlagReflect},
        {"SSR", kMaterialFlagSsr},
        {"VOXELIZE", kMaterialFlagVoxelize},
        {"TRANSPARENT", kMaterialFlagTransparent},
        {"DOUBLESIDED", kMaterialFlagDoublesided},
        {"FLAT", kMaterialFlagFlat},
        {"SHADOW_CAST", kMaterialFlagShadowCast},
        {"SHADOW_RECEIVE", kMaterialFlagShadowReceive},
        {"TRIPLANAR", kMaterialFlagTriplanar},
        {"TERMINATE_RAYTRACING", kMaterialFlagTerminateRaytracing},
        {"SPECULAR_VX", kMaterialFlagSpecularVx},
        {"DIFFUSE_VX", kMaterialFlagDiffuseVx},
        {"REPROJECT", kMaterialFlagReproject},
    };
    const char* commons = "shaders/materials/commons.glsl";
    std::string members, writes;
    std::set<std::string> named;
    for (const auto& [name, bit] : flags)
    {
        members += fmt::format("uint {0}[MATERIAL_FLAG_{0}];\n", name);
        writes += fmt::format("{0}[0] = 0u;\n", name);
        named.insert(name);
    }
    const std::string text = fmt::format("#version 460\n#include <{0}>\nlayout(local_size_x = 1) in;\n"
                                         "layout(std430) buffer Flags {{\n{1}}};\nvoid main() {{\n{2}}}\n",
                                         commons, members, writes);
    const BlockLayoutInfo* declared = stages->text("material_flags", text, ShaderStageCompute, "Flags");
    ASSERT_NE(declared, nullptr);
    for (const auto& [name, bit] : flags)
        EXPECT_EQ(declared->members.at(name).arraySize, 1u << bit) << name;

    std::set<std::string> defined;
    const std::string source = readTextFile(std::string(QV_ASSETS_DIR) + commons);
    const std::regex define(R"(#define MATERIAL_FLAG_(\w+))");
    for (auto it = std::sregex_iterator(source.begin(), source.end(), define); it != std::sregex_iterator(); ++it)
        defined.insert((*it)[1]);
    EXPECT_EQ(defined, named);
}

// A block is packed every frame: packing one, rows and code writes alike, allocates nothing.
TEST_F(GpuBlockLayoutTest, PackingABlockAllocatesNothing)
{
    sceneplayerfx* p = player();
    const PackedBlock& fog = kFog;
    const BlockLayoutInfo* declared = layout(fog.file, fog.stage, fog.block);
    ASSERT_NE(declared, nullptr);
    const size_t before = allocations;
    size_t packed = 0;
    {
        const GpuBlock block = voxelFogParams(declared, VoxelLightingSettings{}, *p);
        packed = block.size();
    }
    EXPECT_EQ(allocations - before, 0u);
    EXPECT_EQ(packed, declared->size);
}

// The check on the fog program, packed with the scene player's rows, with one field drifted in its text: each drift
// is caught.
TEST_F(GpuBlockLayoutTest, ADriftedFieldFails)
{
    sceneplayerfx* p = player();
    const PackedBlock& fog = kFog;
    const std::string source = readTextFile(std::string(QV_ASSETS_DIR) + fog.file);
    ASSERT_NE(source.find("float fog_trace_step;"), std::string::npos);
    struct Case
    {
        const char* to;        // the declaration
        const char* use;       // what the code reads instead
        const char* fault;     // a write that found no fitting member
        const char* unwritten; // a member nothing writes
    };
    const Case cases[] = {
        {"float fog_trace_stride;", "fog_trace_stride", "fog_trace_step ", "fog_trace_stride "},    // renamed
        {"int fog_trace_step;", "float(fog_trace_step)", "fog_trace_step ", "fog_trace_step "},     // retyped
        {"vec2 fog_trace_step;", "fog_trace_step.x", "fog_trace_step ", "fog_trace_step "},         // widened
        {"float fog_trace_step; float fog_trace_extra;", "fog_trace_step", "", "fog_trace_extra "}, // added
    };
    const std::string declaration = "float fog_trace_step;";
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.to);
        const std::string drifted =
            replaced(replaced(replaced(source, declaration, "@"), "fog_trace_step", c.use), "@", c.to);
        const BlockLayoutInfo* declared = stages->text("drifted_fog", drifted, fog.stage, fog.block);
        ASSERT_NE(declared, nullptr);
        const PackOutcome outcome = packOutcome(fog.pack(declared, p));
        EXPECT_EQ(outcome.faults, c.fault);
        EXPECT_EQ(outcome.unwritten, std::string(kVoxelizerFogMembers) + c.unwritten);
    }
}

// Writes by code into a small std140 block: converted to the member's type, vectors only as wide as declared,
// the neighbours untouched; wrong names and widths are faults that write nothing.
TEST_F(GpuBlockLayoutTest, CodeWritesConvertToTheDeclaredType)
{
    const BlockLayoutInfo* declared = probe("uniform Probe { float f; int i; uint u; vec3 v; float after; vec4 c; };",
                                            "f + float(i) + float(u) + v.x + after + c.x");
    ASSERT_NE(declared, nullptr);
    GpuBlock block(declared, "Probe");
    ASSERT_EQ(block.size(), 48u);
    block.set("f", int32_t(5)).set("i", int32_t(-3)).set("u", int32_t(7)).set("v", vec3{1, 2, 3});
    block.set("c", vec4{4, 5, 6, 7});
    block.set("i", 2.5f).set("v", vec4{9, 9, 9, 9}).set("missing", 1.0f);
    EXPECT_EQ(joinedNames(block.faults()), "i v missing ");
    auto floatAt = [&](size_t offset)
    {
        float value;
        std::memcpy(&value, block.data() + offset, 4);
        return value;
    };
    auto intAt = [&](size_t offset)
    {
        int32_t value;
        std::memcpy(&value, block.data() + offset, 4);
        return value;
    };
    EXPECT_EQ(floatAt(0), 5.0f);
    EXPECT_EQ(intAt(4), -3);
    EXPECT_EQ(intAt(8), 7);
    EXPECT_EQ(floatAt(16), 1.0f);
    EXPECT_EQ(floatAt(24), 3.0f);
    EXPECT_EQ(intAt(28), 0); // "after", past the vec3
    EXPECT_EQ(floatAt(44), 7.0f);
    EXPECT_EQ(joinedNames(block.unwritten()), "after ");
}

// Components of a vector, matrix columns at the layout's stride, members of a struct member and integer vectors
// each land where the stage declares them.
TEST_F(GpuBlockLayoutTest, ComponentsMatricesAndStructMembersLandAtTheirPlaces)
{
    const BlockLayoutInfo* declared = probe("struct Inner { int flag; float scale; };\n"
                                            "uniform Probe { vec4 v; mat3 m; Inner inner; ivec3 flips; };",
                                            "v.x + m[0].x + float(inner.flag) + inner.scale + float(flips.x)");
    ASSERT_NE(declared, nullptr);
    GpuBlock block(declared, "Probe");
    ASSERT_EQ(block.size(), 92u);
    const float m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    const int32_t flips[3] = {1, 0, 1};
    block.set("v[1]", 2.0f).set("v[3]", 4.0f).set("m", m).set("inner.flag", int32_t(3)).set("inner.scale", 0.5f);
    block.set("flips", flips).set("v[4]", 1.0f).set("inner", 1.0f).set("m[0]", 1.0f);
    EXPECT_EQ(joinedNames(block.faults()), "v[4] inner m[0] ");
    std::vector<float> floats(block.size() / 4);
    std::memcpy(floats.data(), block.data(), block.size());
    std::vector<int32_t> ints(block.size() / 4);
    std::memcpy(ints.data(), block.data(), block.size());
    EXPECT_EQ(std::vector<float>(floats.begin(), floats.begin() + 4), (std::vector<float>{0, 2, 0, 4}));
    // mat3 columns are 16 bytes apart in std140
    EXPECT_EQ(std::vector<float>(floats.begin() + 4, floats.begin() + 16),
              (std::vector<float>{1, 2, 3, 0, 4, 5, 6, 0, 7, 8, 9, 0}));
    EXPECT_EQ(ints[16], 3);
    EXPECT_EQ(floats[17], 0.5f);
    EXPECT_EQ(std::vector<int32_t>(ints.begin() + 20, ints.begin() + 23), (std::vector<int32_t>{1, 0, 1}));
    EXPECT_EQ(joinedNames(block.unwritten()), "");
}

// A struct member's fields are members of their own; a mat4 lands row by row or column by column as the shader
// keeps it, raw words take their whole declared size, and a write of another size or kind is a fault.
TEST_F(GpuBlockLayoutTest, StructFieldsMatricesAndWordsWriteWhole)
{
    const char* text =
        "#version 460\nlayout(local_size_x = 1) in;\n"
        "struct Inner { mat4 m; vec3 v; int i; uvec4 words[2]; };\n"
        "layout(std140, row_major) uniform Nested { float a; Inner inner; layout(column_major) mat4 c; };\n"
        "buffer Out { float o[]; };\n"
        "void main() { o[0] = a + inner.m[0].x + inner.v.x + float(inner.i + int(inner.words[1].w)) "
        "+ c[0].x; }\n";
    const BlockLayoutInfo* declared = stages->text("nested", text, ShaderStageCompute, "Nested");
    ASSERT_NE(declared, nullptr);
    std::vector<std::pair<std::string, uint32_t>> offsets;
    for (const auto& [name, member] : declared->members)
        offsets.emplace_back(name, member.offset);
    EXPECT_EQ(offsets,
              (std::vector<std::pair<std::string, uint32_t>>{
                  {"a", 0}, {"c", 128}, {"inner.i", 92}, {"inner.m", 16}, {"inner.v", 80}, {"inner.words", 96}}));

    GpuBlock block(declared, "Nested");
    Matrix m;
    for (int k = 0; k < 16; ++k)
        m.m[k] = float(k + 1);
    const uint32_t words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    block.set("inner.m", m).set("c", m).setBytes("inner.words", words, sizeof(words), false);
    block.setBytes("inner.v", words, 12, false).setBytes("inner.i", words, 8, false);
    EXPECT_EQ(joinedNames(block.faults()), "inner.v inner.i ");
    std::vector<float> matrix(16);
    std::memcpy(matrix.data(), block.data() + 16, 64);
    EXPECT_EQ(matrix, std::vector<float>(m.m, m.m + 16));
    std::vector<float> transposed(16);
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            transposed[4 * column + row] = m.m[4 * row + column];
    std::memcpy(matrix.data(), block.data() + 128, 64);
    EXPECT_EQ(matrix, transposed);
    EXPECT_EQ(std::memcmp(block.data() + 96, words, sizeof(words)), 0);
    EXPECT_EQ(joinedNames(block.unwritten()), "a inner.v inner.i ");
}

// An element of an array of structs is packed by its fields' names into the element's own layout and placed at its
// index, its neighbours untouched; element i of an array of matrices is "m[i]". An index past the array, a member
// that is no array of structs and an element packed for another layout are faults that write nothing.
TEST_F(GpuBlockLayoutTest, ArrayOfStructsTakesElementsPackedAlone)
{
    const BlockLayoutInfo* declared = probe("struct Item { float a; vec3 b; mat4 m[2]; };\n"
                                            "layout(std140, row_major) uniform Probe { float head; Item items[3]; };",
                                            "head + items[2].a + items[1].b.y + items[0].m[1][0].x");
    ASSERT_NE(declared, nullptr);
    const BlockLayoutInfo* item = blockElementLayout(declared, "items");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(blockElementLayout(declared, "head"), nullptr);
    // std140: b 16 bytes in, the matrices at 32, elements 160 bytes apart from offset 16.
    EXPECT_EQ(item->size, 160u);
    EXPECT_EQ(item->members.at("b").offset, 16u);
    EXPECT_EQ(item->members.at("m").offset, 32u);
    EXPECT_EQ(declared->members.at("items").offset, 16u);

    Matrix m;
    for (int k = 0; k < 16; ++k)
        m.m[k] = float(k + 1);
    GpuBlock element(item, "Item");
    element.set("a", 2.0f).set("b", vec3{3, 4, 5}).set("m[1]", m).set("m[2]", m);
    EXPECT_EQ(joinedNames(element.faults()), "m[2] ");
    EXPECT_EQ(joinedNames(element.unwritten()), "");

    GpuBlock block(declared, "Probe");
    const GpuBlock foreign(declared, "Probe");
    block.set("head", 1.0f).setElement("items", 2, element);
    block.setElement("items", 3, element).setElement("head", 0, element).setElement("items", 0, foreign);
    EXPECT_EQ(joinedNames(block.faults()), "items head items ");
    EXPECT_EQ(joinedNames(block.unwritten()), "");
    std::vector<float> floats(block.size() / 4);
    std::memcpy(floats.data(), block.data(), block.size());
    EXPECT_EQ(floats[0], 1.0f);
    const size_t at = (16 + 2 * 160) / 4;
    EXPECT_EQ(floats[at], 2.0f);
    EXPECT_EQ(std::vector<float>(floats.begin() + at + 4, floats.begin() + at + 7), (std::vector<float>{3, 4, 5}));
    EXPECT_EQ(std::vector<float>(floats.begin() + at + 24, floats.begin() + at + 40),
              std::vector<float>(m.m, m.m + 16));
    EXPECT_EQ(std::count(floats.begin() + 1, floats.begin() + at, 0.0f), std::ptrdiff_t(at - 1));
}

// The scene player's settings, each with its own value, land in the members of the composite's block that their
// rows name; a colour without alpha leaves the member after it alone, the jitter comes from the frame.
TEST_F(GpuBlockLayoutTest, SceneSettingsReachTheirMembers)
{
    sceneplayerfx* s = player();
    const std::pair<const char*, vec4> rows[] = {
        {"ambient", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"fill", {0.5f, 0.6f, 0.7f, 0.8f}},
        {"fog color", {0.9f, 1.0f, 1.1f, 9.0f}},
        {"fog color blend", {0.25f, 0, 0, 0}},
        {"fog range", {500.0f, 0, 0, 0}},
        {"fog height", {600.0f, 0, 0, 0}},
        {"fog height density", {0.3f, 0, 0, 0}},
        {"VX Occlusion Strength", {0.4f, 0, 0, 0}},
        {"SSAO Specular From Diffuse", {0.5f, 0, 0, 0}},
        {"VX Illumination Strength", {0.6f, 0, 0, 0}},
        {"VX Illumination Base Strength", {0.7f, 0, 0, 0}},
        {"Occlusion Base Strength", {0.8f, 0, 0, 0}},
        {"SSR Strength", {0.9f, 0, 0, 0}},
        {"SSAO Intensity", {2.0f, 0, 0, 0}},
        {"Enabled", {1.0f, 0, 0, 0}},
        {"Strength", {1.5f, 0, 0, 0}},
        {"Intensity", {3.0f, 0, 0, 0}},
        {"RT Strength", {4.0f, 0, 0, 0}},
        {"envmap intensity", {5.0f, 0, 0, 0}},
        {"Blend Mode", {1.0f, 0, 0, 0}},
        {"New Frame Blend Factor", {0.125f, 0, 0, 0}},
        {"Neighborhood Clamp Gamma", {0.625f, 0, 0, 0}},
        {"Camera Jitter Range", {2.0f, 0, 0, 0}},
        {"Jitter Sequence Index", {0.0f, 0, 0, 0}}, // i = 1
    };
    for (const auto& [name, value] : rows)
        declaredCvar(s, name).value = value;
    renderSize = {1920, 1080};

    const BlockLayoutInfo* declared = layout("shaders/deferred/composite.fsh", ShaderStageCompute, kSceneSettingsBlock);
    ASSERT_NE(declared, nullptr);
    SceneRenderSettings settings(declared);
    BuildSceneRenderSettings(settings, s);
    const std::pair<const char*, std::vector<float>> floats[] = {
        {"ambient_colour", {0.1f, 0.2f, 0.3f, 0.4f}},
        {"fill_colour", {0.5f, 0.6f, 0.7f, 0.8f}},
        {"fog_colour", {0.9f, 1.0f, 1.1f}},
        {"fog_colour_blend", {0.25f}},
        {"fog_range", {500.0f}},
        {"fog_height", {600.0f}},
        {"fog_height_density", {0.3f}},
        {"vx_occlusion_strength", {0.4f}},
        {"ssao_specular_from_diffuse", {0.5f}},
        {"vx_illumination_strength", {0.6f}},
        {"vx_illumination_base_strength", {0.7f}},
        {"occlusion_base_strength", {0.8f}},
        {"ssr_strength", {0.9f}},
        {"ssao_intensity", {2.0f}},
        {"volumetric_fog_strength", {1.5f}},
        {"volumetric_fog_intensity", {3.0f}},
        {"raytrace_strength", {4.0f}},
        {"envmap_intensity", {5.0f}},
        {"taa_blend_factor", {0.125f}},
        {"taa_clamp_gamma", {0.625f}},
        {"camera_jitter", {0.0f, (2.0f * (1.0f / 3.0f) - 1.0f) / 1080.0f * 2.0f}}, // (2 H(i) - 1) / size x range
    };
    for (const auto& [member, expected] : floats)
    {
        const BlockMemberInfo& m = declared->members.at(member);
        std::vector<float> actual(expected.size());
        std::memcpy(actual.data(), settings.block.data() + m.offset, 4 * expected.size());
        EXPECT_EQ(actual, expected) << member;
    }
    int32_t mode = 0;
    std::memcpy(&mode, settings.block.data() + declared->members.at("transparency_blend_mode").offset, 4);
    EXPECT_EQ(mode, 1);
    EXPECT_EQ(joinedNames(settings.block.faults()), "");

    // The composite's resolve takes the same weight and gamma.
    const BlockLayoutInfo* resolveDeclared =
        layout("shaders/deferred/taa_resolve.comp", ShaderStageCompute, kTemporalResolveBlock, kPlayerResolve);
    ASSERT_NE(resolveDeclared, nullptr);
    SceneRenderSettings resolved(declared, resolveDeclared);
    const GpuBlock& resolve = BuildSceneRenderSettings(resolved, s).resolve;
    EXPECT_EQ(memberWords<float>(resolve, resolveDeclared, "taa_new_frame_blend"), std::vector<float>{0.125f});
    EXPECT_EQ(memberWords<float>(resolve, resolveDeclared, "taa_gamma"), std::vector<float>{0.625f});
}

namespace
{
// A node's light, its record packed into the element of the block as a program declares it.
GpuBlock packRecord(const BlockLayoutInfo* block, EngineComponent* component)
{
    auto* node = static_cast<lightcomponent*>(component);
    node->PostConfigure();
    return lightRecordPack(blockElementLayout(block, "lights"), *node->light, LightSlots{});
}

// The programs that read the light records (the deferred lighting, the voxelizer's and the ray tracer's), with the
// defines their builders give them.
const PackedBlock kLightPrograms[] = {
    {"shaders/deferred/lighting/basic_multilight_defered.fsh",
     ShaderStageFragment,
     kLightRecordsBlock,
     "Light",
     packRecord,
     {{"LIGHT_COUNT", "1"}}},
    {"shaders/geometry_partitioning/partition_voxelize.fsh",
     ShaderStageFragment,
     kLightRecordsBlock,
     "Light",
     packRecord,
     {{"LIGHT_PROPERTIES_BINDING", "1"}, {"MATERIAL_PROPERTIES_BINDING", "2"}, {"PARTITION_VOXELIZE", "1"}}},
    {"shaders/materials/raytrace_shade_hit.comp", ShaderStageCompute, kLightRecordsBlock, "Light", packRecord},
    {"shaders/materials/raytrace_simple.fsh",
     ShaderStageFragment,
     kLightRecordsBlock,
     "Light",
     packRecord,
     {{"MATERIAL_PROPERTIES_BINDING", "1"}, {"LIGHT_PROPERTIES_BINDING", "1"}, {"RAYTRACE_PASS", "1"}}},
};

// Where a block puts its records: the block's size, the array's place and stride and every field of an element.
std::string recordPlaces(const BlockLayoutInfo* block)
{
    const BlockLayoutInfo* element = blockElementLayout(block, "lights");
    if (!element)
        return "no records";
    const BlockMemberInfo& lights = block->members.at("lights");
    std::string text = fmt::format("block {} at {} every {}:", block->size, lights.offset, lights.arrayStride);
    for (const auto& [name, member] : element->members)
        text += fmt::format(" {} {}+{}", name, member.offset, member.size);
    return text;
}
} // namespace

// Every program that reads the light records declares them as the list packs them: the node's rows and the list's
// writes each find their member, every member but the reserved one is written, and the records sit where the
// shared declaration the list packs into puts them.
TEST_F(GpuBlockLayoutTest, EveryLightingProgramReadsTheRecordsAsPacked)
{
    expectEveryBlockMatches(*stages, kLightPrograms, [this](const char* type) { return create(type, type); });
    const BlockLayoutInfo* packed = lightRecordsLayout();
    ASSERT_NE(packed, nullptr);
    for (const PackedBlock& c : kLightPrograms)
        EXPECT_EQ(recordPlaces(stages->file(c.file, c.stage, c.block, c.defines)), recordPlaces(packed)) << c.file;
}

// A block that rows of a scene type fill without a check here fails. The fog block is checked with the player's
// rows by ADriftedFieldFails, the light programs pack the record the light rows name, an element of their block;
// the raymarch volume's block is checked in raymarch_procedural_test.cpp, against the programs the volume builds.
TEST_F(GpuBlockLayoutTest, EveryFilledBlockIsChecked)
{
    std::set<std::string> checked = blocksChecked(kPackedBlocks);
    checked.merge(blocksChecked({&kFog, 1}));
    for (const PackedBlock& c : kLightPrograms)
        checked.insert(std::string(c.type) + " " + kLightRecord);
    expectEveryFilledBlockChecked(
        [](const ComponentTypeInfo& row) { return std::string(row.typeName) != "RaymarchProcedural"; }, checked);
}

// Each setting of a node that reaches its light's record lands in the member its row names, converted on the way;
// a new node's record holds the defaults.
TEST_F(GpuBlockLayoutTest, SettingsReachTheirRecordMembers)
{
    tagTable = {{"glass", 0}, {"water", 3}};
    const BlockLayoutInfo* element = blockElementLayout(lightRecordsLayout(), "lights");
    ASSERT_NE(element, nullptr);
    auto* fresh = static_cast<lightcomponent*>(create("Light", "fresh"));
    auto* node = static_cast<lightcomponent*>(create("Light", "lamp"));
    const std::pair<const char*, vec4> values[] = {
        {"color", {0.25f, 0.5f, 0.75f, 0}},
        {"intensity", {7, 0, 0, 0}},
        {"roughness modifier", {0.5f, 0, 0, 0}},
        {"range", {300, 0, 0, 0}},
        {"fov", {60, 0, 0, 0}},
        {"area", {1, 0, 0, 0}},
        {"dimensions", {30, 40, 50, 0}},
        {"projected image intensity", {3, 0, 0, 0}},
    };
    for (const auto& [name, value] : values)
        declaredCvar(node, name).value = value;
    declaredCvar(node, "lighting excluded tags").string_value = "water\nglass";
    struct Expected
    {
        const char* member;
        std::vector<float> fresh, set;
    };
    const Expected expected[] = {
        {"colour", {1, 1, 1, 0}, {0.25f, 0.5f, 0.75f, 0}},
        {"intensity", {100}, {7}},
        {"roughness_modifier", {1}, {0.5f}},
        {"range", {200}, {300}},
        {"cos_half_angle", {std::cos(float(M_PI) / 4)}, {std::cos(float(M_PI) / 6)}},
        {"area_size", {200, 200}, {30, 40}},
        {"projected_image_intensity", {1}, {3}},
    };
    const GpuBlock freshRecord = packRecord(lightRecordsLayout(), fresh);
    const GpuBlock record = packRecord(lightRecordsLayout(), node);
    EXPECT_EQ(joinedNames(record.faults()), "");
    for (const Expected& e : expected)
    {
        SCOPED_TRACE(e.member);
        const std::vector<float> a = memberWords<float>(freshRecord, element, e.member, e.fresh.size());
        const std::vector<float> b = memberWords<float>(record, element, e.member, e.set.size());
        for (size_t i = 0; i < e.set.size(); ++i)
        {
            EXPECT_NEAR(a[i], e.fresh[i], 1e-6f) << i;
            EXPECT_NEAR(b[i], e.set[i], 1e-6f) << i;
        }
    }
    EXPECT_EQ(memberWords<uint32_t>(freshRecord, element, "area"), std::vector<uint32_t>{0});
    EXPECT_EQ(memberWords<uint32_t>(record, element, "area"), std::vector<uint32_t>{1});
    EXPECT_EQ(memberWords<uint32_t>(freshRecord, element, "lighting_exclusion_mask"), std::vector<uint32_t>{0});
    EXPECT_EQ(memberWords<uint32_t>(record, element, "lighting_exclusion_mask"), std::vector<uint32_t>{0b1001});
    tagTable.clear();
}

// Picking asks for its pixel with no result yet, and reads the result the pass wrote from the member that holds it.
TEST_F(GpuBlockLayoutTest, PickingAsksForAPixelAndReadsTheResultByName)
{
    const BlockLayoutInfo* declared =
        layout("shaders/deferred/fetch_material_for_position.comp", ShaderStageCompute, kPickingBlock);
    ASSERT_NE(declared, nullptr);
    GpuBlock block = pickingBlock(declared, 3, 4);
    EXPECT_EQ(memberWords<int32_t>(block, declared, "iPosition", 2), (std::vector<int32_t>{3, 4}));
    EXPECT_EQ(pickingResult(declared, block.data()), -1);
    block.set("iResult", 5);
    EXPECT_EQ(pickingResult(declared, block.data()), 5);
    EXPECT_EQ(pickingResult(nullptr, block.data()), -1);
}
