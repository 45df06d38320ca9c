#include "asset_shader_test.h"
#include "engine/api/cube_cache.h"
#include "engine/api/mip_generation.h"
#include "engine/api/texture_transfer.h"
#include "log_capture.h"
#include "texture_test_helpers.h"

#include <filesystem>
#include <fstream>
#include <iterator>

namespace
{
constexpr int32_t kSide = 16;

// A 16 x 16 cube whose faces hold a different colour each, with a gradient across every face.
TextureHandle* patternedCube(const char* name)
{
    TextureHandle* cube = txtCreateWithMips(name, TextureCube, kSide, kSide, Rgba16F);
    for (int32_t face = 0; face < 6; face++)
    {
        std::vector<uint8_t> bytes;
        for (int32_t i = 0; i < kSide * kSide; i++)
            for (float c : {float(face) / 5.0f, float(i % kSide) / kSide, float(i / kSide) / kSide, 1.0f})
            {
                const uint16_t half = floatToHalf(c);
                bytes.push_back(uint8_t(half));
                bytes.push_back(uint8_t(half >> 8));
            }
        upload(cube, face, bytes);
    }
    return cube;
}

std::vector<uint8_t> lowerMips(TextureHandle* cube)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(txtReadMips(cube, 1, bytes));
    return bytes;
}

std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream file(path, std::ios::binary);
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<uint8_t>& bytes)
{
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

using CubeCacheGpuTest = AssetShaderTest;
} // namespace

// The first load filters and writes the file; a later load takes the mips from the file, whatever they hold; a
// damaged file is filtered again and written anew.
TEST_F(CubeCacheGpuTest, FilteredMipsComeFromAWholeCacheFileAndAreRecomputedOtherwise)
{
    const std::vector<uint8_t> source = {'s', 'k', 'y', 0, 1, 2};
    TextureHandle* direct = patternedCube("test:direct");
    txtFilterCubemap(direct, 2.0f);
    const std::vector<uint8_t> filtered = lowerMips(direct);
    ASSERT_EQ(filtered.size(), cubeCachePayloadBytes({Rgba16F, kSide, 5}));

    TextureHandle* first = patternedCube("test:first");
    const std::string path = cubeCacheFileFor(first, source, 2.0f);
    ASSERT_FALSE(path.empty());
    std::filesystem::remove(path);
    txtFilterCubemapCached(first, source, 2.0f);
    EXPECT_EQ(lowerMips(first), filtered);
    ASSERT_TRUE(std::filesystem::exists(path));
    EXPECT_EQ(txtGetRecord(first->id).layout, VK_IMAGE_LAYOUT_GENERAL);

    // Another source or roughness step has a file of its own.
    EXPECT_NE(cubeCacheFileFor(first, std::vector<uint8_t>{'s', 'e', 'a'}, 2.0f), path);
    EXPECT_NE(cubeCacheFileFor(first, source, 3.0f), path);

    // A whole file of the same key serves as it stands: this one holds other mips than the filter gives.
    const std::vector<uint8_t> file = readFile(path);
    std::vector<uint8_t> planted(filtered.size());
    for (size_t i = 0; i < planted.size(); i += 2)
        planted[i + 1] = 0x3C; // every channel 1.0
    const std::vector<uint8_t> header(file.begin(), file.begin() + ptrdiff_t(file.size() - filtered.size()));
    Hash128 key; // as the file states it, after its magic, version and header size
    memcpy(&key, header.data() + 16, sizeof(key));
    writeFile(path, cubeCacheEncode(key, {Rgba16F, kSide, 5}, planted));
    TextureHandle* fromFile = patternedCube("test:from_file");
    txtFilterCubemapCached(fromFile, source, 2.0f);
    EXPECT_EQ(lowerMips(fromFile), planted);
    EXPECT_EQ(txtGetRecord(fromFile->id).layout, VK_IMAGE_LAYOUT_GENERAL);

    // One flipped byte: filtered again, said once, and the file is whole again.
    std::vector<uint8_t> damaged = file;
    damaged[damaged.size() / 2] ^= 1;
    writeFile(path, damaged);
    TextureHandle* again = patternedCube("test:again");
    const std::string log = capturedLog([&] { txtFilterCubemapCached(again, source, 2.0f); });
    EXPECT_EQ(lowerMips(again), filtered);
    EXPECT_NE(log.find("its cache file is damaged"), std::string::npos) << log;
    EXPECT_EQ(readFile(path), file);
}
