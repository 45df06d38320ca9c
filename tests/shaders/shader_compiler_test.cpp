/*
 * Compiles small shaders from source to SPIR-V and checks what comes back: resource bindings,
 * cache files, stage ids and the wording of error messages. Most tests go through shaderLoadFile
 * or shaderBuildGenericFromString, which return a stage record with an id, error flags and a
 * reflection. The disk cache tests call SPIRVCompileFromString instead, with a complete text, and
 * tell a compilation from a cache hit by whether the folder of GLSL dumps appears again. Tests
 * that predict a cache file name must rebuild the hashed text byte for byte.
 */
#include "shader_test_support.h"
#include "shaders/murmur_hash.h"
#include "shaders/shader_cache.h"
#include "shaders/shader_compiler.h"
#include "shaders/template_texts.h"

#include <algorithm>
#include <array>
#include <nlohmann/json.hpp>
#include <set>

namespace
{
// Holds one resource of each of the four kinds and gives none of them a binding. They are declared
// as image, sampler, buffer, uniform block, which is not the order in which bindings are handed
// out.
const char* const kCompute = R"(layout(local_size_x = 8, local_size_y = 8, local_size_z = 1) in;
layout(rgba16f) uniform writeonly image2D outputImage;
uniform sampler2D inputTexture;
readonly buffer Values { float values[]; };
uniform Params { vec4 scale; };
void main()
{
    ivec2 p = ivec2(gl_GlobalInvocationID.xy);
    imageStore(outputImage, p, texelFetch(inputTexture, p, 0) * scale * values[p.x]);
}
)";

const char* const kVertex = R"(layout(location = 0) out vec2 uv;
uniform Camera { mat4 viewProjection; };
void main()
{
    uv = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);
    gl_Position = viewProjection * vec4(uv, 0.0, 1.0);
}
)";

const char* const kFragment = R"(layout(location = 0) in vec2 uv;
layout(location = 0) out vec4 color;
uniform sampler2D albedo;
void main() { color = texture(albedo, uv); }
)";

// A sorted set, so that the result does not depend on the order in which the system lists the
// folder. The iterator throws if the folder does not exist.
std::set<std::filesystem::path> filesIn(const std::filesystem::path& folder)
{
    std::set<std::filesystem::path> files;
    for (const auto& e : std::filesystem::directory_iterator(folder))
        files.insert(e.path());
    return files;
}

// The text whose hash names the cache files: version line, extension lines, then the source. A
// change to the lines the compiler puts in front has to be made here too, or the tests look for
// files under the wrong key.
std::string fullText(const std::string& source)
{
    return "#version 460\n#extension GL_GOOGLE_cpp_style_line_directive : require\n"
           "#extension GL_EXT_scalar_block_layout : enable\n#extension GL_EXT_buffer_reference : enable\n"
           "#extension GL_EXT_control_flow_attributes : enable\n" +
           source;
}
} // namespace

using ShaderCompilerTest = ShaderTest;

