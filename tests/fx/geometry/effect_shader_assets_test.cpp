// Every effect shader file compiles as its caller builds it: compute files and draw stages with the caller's
// defines, includes inside a host of the shape of the program that pulls them in.
#include "geometry_fixture.h"
#include "renderer/modifier_code.h"
#include "shaders/modifier_templates.h"
#include "shaders/shader_program.h"
#include "vertex_chain_host.h"

namespace
{

// A user program's fragment stage that includes the file.
const char* const kUserProgramHost = R"(#include <FILE>
layout(location = 0) out vec4 outColor;
void main()
{
	outColor = vec4(1.0);
}
)";

// Picks the branch of the test's switch, and with it how the file and second fields of a case are
// read.
enum class Shape
{
    Compute,     // the file with the caller's defines
    Draw,        // vertex file and fragment file with the caller's defines
    VertexChain, // an include pulled in by a modifier template of (type, output)
    UserInclude, // an include of the user programs
};

// One build of one asset. The fields are filled by position, so a compute case that needs defines
// has to spell out an empty second.
struct AssetCase
{
    Shape shape;
    // A shader path, except for VertexChain, where it is the type name of a modifier template.
    const char* file;
    const char* second = ""; // Draw: the fragment file; VertexChain: the template's output pin
    // Passed to the build in each shape but VertexChain, whose defines are the generated blocks.
    ShaderDefines defines = {};
};

// Joins the messages of the stages a program has, one per line. Absent stages are null and
// skipped, so it serves both compute and draw programs. It is streamed into an EXPECT, so it runs
// only when that check fails.
std::string messagesOf(const ShaderProgram* program)
{
    std::string text;
    for (const Shader* stage : {program->vertex.get(), program->fragment.get(), program->compute.get()})
        if (stage)
            for (const std::string& message : stage->reflection.messages)
                text += message + "\n";
    return text;
}

using S = Shape;
const char* const kComposite = "shaders/basic_composite.vsh";
// Has to stay above kAssets: both are initialised at run time in the order they are defined, and
// the table copies this string.
const std::string kThreads = "131072";

