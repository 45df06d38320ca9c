#include "asset_shader_test.h"
#include "engine/api/mip_generation.h"
#include "engine/api/texture_transfer.h"
#include "texture_test_helpers.h"

namespace
{
// Red and blue squares of `square` texels, in the texture's own pixel layout.
std::vector<uint8_t> checkerboard(int32_t width, int32_t height, int32_t square, ImageType type)
{
    std::vector<uint8_t> bytes;
    const uint16_t one = 0x3C00;
    for (int32_t y = 0; y < height; y++)
        for (int32_t x = 0; x < width; x++)
        {
            const bool red = ((x / square) + (y / square)) % 2 == 0;
            if (type == Rgba8)
                for (uint8_t c : {uint8_t(red ? 255 : 0), uint8_t(0), uint8_t(red ? 0 : 255), uint8_t(255)})
                    bytes.push_back(c);
            else
                for (uint16_t c : {uint16_t(red ? one : 0), uint16_t(0), uint16_t(red ? 0 : one), one})
                {
                    bytes.push_back(uint8_t(c));
                    bytes.push_back(uint8_t(c >> 8));
                }
        }
    return bytes;
}

using MipGenerationTest = AssetShaderTest;
} // namespace

// 256 x 128 takes eight work groups, so the last group builds mips 6 to 8; 16 x 16 has no mip 5; the widest images
// allowed (8192 and 16384 texels) have 13 and 14 mips below their base.
TEST_F(MipGenerationTest, MipChainOfACheckerboardEndsInTheAverageColour)
{
    struct Case
    {
        int32_t width, height, square;
        ImageType type;
        int32_t uniformFrom; // the first mip in which the squares are averaged away
    };
    for (const Case& c : {Case{256, 128, 8, Rgba8, 4}, Case{16, 16, 2, Rgba16F, 2}, Case{64, 8, 2, Rgba8, 2},
                          Case{8192, 4, 2, Rgba8, 2}, Case{16384, 4, 2, Rgba16F, 2}})
    {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        TextureHandle* texture = owned(txtCreateWithMips("test:checker", Texture2D, c.width, c.height, c.type));
        const int32_t mips = texture->mips;
        txtClearColorAllMipsNow(texture, {{0.0f, 1.0f, 0.0f, 0.0f}});
        upload(texture, 0, checkerboard(c.width, c.height, c.square, c.type));
        EXPECT_EQ(txtGenerateMipmaps(texture), 1);
        EXPECT_EQ(txtGetRecord(texture->id).layout, VK_IMAGE_LAYOUT_GENERAL);

        // Mip 1 still shows the squares.
        const std::vector<std::array<float, 4>> mip1 = readTexels(texture, 1, 0);
        const size_t half = size_t(c.square / 2), width1 = size_t(c.width / 2);
        EXPECT_EQ(mip1[0], (std::array<float, 4>{1, 0, 0, 1}));
        EXPECT_EQ(mip1[half], (std::array<float, 4>{0, 0, 1, 1}));
        EXPECT_EQ(mip1[half * width1], (std::array<float, 4>{0, 0, 1, 1}));
        // Every texel from the uniform mip down is the average colour, the 1 x 1 mip included.
        for (int32_t mip = c.uniformFrom; mip < mips; mip++)
        {
            const std::vector<std::array<float, 4>> texels = readTexels(texture, uint32_t(mip), 0);
            for (size_t i = 0; i < texels.size(); i++)
            {
                const std::array<float, 4>& t = texels[i];
                ASSERT_NEAR(t[0], 0.5f, 1.5f / 255) << "mip " << mip << " texel " << i;
                ASSERT_NEAR(t[1], 0.0f, 1e-6) << "mip " << mip << " texel " << i;
                ASSERT_NEAR(t[2], 0.5f, 1.5f / 255) << "mip " << mip << " texel " << i;
                ASSERT_NEAR(t[3], 1.0f, 1e-6) << "mip " << mip << " texel " << i;
            }
        }
    }
}