TEST_F(ShaderCompilerTest, ComputeStageCompilesWithReflection)
{
    writeAsset("shaders/a.comp", kCompute);
    auto stage = shaderLoadFile("shaders/a.comp", ShaderStageCompute, {});
    ASSERT_TRUE(stage);
    // A failed compilation stops the test here and prints its first message, before the reflection
    // is read.
    ASSERT_EQ(stage->errorFlags, 0u) << (stage->reflection.messages.empty() ? "" : stage->reflection.messages[0]);
    EXPECT_GT(stage->id, 0);
    EXPECT_EQ(stage->path, "shaders/a.comp");
    // A SPIR-V module starts with this magic number.
    EXPECT_EQ(stage->reflection.spirv.at(0), 0x07230203u);
    EXPECT_EQ((std::array<uint32_t, 3>{stage->localSize[0], stage->localSize[1], stage->localSize[2]}),
              (std::array<uint32_t, 3>{8, 8, 1}));

    const ShaderReflection& r = stage->reflection;
    // Stops the test if a name is missing, since at() below would throw.
    ASSERT_EQ(r.buffer_resources.count("Values"), 1u);
    ASSERT_EQ(r.uniform_buffer_resources.count("Params"), 1u);
    ASSERT_EQ(r.image_resources.count("outputImage"), 1u);
    ASSERT_EQ(r.sampled_resources.count("inputTexture"), 1u);
    // Storage buffers, uniform blocks, storage images, sampled images: bindings 1, 2, 3, 4.
    EXPECT_EQ(r.buffer_resources.at("Values").binding, 1);
    EXPECT_EQ(r.uniform_buffer_resources.at("Params").binding, 2);
    EXPECT_EQ(r.image_resources.at("outputImage").binding, 3);
    EXPECT_EQ(r.sampled_resources.at("inputTexture").binding, 4);
    EXPECT_TRUE(r.buffer_resources.at("Values").read_only);
    EXPECT_FALSE(r.buffer_resources.at("Values").write_only);
    const ImageResourceInfo& image = r.image_resources.at("outputImage");
    // The type follows from the rgba16f in the layout, and the access flags from the writeonly
    // qualifier.
    EXPECT_EQ(image.image_type, Rgba16F);
    EXPECT_TRUE(image.write_only);
    EXPECT_FALSE(image.read_only);
    EXPECT_TRUE(image.referenced);
}

TEST_F(ShaderCompilerTest, VertexAndFragmentStagesUseTheirOwnSets)
{
    writeAsset("shaders/a.vert", kVertex);
    writeAsset("shaders/a.frag", kFragment);
    auto vs = shaderLoadFile("shaders/a.vert", ShaderStageVertex, {});
    auto fs = shaderLoadFile("shaders/a.frag", ShaderStageFragment, {});
    ASSERT_EQ(vs->errorFlags | fs->errorFlags, 0u);
    // Both stages start at binding 1. The two do not collide, because the vertex stage uses
    // descriptor set 0 and the fragment stage set 1.
    EXPECT_EQ(vs->reflection.uniform_buffer_resources.at("Camera").binding, 1);
    EXPECT_EQ(fs->reflection.sampled_resources.at("albedo").binding, 1);
    // A stage other than compute has no work group, and its size stays 0.
    EXPECT_EQ(vs->reflection.local_size_x, 0u);
    EXPECT_EQ(shaderStageDescriptorSet(ShaderStageVertex), 0);
    EXPECT_EQ(shaderStageDescriptorSet(ShaderStageFragment), 1);

    // The dump of the cross-compiled text shows the sets the GPU layer builds its layouts from.
    std::string dumps;
    // The names of the dumps are not known here, so the files are joined and searched as one text.
    for (const auto& f : filesIn(dir.path / "tmp/ZKTPellucineShaderCache/shaders_tmp_glsl"))
        dumps += readTextFile(f);
    EXPECT_NE(dumps.find("layout(set = 0, binding = 1, std140) uniform Camera"), std::string::npos) << dumps;
    EXPECT_NE(dumps.find("layout(set = 1, binding = 1) uniform sampler2D albedo"), std::string::npos) << dumps;
}