// A MAIN_... define replaces that name with main and so selects the entry point, which is why
// geometry_subdivide.comp is listed three times. Other files are repeated for each variant their
// callers build, such as glow.fsh for its two passes and texproc_merge.comp for its two output
// formats. A new entry point or variant needs a row of its own to be covered.
const AssetCase kAssets[] = {
    {S::Compute,
     "shaders/geometry/geometry_create_attribute.comp",
     "",
     {{"MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}}},
    {S::Compute, "shaders/geometry/geometry_mirror.comp", "", {{"MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS", "main"}}},
    {S::Compute, "shaders/geometry/geometry_mirror.comp", "", {{"MAIN_MIRROR_GEOMETRY", "main"}}},
    {S::Compute,
     "shaders/geometry/geometry_subdivide.comp",
     "",
     {{"MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_subdivide.comp",
     "",
     {{"MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_subdivide.comp",
     "",
     {{"MAIN_SUBDIVIDE_GEOMETRY", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_subdivide_dense.comp",
     "",
     {{"MAIN_SUBDIVIDE_GEOMETRY", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_rebuild_normals.comp",
     "",
     {{"MAIN_REBUILD_NORMALS_PREPARE_BUFFERS", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_rebuild_normals.comp",
     "",
     {{"MAIN_REBUILD_NORMALS", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_instantiate.comp",
     "",
     {{"MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_instantiate.comp",
     "",
     {{"MAIN_INSTANTIATE_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_copy_deform.comp",
     "",
     {{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_copy_deform.comp",
     "",
     {{"MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute,
     "shaders/geometry/geometry_copy_deform.comp",
     "",
     {{"MAIN_COPY_DEFORM_GEOMETRY_RENDER", "main"}, {"GPU_THREADS_COUNT", kThreads}}},
    {S::Compute, "shaders/commons/evaluate_and_store_modifiers.comp", "", {{"GPU_THREADS_COUNT", "65536"}}},
    {S::VertexChain, "VertexModifierNoise", "vm"},
    {S::VertexChain, "VertexModifierTwist", "vm"},
    {S::VertexChain, "VertexModifierTextureDisplace", "vm"},
    {S::VertexChain, "VertexModifierGerstnerWaves", "vm"},
    {S::VertexChain, "VertexModifierUV", "vm"},
    {S::VertexChain, "VertexModifierDisplace", "vm"},
    {S::VertexChain, "VertexModifierColorize", "vm"},
    {S::VertexChain, "VertexModifierQuantize", "vm"},
    {S::VertexChain, "GeometrySeparate", "vm"},
    {S::VertexChain, "GeometrySeparate", "mf1"},
    {S::VertexChain, "GeometrySeparate", "mf2"},
    {S::Draw, kComposite, "shaders/post/glow.fsh", {{"PASS_BLUR", "1"}}},
    {S::Draw, kComposite, "shaders/post/glow.fsh", {{"PASS_MERGE", "1"}}},
    {S::Compute, "shaders/post/single_pass_depth_of_field_autofocus.comp"},
    {S::Draw, kComposite, "shaders/post/single_pass_depth_of_field_coc.fsh"},
    {S::Draw, kComposite, "shaders/post/single_pass_depth_of_field_main.fsh"},
    {S::Compute, "shaders/post/screenshot_accumulate.comp"},
    {S::Draw, kComposite, "shaders/post/simple_image_2d.fsh"},
    {S::Draw, kComposite, "shaders/post/tonemap.fsh"},
    {S::Draw, kComposite, "shaders/post/color_mixer.fsh"},
    {S::Draw, kComposite, "shaders/post/displace.fsh"},
    {S::Compute, "shaders/post/from_depth.comp"},
    {S::Compute, "shaders/post/mask_from_depth.comp"},
    {S::Compute, "shaders/post/mask_from_tags.comp"},
    {S::Compute, "shaders/post/from_normals.comp"},
    {S::Draw, kComposite, "shaders/blur/radial.fsh"},
    {S::Compute, "shaders/texture_processing/texproc_merge.comp", "", {{"OUTPUT_FORMAT", "rgba8"}}},
    {S::Compute, "shaders/texture_processing/texproc_merge.comp", "", {{"OUTPUT_FORMAT", "rgba16f"}}},
    {S::Draw, "shaders/custom/post/default.vsh", "shaders/custom/post/template.fsh"},
    {S::Draw, kComposite, "shaders/decode_normals.fsh"},
    {S::UserInclude, "shaders/materials/commons.glsl"},
    {S::UserInclude, "shaders/materials/commons_deferred.glsl"},
};

class EffectShaderAssetsTest : public GeometryGpuTest
{
};
} // namespace

// Compile errors are reported with EXPECT, so one run lists each broken asset. The ASSERTs guard
// what the lines after them rely on, and a failing one ends the test with the remaining assets
// untried.
TEST_F(EffectShaderAssetsTest, EveryEffectShaderCompilesInItsCallersShape)
{
    for (const AssetCase& asset : kAssets)
    {
        // Names the asset in any failure of this pass, since all rows share the same checks.
        SCOPED_TRACE(std::string(asset.file) + " " + asset.second);
        switch (asset.shape)
        {
        case S::Compute:
        {
            ShaderProgram* program = shaderCreateComputeProgram(asset.file, asset.defines);
            // A missing stage is fatal here, while errorFlags below tells whether the stage
            // compiled cleanly.
            ASSERT_NE(program->compute, nullptr);
            EXPECT_EQ(program->errorFlags, 0u) << messagesOf(program);
            break;
        }
        case S::Draw:
        {
            // Vertex and fragment files are built into one program with the same defines, so a
            // define meant for one stage also reaches the other.
            ShaderProgram* program = shaderCreateProgram(asset.file, asset.second, "", "", "", asset.defines);
            ASSERT_NE(program->vertex, nullptr);
            ASSERT_NE(program->fragment, nullptr);
            EXPECT_EQ(program->errorFlags, 0u) << messagesOf(program);
            break;
        }
        case S::VertexChain:
        {
            // Found by type and output pin together: GeometrySeparate has a template for each of
            // vm, mf1 and mf2. A misspelt pair in the table stops here.
            const ModifierTemplate* entry = modifierTemplateFind(asset.file, asset.second);
            ASSERT_NE(entry, nullptr);
            // A modifier record filled by hand with the template's code and parameters, in place
            // of one made by an effect.
            ModifierCode record(entry->kind, asset.file);
            record.codeTemplate = entry->code(0);
            record.paramsTemplate = entry->params;
            // A bare handle with only its size set; the chain is just turned into source and
            // compiled, and nothing is dispatched. The record keeps a pointer to it, so it has to
            // live until the chain is built.
            GpuBufferHandle buffer;
            buffer.size = 1024;
            record.paramsBuffer = &buffer;
            VertexModifierProgram chain;
            // Builds a chain of this single modifier. The result is two pieces of source text,
            // paramsBlock and transformBlock.
            BuildVertexModifierProgram({&record}, 0, chain);
            // Checked before compiling, so a failure of the generator shows its own message
            // instead of a compile error in a half-made host.
            ASSERT_FALSE(chain.buildError) << chain.buildErrorMessage;
            // The two blocks go in as defines, and the host text places them where it uses those
            // names. The host is compiled as a compute stage.
            std::shared_ptr<Shader> stage =
                shaderBuildGenericFromString("vertex chain host", kVertexChainHost, ShaderStageCompute,
                                             {{"INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK", chain.paramsBlock},
                                              {"INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK", chain.transformBlock}});
            // Only the first message is shown, and the test for an empty list keeps [0] from
            // reading past its end.
            EXPECT_EQ(stage->errorFlags, 0u)
                << (stage->reflection.messages.empty() ? "" : stage->reflection.messages[0]);
            break;
        }
        case S::UserInclude:
        {
            // A copy, because the placeholder is replaced anew for each include while the constant
            // stays as it is.
            std::string host = kUserProgramHost;
            // Swaps the four letters between the angle brackets for the path. If the host text had
            // no FILE, find would return npos and replace would throw.
            host.replace(host.find("FILE"), 4, asset.file);
            // An include has no main of its own, so it is compiled as part of this small fragment
            // shader, which also shows that it brings along whatever it needs.
            std::shared_ptr<Shader> stage =
                shaderBuildGenericFromString("user program host", host, ShaderStageFragment, asset.defines);
            EXPECT_EQ(stage->errorFlags, 0u)
                << (stage->reflection.messages.empty() ? "" : stage->reflection.messages[0]);
            break;
        }
        }
    }
}
