#include "core/data_files.h"
#include "declared_cvar.h"
#include "fx/scene/scene_render_settings.h"
#include "graph/gpu_block.h"
#include "renderer/volumetric_params.h"
#include "scene_fixture.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"

#include <cstring>
#include <functional>

namespace
{
// Compiles stages the way the program loader does, from the repository's shaders into a private cache.
struct GpuBlockLayoutTest : SceneTest
{
    void SetUp() override
    {
        SceneTest::SetUp();
        startupOptions.shaderTmp = (dir.path / "tmp").string();
        shaderTempFolderReset();
        shaderStageCacheReset();
        dataSetBasePath(QV_ASSETS_DIR);
    }
    void TearDown() override
    {
        dataSetBasePath("assets/");
        SceneTest::TearDown();
    }

    // The block as the stage declares it; the stage is kept alive by the fixture.
    const BlockLayoutInfo* layout(std::shared_ptr<Shader> stage, const char* block)
    {
        stages.push_back(stage);
        if (!stage || stage->reflection.spirv.empty())
            return nullptr;
        const auto found = stage->reflection.block_layouts.find(block);
        return found == stage->reflection.block_layouts.end() ? nullptr : &found->second;
    }

    // The block "Probe" of a compute stage that declares `declarations` and reads `use`.
    const BlockLayoutInfo* probe(const char* name, const std::string& declarations, const std::string& use)
    {
        const std::string text = "#version 460\nlayout(local_size_x = 1) in;\n" + declarations +
                                 "\nbuffer Out { float o[]; };\nvoid main() { o[0] = " + use + "; }\n";
        return layout(shaderBuildGenericFromString(name, text, ShaderStageCompute, {}), "Probe");
    }

    std::vector<std::shared_ptr<Shader>> stages;
};

// A block the C++ side packs: the program stage that reads it and the packing a frame does, into a layout.
struct PackedBlock
{
    const char* file;
    int32_t stage;
    const char* block;
    std::function<GpuBlock(const BlockLayoutInfo*, sceneplayerfx*)> pack;
};

GpuBlock packFog(const BlockLayoutInfo* layout, sceneplayerfx* player)
{
    return voxelFogParams(layout, VoxelLightingSettings{}, *player);
}

GpuBlock packSceneSettings(const BlockLayoutInfo* layout, sceneplayerfx* player)
{
    SceneRenderSettings settings(layout);
    return BuildSceneRenderSettings(settings, player).block;
}

const PackedBlock kPackedBlocks[] = {
    {"shaders/deferred/basic_volumetric_fog_defered.comp", ShaderStageCompute, kVoxelFogBlock, packFog},
    {"shaders/deferred/composite.fsh", ShaderStageCompute, kSceneSettingsBlock, packSceneSettings},
    {"shaders/deferred/lighting/evaluate_ibl.fsh", ShaderStageFragment, kSceneSettingsBlock, packSceneSettings},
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

std::string joined(const std::vector<std::string>& names)
{
    std::string text;
    for (const std::string& name : names)
        text += name + " ";
    return text;
}

// What packing the block into the declared layout left wrong: the writes that found no fitting member, and the
// members other than the reserved ones that nothing wrote.
struct Outcome
{
    std::string faults;
    std::string unwritten;
};
Outcome pack(const BlockLayoutInfo* declared, const PackedBlock& packed, sceneplayerfx* player)
{
    const GpuBlock block = packed.pack(declared, player);
    std::vector<std::string> unwritten = block.unwritten();
    std::erase_if(unwritten, [](const std::string& name) { return name.find("reserved") != std::string::npos; });
    return {joined(block.faults()), joined(unwritten)};
}
} // namespace

// Every member the rows and the code write exists in the shader's block with the written shape, and every member
// but the reserved ones is written: a field renamed, retyped or added on either side fails here.
TEST_F(GpuBlockLayoutTest, EveryPackedBlockMatchesTheShader)
{
    sceneplayerfx* p = player();
    for (const PackedBlock& c : kPackedBlocks)
    {
        SCOPED_TRACE(c.file);
        const BlockLayoutInfo* declared = layout(shaderLoadFile(c.file, c.stage, {}), c.block);
        ASSERT_NE(declared, nullptr) << "the stage does not build or lacks " << c.block;
        const Outcome outcome = pack(declared, c, p);
        EXPECT_EQ(outcome.faults, "");
        EXPECT_EQ(outcome.unwritten, "");
    }
}

// The same check on the fog program with one field drifted in its text: each drift is caught.
TEST_F(GpuBlockLayoutTest, ADriftedFieldFails)
{
    sceneplayerfx* p = player();
    const PackedBlock& fog = kPackedBlocks[0];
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
        const BlockLayoutInfo* declared =
            layout(shaderBuildGenericFromString("drifted_fog", drifted, fog.stage, {}), fog.block);
        ASSERT_NE(declared, nullptr);
        const Outcome outcome = pack(declared, fog, p);
        EXPECT_EQ(outcome.faults, c.fault);
        EXPECT_EQ(outcome.unwritten, c.unwritten);
    }
}