TEST_F(ShaderCompilerTest, BindingsFollowKindOrderAndArraysTakeTheirSize)
{
    // The samplers are declared first and last to show that the kind decides, not the place. An
    // array takes as many bindings as it has elements.
    const std::string source = R"(layout(local_size_x = 1) in;
uniform sampler2D lastSampler;
layout(r32f) uniform image2D images[4];
uniform Block { vec4 v; };
buffer Data { vec4 data[]; };
uniform sampler2D unusedSampler;
buffer Unused { vec4 nothing[]; };
uniform sampler2D textures[64];
void main()
{
    vec4 s = texture(lastSampler, vec2(0)) + v + textureLod(textures[3], vec2(0), 0);
    for (int i = 0; i < 4; i++)
        s += imageLoad(images[i], ivec2(0));
    data[0] = s;
}
)";
    auto stage = shaderBuildGenericFromString("bindings", source, ShaderStageCompute, {});
    ASSERT_EQ(stage->errorFlags, 0u) << stage->reflection.messages.at(0);
    const ShaderReflection& r = stage->reflection;
    EXPECT_EQ(r.buffer_resources.at("Data").binding, 1);
    EXPECT_EQ(r.uniform_buffer_resources.at("Block").binding, 2);
    EXPECT_EQ(r.image_resources.at("images").binding, 3);
    EXPECT_EQ(r.image_resources.at("images").array_size, 4);
    EXPECT_EQ(r.image_resources.at("images").image_type, R32F);
    // The four images hold bindings 3 to 6, so samplers start at 7. Which of the two comes first
    // is left open.
    const int first = r.sampled_resources.at("lastSampler").binding;
    const int second = r.sampled_resources.at("textures").binding;
    EXPECT_EQ(std::min(first, second), 7);
    // With lastSampler first it takes 7 and textures starts at 8. The other way round, textures
    // fills 7 to 70 and lastSampler gets 71.
    EXPECT_EQ(std::max(first, second), first < second ? 8 : 71);
    EXPECT_EQ(r.sampled_resources.at("textures").array_size, 64);
    // A resource that is not an array counts as one element.
    EXPECT_EQ(r.sampled_resources.at("lastSampler").array_size, 1);
    // Declared but unused resources are not part of the program.
    EXPECT_EQ(r.sampled_resources.count("unusedSampler"), 0u);
    EXPECT_EQ(r.buffer_resources.count("Unused"), 0u);
}

TEST_F(ShaderCompilerTest, SameBlockNameStaysInBothMaps)
{
    const std::string source = R"(layout(local_size_x = 1) in;
uniform Shared { vec4 u; } uniforms;
buffer SharedBuffer { vec4 b; } storage;
void main() { storage.b = uniforms.u; }
)";
    auto stage = shaderBuildGenericFromString("maps", source, ShaderStageCompute, {});
    ASSERT_EQ(stage->errorFlags, 0u);
    // One entry in each map: a uniform block and a storage buffer used by the same program are
    // kept apart by kind.
    EXPECT_EQ(stage->reflection.uniform_buffer_resources.size(), 1u);
    EXPECT_EQ(stage->reflection.buffer_resources.size(), 1u);
}

TEST_F(ShaderCompilerTest, CacheFilesAreNamedByTheHashOfTheFullText)
{
    writeAsset("shaders/a.comp", kCompute);
    auto stage = shaderLoadFile("shaders/a.comp", ShaderStageCompute, {{"SCALE", "2"}});
    ASSERT_EQ(stage->errorFlags, 0u);

    // Defines go between the extension lines and the source, so another value gives another key.
    const std::string text = fullText(std::string("#define SCALE 2\n") + kCompute);
    const Hash128 h = murmurHash3_x64_128(text.data(), int32_t(text.size()), 0);
    const std::string key = shaderCacheKey(h.h1, h.h2, "COMP");
    // Compares the whole folder, so a stray or temporary file left behind would fail the test as
    // well.
    EXPECT_EQ(filesIn(cacheFolder()), (std::set<std::filesystem::path>{
                                          cacheFolder() / ("INTERNAL_" + key + ".spv"),
                                          cacheFolder() / ("INTERNAL_META_" + key + ".json"),
                                      }));
    EXPECT_EQ(std::filesystem::file_size(cacheFolder() / ("INTERNAL_" + key + ".spv")),
              stage->reflection.spirv.size() * 4);
}