TEST_F(MipGenerationTest, CubeFilteringWritesEveryMipOfEveryFace)
{
    // +X red, the other faces blue; every mip starts green and transparent.
    TextureHandle* cube = owned(txtCreateWithMips("test:cube", TextureCube, 16, 16, Rgba16F));
    ASSERT_EQ(cube->mips, 5);
    for (int32_t face = 0; face < 6; face++)
    {
        std::vector<uint8_t> bytes(16 * 16 * 8, 0);
        for (size_t i = 0; i < 256; i++)
        {
            const uint16_t texel[4] = {uint16_t(face == 0 ? 0x3C00 : 0), 0, uint16_t(face == 0 ? 0 : 0x3C00), 0x3C00};
            memcpy(bytes.data() + 8 * i, texel, 8);
        }
        upload(cube, face, bytes);
    }
    TextureRecord& record = txtGetRecord(cube->id);
    {
        RenderContext ctx;
        BeginRenderTransfer(ctx);
        TransitionImage(ctx, record, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL, VK_ACCESS_TRANSFER_WRITE_BIT);
        const VkClearColorValue green = {{0.0f, 1.0f, 0.0f, 0.0f}};
        const VkImageSubresourceRange lower = {VK_IMAGE_ASPECT_COLOR_BIT, 1, 4, 0, 6};
        vkCmdClearColorImage(recordingCommandBuffer(ctx), record.image, record.layout, &green, 1, &lower);
        EndRender(ctx);
    }

    EXPECT_TRUE(txtFilterCubemap(cube, 2.0f));
    for (uint32_t mip = 1; mip < 5; mip++)
        for (uint32_t face = 0; face < 6; face++)
        {
            const std::vector<std::array<float, 4>> texels = readTexels(cube, mip, face);
            const uint32_t side = 16 >> mip;
            for (size_t i = 0; i < texels.size(); i++)
            {
                const std::array<float, 4>& t = texels[i];
                ASSERT_EQ(t[1], 0.0f) << "mip " << mip << " face " << face << " texel " << i;
                ASSERT_EQ(t[3], 1.0f) << "mip " << mip << " face " << face << " texel " << i;
                // The lobes stay narrow enough for each face to keep its own colour in the middle.
                const bool middle = (i % side) * 2 + 1 == side || side == 1 || (i % side) * 2 + 2 == side;
                if (middle && face == 0)
                {
                    ASSERT_GT(t[0], t[2]) << "mip " << mip << " texel " << i;
                }
                if (face == 1)
                {
                    ASSERT_GT(t[2], 0.99f) << "mip " << mip << " texel " << i;
                }
            }
        }

    TextureHandle* single = owned(txtCreate("test:single", TextureCube, 8, 8, Rgba16F));
    testing::internal::CaptureStdout();
    EXPECT_FALSE(txtFilterCubemap(single, 2.0f));
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("[GFXAPI::txtFilterCubemap : "), std::string::npos) << log;
    EXPECT_NE(log.find("\"Cubemap didn't have mips assigned to it\""), std::string::npos) << log;
}

// A small bright spot, like the sun in a sky: with one sample per direction at the base size, the few samples of
// a lobe hit it or miss it and leave separate copies of it; read at the size each sample covers, it falls off
// smoothly from the spot.
TEST_F(MipGenerationTest, CubeFilteringSpreadsASmallSpotSmoothly)
{
    constexpr int32_t kSide = 32;
    TextureHandle* cube = owned(txtCreateWithMips("test:spot", TextureCube, kSide, kSide, Rgba16F));
    const uint16_t bright = 0x6000; // 512
    for (int32_t face = 0; face < 6; face++)
    {
        std::vector<uint8_t> bytes(kSide * kSide * 8, 0);
        for (int32_t y = 0; y < kSide; y++)
            for (int32_t x = 0; x < kSide; x++)
            {
                const bool spot = face == 4 && (x == 15 || x == 16) && (y == 15 || y == 16);
                const uint16_t texel[4] = {uint16_t(spot ? bright : 0), 0, 0, 0x3C00};
                memcpy(bytes.data() + 8 * size_t(y * kSide + x), texel, 8);
            }
        upload(cube, face, bytes);
    }
    txtFilterCubemap(cube, 2.0f);
    for (uint32_t mip : {2u, 3u})
    {
        const std::vector<std::array<float, 4>> texels = readTexels(cube, mip, 4);
        const int32_t side = kSide >> mip;
        const int32_t row = side / 2;
        auto red = [&](int32_t x) { return texels[size_t(row * side + x)][0]; };
        EXPECT_GT(red(side / 2), 0.0f) << "mip " << mip;
        // Outwards from the middle each way, never brighter than the texel before.
        for (int32_t x = side / 2 + 1; x < side; x++)
            EXPECT_LE(red(x), red(x - 1) * 1.001f) << "mip " << mip << " x " << x;
        for (int32_t x = side / 2 - 2; x >= 0; x--)
            EXPECT_LE(red(x), red(x + 1) * 1.001f) << "mip " << mip << " x " << x;
    }
}