// Writes by code into a small std140 block: converted to the member's type, vectors only as wide as declared,
// the neighbours untouched; wrong names and widths are faults that write nothing.
TEST_F(GpuBlockLayoutTest, CodeWritesConvertToTheDeclaredType)
{
    const BlockLayoutInfo* declared =
        probe("probe", "uniform Probe { float f; int i; uint u; vec3 v; float after; vec4 c; };",
              "f + float(i) + float(u) + v.x + after + c.x");
    ASSERT_NE(declared, nullptr);
    GpuBlock block(declared, "Probe");
    ASSERT_EQ(block.size(), 48u);
    block.set("f", int32_t(5)).set("i", int32_t(-3)).set("u", int32_t(7)).set("v", vec3{1, 2, 3});
    block.set("c", vec4{4, 5, 6, 7});
    block.set("i", 2.5f).set("v", vec4{9, 9, 9, 9}).set("missing", 1.0f);
    EXPECT_EQ(joined(block.faults()), "i v missing ");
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
    EXPECT_EQ(joined(block.unwritten()), "after ");
}

// A matrix lands row by row in a row-major member and column by column in a column-major one, at the declared
// stride; a matrix aimed at a vector is a fault.
TEST_F(GpuBlockLayoutTest, MatricesFollowTheDeclaredMajorness)
{
    const BlockLayoutInfo* declared =
        probe("matrix_probe", "layout(std140) uniform Probe { layout(row_major) mat4 r; mat4 c; vec4 v; };",
              "r[0][1] + c[0][1] + v.x");
    ASSERT_NE(declared, nullptr);
    Matrix m;
    for (int32_t i = 0; i < 16; ++i)
        m.m[i] = float(i + 1); // row-major: m[4 row + column]
    GpuBlock block(declared, "Probe");
    block.set("r", m).set("c", m).set("v", m);
    EXPECT_EQ(joined(block.faults()), "v ");
    std::vector<float> words(block.size() / 4);
    std::memcpy(words.data(), block.data(), words.size() * 4);
    for (int32_t row = 0; row < 4; ++row)
        for (int32_t column = 0; column < 4; ++column)
        {
            SCOPED_TRACE(4 * row + column);
            EXPECT_EQ(words[4 * row + column], m.m[4 * row + column]);      // r: rows follow each other
            EXPECT_EQ(words[16 + 4 * column + row], m.m[4 * row + column]); // c: columns follow each other
        }
    EXPECT_EQ(joined(block.unwritten()), "v ");
}

// A block holding a struct is packed by the struct's fields, named "outer.inner", at the struct's place.
TEST_F(GpuBlockLayoutTest, StructFieldsAreMembersOfTheirOwn)
{
    const BlockLayoutInfo* declared =
        probe("struct_probe",
              "struct Inner { float a; vec3 b; };\nlayout(std140) uniform Probe { float f; Inner s; int after; };",
              "f + s.a + s.b.x + float(after)");
    ASSERT_NE(declared, nullptr);
    GpuBlock block(declared, "Probe");
    block.set("s.a", 2.0f).set("s.b", vec3{3, 4, 5}).set("after", int32_t(6)).set("s", 1.0f);
    EXPECT_EQ(joined(block.faults()), "s ");
    EXPECT_EQ(joined(block.unwritten()), "f ");
    std::vector<float> words(block.size() / 4);
    std::memcpy(words.data(), block.data(), words.size() * 4);
    ASSERT_EQ(words.size(), 13u); // std140: the struct takes 16 to 48, its vec3 at 32
    EXPECT_EQ(words[4], 2.0f);
    EXPECT_EQ((std::vector<float>{words[8], words[9], words[10]}), (std::vector<float>{3, 4, 5}));
    int32_t after = 0;
    std::memcpy(&after, block.data() + declared->members.at("after").offset, 4);
    EXPECT_EQ(after, 6);
    EXPECT_EQ(declared->members.at("after").offset, 48u);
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

    const BlockLayoutInfo* declared =
        layout(shaderLoadFile("shaders/deferred/composite.fsh", ShaderStageCompute, {}), kSceneSettingsBlock);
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
    EXPECT_EQ(joined(settings.block.faults()), "");
}