TEST_F(ShaderCompilerTest, DiskCacheServesASecondRunWithoutCompiling)
{
    const std::string text = fullText(kCompute);
    ShaderReflection first;
    // Called directly, so the result comes back in the reflection without a stage record.
    SPIRVCompileFromString(first, "a.comp", text, ShaderStageCompute);
    ASSERT_FALSE(first.spirv.empty());
    const auto dumps = dir.path / "tmp/ZKTPellucineShaderCache/shaders_tmp_glsl";
    ASSERT_TRUE(std::filesystem::exists(dumps));
    // Removed so that its return would give away a second compilation; a cache hit must leave it
    // missing.
    std::filesystem::remove_all(dumps);

    ShaderReflection second;
    SPIRVCompileFromString(second, "a.comp", text, ShaderStageCompute);
    EXPECT_FALSE(std::filesystem::exists(dumps)) << "a compilation writes a GLSL dump";
    EXPECT_EQ(second.spirv, first.spirv);
    // Messages are cached with the module, so a run served from disk still has them.
    EXPECT_EQ(second.messages, first.messages);
    EXPECT_EQ(second.local_size_x, 8u);
    EXPECT_EQ(second.image_resources.at("outputImage").image_type, Rgba16F);
    EXPECT_EQ(second.buffer_resources.at("Values").binding, first.buffer_resources.at("Values").binding);
}

TEST_F(ShaderCompilerTest, InvalidCacheEntriesAreCompiledAgain)
{
    const std::string text = fullText(kCompute);
    // The same hash as the compiler's, which gives the paths of the two files the cases below
    // overwrite.
    const Hash128 h = murmurHash3_x64_128(text.data(), int32_t(text.size()), 0);
    const std::string key = shaderCacheKey(h.h1, h.h2, "COMP");
    const auto spv = cacheFolder() / ("INTERNAL_" + key + ".spv");
    const auto meta = cacheFolder() / ("INTERNAL_META_" + key + ".json");
    const auto dumps = dir.path / "tmp/ZKTPellucineShaderCache/shaders_tmp_glsl";
    ShaderReflection good;
    // The first compilation writes both files. Their bytes are kept as the good state that the
    // cases damage and that must be there again afterwards.
    SPIRVCompileFromString(good, "a.comp", text, ShaderStageCompute);
    const std::string goodSpv = readTextFile(spv);
    const std::string goodMeta = readTextFile(meta);

    struct Case
    {
        const char* what;
        std::string spvBytes;
        std::string metaText;
        std::string logLine; // empty: nothing is logged for it
    };
    nlohmann::json edited = nlohmann::json::parse(goodMeta);
    // Well-formed JSON that disagrees with the module: the SPIR-V file is intact, and the stored
    // word count is what gives the entry away.
    edited["spirv_length"] = 3;
    const std::string wrongLength = edited.dump(2);
    std::string badMagic = goodSpv;
    // Changes one byte and keeps the size, so the file is still whole words and fails on its first
    // word alone.
    badMagic[0] = 'x';
    const Case cases[] = {
        {"length mismatch", goodSpv, wrongLength,
         "[read_final_spirv_compilation_output_meta :  242]\"SPIRV Blob length mismatch. Loaded " +
             std::to_string(goodSpv.size() / 4) + ", should be 3\""},
        {"size not a multiple of 4", goodSpv + "x", goodMeta, "Ignoring invalid SPIR-V cache file"},
        {"wrong magic", badMagic, goodMeta, "Ignoring invalid SPIR-V cache file"},
        {"empty spv", "", goodMeta, ""},
        {"version 2", goodSpv, "{\"spirv_length\": " + std::to_string(goodSpv.size() / 4) + ", \"version\": 2}", ""},
        {"wrong type", goodSpv, "{\"spirv_length\": \"many\", \"version\": 1}", ""},
        {"not json", goodSpv, "{", ""},
    };
    for (const Case& c : cases)
    {
        // Both files are written anew for each case, so damage from the last one cannot carry
        // over.
        writeTextFile(spv, c.spvBytes);
        writeTextFile(meta, c.metaText);
        std::filesystem::remove_all(dumps);
        ShaderReflection out;
        SPIRVCompileFromString(out, "a.comp", text, ShaderStageCompute);
        // The dump folder was removed just above, so its return shows that the bad entry was not
        // used.
        EXPECT_TRUE(std::filesystem::exists(dumps)) << c.what << ": not compiled again";
        EXPECT_EQ(out.spirv, good.spirv) << c.what;
        // The rejected entry is replaced on disk, byte for byte as it was, and so serves the next
        // run.
        EXPECT_EQ(readTextFile(spv), goodSpv) << c.what;
        EXPECT_EQ(readTextFile(meta), goodMeta) << c.what;
        if (!c.logLine.empty())
        {
            EXPECT_NE(appLog().find(c.logLine), std::string::npos) << c.what;
        }
    }
}

