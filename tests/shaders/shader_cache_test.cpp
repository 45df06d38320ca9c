/*
 * Pins the names and contents of the files in which compiled shaders are kept between runs. The
 * hash of a text gives a key, the key gives the file names, and a reflection is written as a
 * SPIR-V file and a JSON file and read back. The exact strings matter, because a changed key or
 * layout would no longer match entries already on disk.
 */
#include "shader_test_support.h"
#include "shaders/murmur_hash.h"
#include "shaders/shader_cache.h"

#include <cstring>

TEST(MurmurHash, PublishedVectors)
{
    struct Case
    {
        const char* text;
        uint64_t h1;
        uint64_t h2;
    };
    const Case cases[] = {
        {"", 0, 0},
        {"hello", 0xcbd8a7b341bd9b02ull, 0x5b1e906a48ae1d19ull},
        {"The quick brown fox jumps over the lazy dog", 0xe34bbc7bbc071b6cull, 0x7a433ca9c49a9347ull},
    };
    for (const Case& c : cases)
    {
        // The length leaves out the closing zero, and the seed is 0 as for the cache keys; another
        // seed would give other hashes.
        const Hash128 h = murmurHash3_x64_128(c.text, int32_t(strlen(c.text)), 0);
        EXPECT_EQ(h.h1, c.h1) << c.text;
        EXPECT_EQ(h.h2, c.h2) << c.text;
    }
}

TEST(ShaderCacheKey, HexHalvesWithoutPaddingThenTag)
{
    // The halves are joined without leading zeros: 0xab and 0x1 give "ab1", and a half of 0 still
    // gives one digit.
    EXPECT_EQ(shaderCacheKey(0xab, 0x1, "FRAG"), "ab1_FRAG");
    EXPECT_EQ(shaderCacheKey(0x0123456789abcdefull, 0, "COMP"), "123456789abcdef0_COMP");
    EXPECT_EQ(shaderCachePath("{0}/{1}/INTERNAL_{2}.spv", "T", "K"), "T/shaders_cache/INTERNAL_K.spv");
}

using ShaderCacheTest = ShaderTest;

TEST_F(ShaderCacheTest, TempFolderComesFromTheSwitch)
{
    EXPECT_EQ(shaderTempFolder(), (dir.path / "tmp/ZKTPellucineShaderCache").string());
}

TEST_F(ShaderCacheTest, MetaFileMatchesGoldenAndReadsBack)
{
    ShaderReflection r;
    r.spirv = {0x07230203, 0x00010600, 7};
    r.image_resources["outImage"] = {3, 1, Rgba16F, false, true, true};
    // An image type of -1 has to survive the trip through JSON as a negative number.
    r.image_resources["anyFormat"] = {4, 2, ImageType(-1), true, false, false};
    r.buffer_resources["Values"] = {1, true, false, true};
    r.sampled_resources["textures"] = {5, 64, true};
    r.uniform_buffer_resources["Params"] = {2, true};
    r.local_size_x = 8;
    r.local_size_y = 4;
    r.local_size_z = 1;
    // The empty message must be kept too, or the list read back would be shorter.
    r.messages = {"", "warning: something"};
    shaderCacheWriteSpirv("KEY_COMP", r);
    shaderCacheWriteMeta("KEY_COMP", r);

    EXPECT_EQ(readTextFile(cacheFolder() / "INTERNAL_META_KEY_COMP.json"),
              readTextFile(std::filesystem::path(QV_SHADER_GOLDEN) / "compute_meta.json"));
    // Three words of four bytes.
    EXPECT_EQ(std::filesystem::file_size(cacheFolder() / "INTERNAL_KEY_COMP.spv"), 12u);

    ShaderReflection back;
    // The SPIR-V is loaded first, because the meta reader compares its spirv_length with the words
    // already in the reflection.
    ASSERT_TRUE(shaderCacheLoadSpirv("KEY_COMP", back));
    ASSERT_TRUE(read_final_spirv_compilation_output_meta("KEY_COMP", back));
    EXPECT_EQ(back.spirv, r.spirv);
    EXPECT_EQ(back.messages, r.messages);
    EXPECT_EQ(back.local_size_y, 4u);
    EXPECT_EQ(back.image_resources.at("outImage").image_type, Rgba16F);
    EXPECT_TRUE(back.image_resources.at("outImage").write_only);
    EXPECT_EQ(back.image_resources.at("anyFormat").image_type, -1);
    EXPECT_EQ(back.image_resources.at("anyFormat").array_size, 2);
    EXPECT_EQ(back.sampled_resources.at("textures").array_size, 64);
    EXPECT_TRUE(back.buffer_resources.at("Values").read_only);
    EXPECT_EQ(back.uniform_buffer_resources.at("Params").binding, 2);
}

TEST_F(ShaderCacheTest, VertexMetaHasOnlyWhatItHolds)
{
    ShaderReflection r;
    r.spirv = {0x07230203};
    shaderCacheWriteMeta("K_VERT", r);
    // Empty maps, an empty message list and a zero local size are left out of the file, and read
    // back as empty and zero.
    EXPECT_EQ(readTextFile(cacheFolder() / "INTERNAL_META_K_VERT.json"),
              "{\n  \"spirv_length\": 1,\n  \"version\": 1\n}");
    ShaderReflection back;
    // Set by hand, since no SPIR-V file was written and the length check needs the one word.
    back.spirv = r.spirv;
    ASSERT_TRUE(read_final_spirv_compilation_output_meta("K_VERT", back));
    EXPECT_TRUE(back.image_resources.empty());
    EXPECT_EQ(back.local_size_x, 0u);
}

TEST_F(ShaderCacheTest, GlslDumpEndsWithAZeroByte)
{
    const std::string path = shaderWriteCrossCompiledGlsl("x_FRAG.glsl", "void main(){}");
    EXPECT_EQ(path, (dir.path / "tmp/ZKTPellucineShaderCache/shaders_tmp_glsl/x_FRAG.glsl").string());
    // 13 characters and the zero; the explicit length keeps the string from ending before it.
    EXPECT_EQ(readTextFile(path), std::string("void main(){}\0", 14));
}
