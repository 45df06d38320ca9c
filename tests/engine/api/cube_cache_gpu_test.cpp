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
const CubeCacheShape kShape = {Rgba16F, kSide, 5};

// A filtered 16 x 16 cube whose faces hold a different colour each, with a gradient across every face.
TextureHandle* filteredCube(const char* name)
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
    EXPECT_TRUE(txtFilterCubemap(cube, 2.0f));
    return cube;
}

std::vector<uint8_t> everyMip(TextureHandle* cube)
{
    std::vector<uint8_t> bytes;
    EXPECT_TRUE(txtReadMips(cube, 0, bytes));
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

// A stored cube comes back mip for mip, whatever the file holds as long as it is whole; a damaged file gives
// nothing, said once, so that the caller makes the cube again.
TEST_F(CubeCacheGpuTest, AWholeCacheFileGivesBackEveryMipAndADamagedOneNothing)
{
    const std::vector<uint8_t> source = {'s', 'k', 'y', 0, 1, 2};
    const std::string path = cubeCacheFileFor(kShape, source, 2.0f);
    ASSERT_FALSE(path.empty());
    std::filesystem::remove(path);
    EXPECT_EQ(cubeCacheLoad("test:none", kShape, source, 2.0f), nullptr);

    TextureHandle* made = owned(filteredCube("test:made"));
    const std::vector<uint8_t> texels = everyMip(made);
    ASSERT_EQ(texels.size(), cubeCachePayloadBytes(kShape));
    cubeCacheStore(made, source, 2.0f);
    ASSERT_TRUE(std::filesystem::exists(path));
    // Another source or roughness step has a file of its own.
    EXPECT_NE(cubeCacheFileFor(kShape, std::vector<uint8_t>{'s', 'e', 'a'}, 2.0f), path);
    EXPECT_NE(cubeCacheFileFor(kShape, source, 3.0f), path);

    TextureHandle* loaded = owned(cubeCacheLoad("test:loaded", kShape, source, 2.0f));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->mips, 5);
    EXPECT_EQ(everyMip(loaded), texels);
    EXPECT_EQ(txtGetRecord(loaded->id).layout, VK_IMAGE_LAYOUT_GENERAL);
    // The filter reads what the load left: a cube from the file filters as the one it was made from.
    txtFilterCubemap(loaded, 2.0f);
    EXPECT_EQ(everyMip(loaded), texels);

    // A whole file of the same key serves as it stands: this one holds other texels than the filter gives.
    const std::vector<uint8_t> file = readFile(path);
    std::vector<uint8_t> planted(texels.size());
    for (size_t i = 0; i < planted.size(); i += 2)
        planted[i + 1] = 0x3C; // every channel 1.0
    Hash128 key;               // as the file states it, after its magic, version and header size
    memcpy(&key, file.data() + 16, sizeof(key));
    writeFile(path, cubeCacheEncode(key, kShape, planted));
    TextureHandle* fromFile = owned(cubeCacheLoad("test:from_file", kShape, source, 2.0f));
    ASSERT_NE(fromFile, nullptr);
    EXPECT_EQ(everyMip(fromFile), planted);

    std::vector<uint8_t> damaged = file;
    damaged[damaged.size() / 2] ^= 1;
    writeFile(path, damaged);
    TextureHandle* refused = nullptr;
    const std::string log = capturedLog([&] { refused = cubeCacheLoad("test:damaged", kShape, source, 2.0f); });
    EXPECT_EQ(refused, nullptr);
    EXPECT_NE(log.find("\"Making <test:damaged> again: its cache file is damaged"), std::string::npos) << log;
}