TEST_F(ShaderCompilerTest, StageCacheHitsShareTheIdAndKeyOnStageKind)
{
    writeAsset("shaders/a.comp", kCompute);
    // The counter is shared by the tests in this process, so the check is on its growth and not on
    // its value.
    const uint32_t hits = shaderStageCacheHits();
    auto first = shaderLoadFile("shaders/a.comp", ShaderStageCompute, {});
    auto second = shaderLoadFile("shaders/a.comp", ShaderStageCompute, {});
    auto other = shaderLoadFile("shaders/a.comp", ShaderStageCompute, {{"X", "1"}});
    EXPECT_EQ(second->id, first->id);
    // A hit gives the caller a record of its own with the same id.
    EXPECT_NE(second.get(), first.get());
    EXPECT_NE(other->id, first->id);
    // Of the three loads the second alone is a hit; the define makes the third a different
    // program.
    EXPECT_EQ(shaderStageCacheHits(), hits + 1);

    // One text, two stages: the second stage must not be served the first one's module.
    const std::string both = "layout(location = 0) out vec4 o;\nvoid main() { o = vec4(1); }\n";
    auto asFragment = shaderBuildGenericFromString("both", both, ShaderStageFragment, {});
    auto asVertex = shaderBuildGenericFromString("both", both, ShaderStageVertex, {});
    ASSERT_EQ(asFragment->errorFlags | asVertex->errorFlags, 0u);
    EXPECT_NE(asVertex->id, asFragment->id);
    // The texts are equal, but a module records the stage it is for, so the words differ.
    EXPECT_NE(asVertex->reflection.spirv, asFragment->reflection.spirv);
}

TEST_F(ShaderCompilerTest, VersionLineMovesToTheTop)
{
    auto own = shaderBuildGenericFromString(
        "v450", "// first\n#version 450\nlayout(local_size_x = 2) in;\nvoid main(){}\n", ShaderStageCompute, {});
    ASSERT_EQ(own->errorFlags, 0u);
    EXPECT_EQ(own->source, "// first\n#version 450\nlayout(local_size_x = 2) in;\nvoid main(){}\n")
        << "the record keeps the unedited text";
    // The version line is copied to the top, and its old place has its first two characters
    // overwritten with slashes. The line stays in the text, and those after it keep their numbers.
    const std::string text = "#version 450\n#extension GL_GOOGLE_cpp_style_line_directive : require\n"
                             "#extension GL_EXT_scalar_block_layout : enable\n#extension GL_EXT_buffer_reference : "
                             "enable\n#extension GL_EXT_control_flow_attributes : enable\n"
                             "// first\n//ersion 450\nlayout(local_size_x = 2) in;\nvoid main(){}\n";
    const Hash128 h = murmurHash3_x64_128(text.data(), int32_t(text.size()), 0);
    // The edited text is not returned, but a file named by its hash exists only if exactly this
    // text was hashed.
    EXPECT_TRUE(std::filesystem::exists(cacheFolder() / ("INTERNAL_" + shaderCacheKey(h.h1, h.h2, "COMP") + ".spv")));

    // A version line of 312 characters, more than the compiler takes.
    auto tooLong = shaderBuildGenericFromString("long", "#version 460" + std::string(300, ' ') + "\nvoid main(){}\n",
                                                ShaderStageCompute, {});
    EXPECT_EQ(tooLong->errorFlags, 1u);
    // The version line is the last one and has no feed; that is reported as an error instead of
    // being read past the end.
    auto unterminated = compile_shader("open", "open", "void main(){}\n#version 460", ShaderStageCompute, {}, {}, {});
    EXPECT_EQ(unterminated->errorFlags, 1u);
    EXPECT_EQ(unterminated->reflection.messages.size(), 1u);
}

TEST_F(ShaderCompilerTest, CompileErrorsFailTheStageAndAreReported)
{
    writeAsset("shaders/inc.glsl", "float helper() { return 1.0; }\n");
    writeAsset("shaders/bad.comp", "#include \"inc.glsl\"\nlayout(local_size_x = 1) in;\nvoid main() { oops }\n");
    const uint32_t misses = shaderStageCacheMisses();
    auto stage = shaderLoadFile("shaders/bad.comp", ShaderStageCompute, {});
    EXPECT_EQ(stage->errorFlags, 1u);
    // A stage that fails to compile still gets an id of its own, unlike the missing file below
    // with its -1.
    EXPECT_GT(stage->id, 0);
    ASSERT_EQ(stage->reflection.messages.size(), 1u);
    EXPECT_NE(stage->reflection.messages[0].find("shaders/bad.comp:3"), std::string::npos)
        << stage->reflection.messages[0];
    // With an include in play, the map of files comes before the message, in the format of
    // shaderIncludeFileMap.
    EXPECT_EQ(eventLog, "0:<shaders/bad.comp><shaders/bad.comp>\n0:shaders/inc.glsl\n" + stage->reflection.messages[0]);
    EXPECT_NE(appLog().find("Compilation of <shaders/bad.comp> failed: " + stage->reflection.messages[0]),
              std::string::npos)
        << appLog();

    // Nothing is cached, on disk or in memory, so the next build compiles again.
    EXPECT_TRUE(!std::filesystem::exists(cacheFolder()) || filesIn(cacheFolder()).empty());
    auto again = shaderLoadFile("shaders/bad.comp", ShaderStageCompute, {});
    // Both loads count as misses, so a repaired file is not held back by an earlier failure.
    EXPECT_EQ(shaderStageCacheMisses(), misses + 2);
    EXPECT_NE(again->id, stage->id);

    auto missing = shaderLoadFile("shaders/none.comp", ShaderStageCompute, {});
    EXPECT_EQ(missing->id, -1);
    EXPECT_EQ(missing->errorFlags, 1u);
    // 6 is not one of the stage kinds, and the result is a null pointer instead of a stage with an
    // error flag.
    EXPECT_EQ(compile_shader("x", "x", "void main(){}", 6, {}, {}, {}), nullptr);
    EXPECT_NE(appLog().find("[compile_shader :  384]\"Incorrect shader type:0x6\""), std::string::npos);
    // Without includes there is no map to tell files apart: the messages come alone.
    writeAsset("shaders/alone.comp", "layout(local_size_x = 1) in;\nvoid main() { oops }\n");
    // Emptied so that the next comparison sees the messages of this one file.
    eventLog.clear();
    auto alone = shaderLoadFile("shaders/alone.comp", ShaderStageCompute, {});
    ASSERT_EQ(alone->reflection.messages.size(), 1u);
    EXPECT_EQ(eventLog, alone->reflection.messages[0]);
}

TEST_F(ShaderCompilerTest, CompilerMessagesNameTheFileAndLineOfTheError)
{
    writeAsset("shaders/inc.glsl", "float helper() { return 1.0; }\n");
    writeAsset("shaders/broken_inc.glsl", "float helper() { return 1.0; }\nfloat other() { oops }\n");
    const struct
    {
        const char* file;
        const char* text;
        ShaderDefines defines;
        const char* where; // file and line the first message must name
    } cases[] = {
        {"shaders/second.frag",
         "layout(location = 0) out vec4 color;\nvoid main() { oops }\n",
         {{"A", "1"}, {"B", "2"}},
         "shaders/second.frag:2:"},
        {"shaders/versioned.frag", "#version 450\nvoid main() { oops }\n", {}, "shaders/versioned.frag:2:"},
        {"shaders/after.frag",
         "#include \"inc.glsl\"\nlayout(location = 0) out vec4 color;\nvoid main() { oops }\n",
         {{"A", "1"}},
         "shaders/after.frag:3:"},
        {"shaders/inside.frag", "// first\n#include \"broken_inc.glsl\"\nvoid main() {}\n", {}, "broken_inc.glsl:2:"},
        // Dropped directives still count as lines.
        {"shaders/twice.frag",
         "#include \"inc.glsl\"\n#include \"inc.glsl\"\nlayout(location = 0) out vec4 color;\nvoid main() { oops }\n",
         {},
         "shaders/twice.frag:4:"},
        {"shaders/no_define.frag",
         "#inline <INLINE_NONE>\n#inline\nlayout(location = 0) out vec4 color;\nvoid main() { oops }\n",
         {},
         "shaders/no_define.frag:4:"},
        {"shaders/both.frag",
         "#include \"inc.glsl\"\n#inline <INLINE_NONE>\n#include \"inc.glsl\"\n#inline <INLINE_BODY>\n"
         "void main() { oops }\n",
         {{"INLINE_BODY", "layout(location = 0) out vec4 color;\n"}},
         "shaders/both.frag:5:"},
    };
    for (const auto& c : cases)
    {
        writeAsset(c.file, c.text);
        auto stage = shaderLoadFile(c.file, ShaderStageFragment, c.defines);
        EXPECT_EQ(stage->errorFlags, 1u) << c.file;
        ASSERT_FALSE(stage->reflection.messages.empty()) << c.file;
        // Searching backwards from position 0 can match only at the start, so this tests that the
        // message begins with the place.
        EXPECT_EQ(stage->reflection.messages[0].rfind(c.where, 0), 0u) << stage->reflection.messages[0];
    }
}

// Texts a user writes are spliced into programs; messages about them name the text and its own line.
TEST_F(ShaderCompilerTest, MessagesAboutAUsersTextNameTheTextAndItsLine)
{
    writeAsset("shaders/inc.glsl", "float helper() { return 1.0; }\n");
    // The override is pasted inside an included file, so the markers have to return through two
    // levels.
    writeAsset("shaders/material_common.glsl", "#include \"inc.glsl\"\nfloat shade() { return helper(); }\n"
                                               "#inline <INLINE_MATERIAL_OVERRIDE>\nfloat after() { return 0.0; }\n");
    writeAsset("shaders/material.frag",
               "// surface\n#include \"material_common.glsl\"\n"
               "layout(location = 0) out vec4 color;\nvoid main() { color = vec4(shade()); }\n");
    writeAsset("shaders/chain.comp", "layout(local_size_x = 1) in;\n#include \"inc.glsl\"\nvoid main()\n{\n"
                                     "    float f = helper();\n#inline <INLINE_TRANSFORM_BLOCK>\n}\n");
    // Appends the named text to the code already in the block, as when a user's node follows
    // generated ones.
    const auto named = [](const std::string& into, const std::string& name, const std::string& text)
    {
        std::string block = into;
        shaderAppendNamedText(block, name, text);
        return block;
    };
    const std::string scanlines = "\n{\n    vec2 p = vTexcoord0;\n    float s = sin(p.y * 800.0);\n"
                                  "    outColor.rgb *= 0.8 + 0.2 * s oops\n}\n";
    // Two lines of generated code ahead of the user's text; if they were counted, an error in the
    // text would be reported too far down.
    const std::string generated = "    f += 1.0;\n    f *= 2.0;\n";
    const std::string custom = "    f += 0.5;\n    f = f * f;\n    f += oops;\n";
    const struct
    {
        // Printed with a failed check to tell which case it was.
        const char* what;
        std::string file; // empty: the text below is the whole fragment stage named "Gen"
        int32_t stage;
        ShaderDefines defines;
        std::string where; // the place the first message must name
    } cases[] = {
        {"custom post",
         "",
         ShaderStageFragment,
         {{"INLINE_POSTPROCESS_BLOCK", named("", "Scanlines", scanlines)}},
         "Scanlines:5:"},
        {"material override",
         "shaders/material.frag",
         ShaderStageFragment,
         {{"INLINE_MATERIAL_OVERRIDE", named("", "Material 1", "oops\nfloat hook() { return 1.0; }\n")}},
         "Material 1:1:"},
        // Names come from files: one of any text is named as it is, one of any length shortened to what a marker
        // line can hold.
        {"material override of a name with breaks and quotes",
         "shaders/material.frag",
         ShaderStageFragment,
         {{"INLINE_MATERIAL_OVERRIDE", named("", "W\xc3\xbcrfel\r\"1\"\\", "oops\n")}},
         "W\xc3\xbcrfel\r\"1\"\\:1:"},
        {"material override of a 1 MiB name",
         "shaders/material.frag",
         ShaderStageFragment,
         {{"INLINE_MATERIAL_OVERRIDE", named("", std::string(1 << 20, 'M'), "float hook() { return 1.0; }\noops\n")}},
         std::string(1024, 'M') + "...:2:"},
        {"custom geometry node",
         "shaders/chain.comp",
         ShaderStageCompute,
         {{"INLINE_TRANSFORM_BLOCK", named(generated, "Custom 1", custom) + generated}},
         "Custom 1:3:"},
        // A brace too many or too few in a custom post's text shows at the template's lines after it: the
        // message names the text's last line.
        {"a closing brace too many",
         "",
         ShaderStageFragment,
         {{"INLINE_POSTPROCESS_BLOCK", named("", "Post", "\n{\n    outColor *= 0.5;\n}\n}\n")}},
         "Post:5: "},
        {"a closing brace missing",
         "",
         ShaderStageFragment,
         {{"INLINE_POSTPROCESS_BLOCK", named("", "Post", "\n{\n    outColor *= 0.5;\n")}},
         "Post:3: "},
        // The generated code after a user's text counts on as the block's own lines.
        {"code after a custom node",
         "shaders/chain.comp",
         ShaderStageCompute,
         {{"INLINE_TRANSFORM_BLOCK", named(generated, "Custom 1", "    f += 0.5;\n") + "    f += oops;\n"}},
         "INLINE_TRANSFORM_BLOCK:6:"},
    };
    for (const auto& c : cases)
    {
        // Without a file the custom post template is compiled from memory, and the user's text
        // comes in through the INLINE_POSTPROCESS_BLOCK define.
        auto stage = c.file.empty()
                         ? shaderBuildGenericFromString("Post", PostCustomFragmentTemplate, c.stage, c.defines)
                         : shaderLoadFile(c.file, c.stage, c.defines);
        EXPECT_EQ(stage->errorFlags, 1u) << c.what;
        ASSERT_FALSE(stage->reflection.messages.empty()) << c.what;
        EXPECT_EQ(stage->reflection.messages[0].rfind(c.where, 0), 0u)
            << c.what << ": " << stage->reflection.messages[0];
        // A stage built from a string goes by an internal name of the form "[text:...]", which
        // must not show in messages to the user.
        EXPECT_EQ(stage->reflection.messages[0].find("[text:"), std::string::npos)
            << c.what << ": " << stage->reflection.messages[0];
    }
    // A custom generator's program is the whole stage, its version line included.
    auto generator = shaderBuildGenericFromString(
        "Gen",
        named("", "Gen",
              "#version 450\n#include <shaders/inc.glsl>\nlayout(location = 0) out vec4 outColor;\nvoid main()\n{\n"
              "    oops;\n}\n"),
        ShaderStageFragment, {});
    ASSERT_FALSE(generator->reflection.messages.empty());
    EXPECT_EQ(generator->reflection.messages[0].rfind("Gen:6:", 0), 0u) << generator->reflection.messages[0];
}

TEST_F(ShaderCompilerTest, UnsupportedStorageImageFormatFailsTheStage)
{
    // The shader is valid GLSL, but its format has no counterpart among the image types the
    // reflection can name. The stage must fail here, with the image's name in the last message.
    auto stage = shaderBuildGenericFromString(
        "snorm",
        "layout(local_size_x = 1) in;\nlayout(rgba8_snorm) uniform writeonly image2D img;\n"
        "void main() { imageStore(img, ivec2(0), vec4(0)); }\n",
        ShaderStageCompute, {});
    EXPECT_EQ(stage->errorFlags, 1u);
    EXPECT_NE(stage->reflection.messages.back().find("img"), std::string::npos);
}
