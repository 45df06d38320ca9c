/*
 * Exercises textures on the GPU test device from creation to release: ids, mip chains, views,
 * samplers, the reuse pool and loading from PNG. Whatever takes effect only during sampling, such
 * as swizzles, sRGB decoding, filtering and depth comparison, is checked through sampleView, while
 * stored bytes are checked with txtReadPixels. Several tests look directly at shared state such as
 * nextTextureId, textureTable and cachedTexturePool. Id checks are therefore relative to the
 * counter's value at the start of the test.
 */
#include "core/data_files.h"
#include "engine/api/grd_context.h"
#include "engine/api/grd_sampler.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/texture_pool.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "gpu_test_device.h"
#include "platform/png_writer.h"
#include "sample_probe.h"
#include "test_support.h"
#include "texture_test_helpers.h"

#include <cstring>

namespace
{
// The bytes must already be in the layout of the given type and must not exceed the image's pixel
// storage, as the copy length comes from the vector. The caller releases the result with imgFree.
CpuImage* imageOf(int32_t width, int32_t height, ImageType type, const std::vector<uint8_t>& bytes)
{
    CpuImage* image = imgAlloc(width, height, type);
    memcpy(image->pixels, bytes.data(), bytes.size());
    return image;
}

// Goes from kind to sampler id to Vulkan handle; ids and kinds are different numbers.
VkSampler samplerOf(SamplerKind kind) { return samplerGetRecord(samplerForKind(kind)).sampler; }

// The tolerance is about half of one 8-bit step (1 / 255 is roughly 0.0039), so a value that is
// off by a single step fails.
void expectTexel(const Texel& actual, const Texel& expected)
{
    for (int c = 0; c < 4; c++)
        EXPECT_NEAR(actual[c], expected[c], 0.002f) << "channel " << c;
}
} // namespace

class TextureTest : public GpuTest
{
};

// Destroying a texture only queues its image. The table entry outlives two frame changes and
// disappears with the third, which leaves frames already in flight time to finish with the image.
TEST_F(TextureTest, IdsCountUpAndAReleasedImageLivesThreeFrames)
{
    DeviceContext& ctx = GFXAPI::GetDeviceContext();
    // Read before anything is created, because earlier work may already have used up ids.
    const int32_t expected = nextTextureId;
    TextureHandle* first = txtCreate("test:first", Texture2D, 4, 4, Rgba8);
    TextureHandle* second = txtCreate("test:second", Texture2D, 4, 4, Rgba8);
    EXPECT_GE(first->id, 1);
    EXPECT_EQ(first->id, expected);
    EXPECT_EQ(second->id, expected + 1);
    EXPECT_EQ(txtGetRecord(first->id).name, "test:first");

    // Copied out first, since the handle must not be read after txtDestroy.
    const int32_t id = first->id;
    txtDestroy(first);
    ctx.beginNextFrame();
    ctx.beginNextFrame();
    EXPECT_EQ(textureTable.count(id), 1u);
    ctx.beginNextFrame();
    EXPECT_EQ(textureTable.count(id), 0u);

    TextureHandle* third = txtCreate("test:third", Texture2D, 4, 4, Rgba8);
    EXPECT_EQ(third->id, expected + 2); // a destroyed id is never issued again

    // A handle whose image was never made only frees the handle.
    const size_t queued = ctx.frameSlots[ctx.frameSlot].imageReleases.size();
    // A default handle has no image behind it, so the release queue of the current frame slot must
    // stay the same length.
    txtDestroy(new TextureHandle());
    EXPECT_EQ(ctx.frameSlots[ctx.frameSlot].imageReleases.size(), queued);
    txtDestroy(second);
    txtDestroy(third);
}

TEST_F(TextureTest, MipChainsAndDefaultViewsOfEveryType)
{
    // The expected count is the number of halvings of the longer side down to 1, plus the base.
    // 1920 takes ten halvings, rounding down, hence 11 levels; 512 x 256 gives 10, and 3 x 1 goes
    // 3, 1 for 2 levels.
    const struct
    {
        int32_t width, height, mips;
    } chains[] = {{1920, 1080, 11}, {1, 1, 1}, {1024, 1024, 11}, {512, 256, 10}, {3, 1, 2}};
    for (const auto& row : chains)
    {
        TextureHandle* texture = txtCreateWithMips("test:mips", Texture2D, row.width, row.height, R8);
        EXPECT_EQ(texture->mips, row.mips) << row.width << " x " << row.height;
        EXPECT_EQ(txtGetRecord(texture->id).mips, uint32_t(row.mips));
        txtDestroy(texture);
    }

    // Every type a texture can have gets an image and its default view; usage the format cannot serve is
    // dropped rather than failing the image (validation would report it).
    for (int32_t value = Rgba8; value <= R8UI; value++)
    {
        const ImageType type = ImageType(value);
        if (type == Rg32F)
            continue;
        SCOPED_TRACE(GFXAPI::imgGetInternalImageTypeName(type));
        TextureHandle* texture = txtCreate("test:type", Texture2D, 4, 4, type);
        const TextureRecord& record = txtGetRecord(texture->id);
        EXPECT_EQ(record.format, imgTypeToVkFormat(type));
        EXPECT_NE(record.image, VK_NULL_HANDLE);
        VkFormatProperties properties{};
        vkGetPhysicalDeviceFormatProperties(GFXAPI::GetDeviceContext().physicalDevice, record.format, &properties);
        if (record.usage & VK_IMAGE_USAGE_STORAGE_BIT)
        {
            EXPECT_TRUE(properties.optimalTilingFeatures & VK_FORMAT_FEATURE_STORAGE_IMAGE_BIT);
        }
        // In the key, the third number picks a layer or cube face, with -1 for the whole image,
        // and the last holds the view flags. Depth types get flag 1, the view without swizzle, as
        // their default.
        const ImageViewKey defaultKey = imgIsDepthType(type) ? ImageViewKey{0, 1, -1, 1} : ImageViewKey{0, 1, -1, 0};
        // This has to run before any txtGetView call on the texture, because views are added to
        // the same map on demand. One entry shows that creation made the default view and nothing
        // else.
        ASSERT_EQ(record.views.size(), 1u);
        EXPECT_NE(record.views.at(defaultKey), VK_NULL_HANDLE);
        txtDestroy(texture);
    }

    // Sampling-only textures also get the sRGB view; a format without an sRGB twin caches a null.
    TextureHandle srgb;
    srgb.width = srgb.height = 2;
    srgb.sampledOnly = 1;
    txtCreateImage(srgb);
    EXPECT_NE(txtGetRecord(srgb.id).views.at({0, 1, -1, 2}), VK_NULL_HANDLE);
    TextureHandle* half = txtCreate("test:half", Texture2D, 2, 2, Rgba16F);
    EXPECT_EQ(txtGetView(half->id, {0, 1, -1, 2}), VK_NULL_HANDLE);
    EXPECT_EQ(txtGetRecord(half->id).views.count({0, 1, -1, 2}), 1u);
    // Asking twice must return the same handle, so the view is kept rather than made anew.
    EXPECT_EQ(txtGetView(half->id, {0, 1, -1, 0}), txtGetView(half->id, {0, 1, -1, 0}));
    txtDestroy(half);
}

TEST_F(TextureTest, OneChannelSwizzlesAndViewFlagsAsSampled)
{
    TextureHandle* grey = txtCreate("test:grey", Texture2D, 1, 1, R8);
    upload(grey, 0, {128});
    TextureHandle* colour = txtCreate("test:colour", Texture2D, 1, 1, Rgba8);
    upload(colour, 0, {10, 20, 30, 200});
    TextureHandle srgb;
    srgb.width = srgb.height = 1;
    srgb.sampledOnly = 1;
    txtCreateImage(srgb);
    upload(&srgb, 0, {128, 128, 128, 255});

    const float r = 128.0f / 255.0f;
    const float a = 200.0f / 255.0f;
    // Flag 1 shows the channels as stored, so R8 reads (r, 0, 0, 1). Without it a one-channel
    // texture repeats red in all four. Flag 4 forces alpha to 1, flag 8 spreads alpha over the
    // channels, and 12 combines the two. Flag 2 decodes sRGB: 128 / 255 = 0.502 becomes ((0.502 +
    // 0.055) / 1.055) ^ 2.4, about 0.216.
    const struct
    {
        int32_t id;
        int32_t flags;
        Texel expected;
    } table[] = {
        {grey->id, 0, {r, r, r, r}},
        {grey->id, 4, {r, r, r, 1}},
        {grey->id, 1, {r, 0, 0, 1}},
        {colour->id, 0, {10 / 255.0f, 20 / 255.0f, 30 / 255.0f, a}},
        {colour->id, 8, {a, a, a, a}},
        {colour->id, 12, {a, a, a, 1}},
        {srgb.id, 2, {0.2158605f, 0.2158605f, 0.2158605f, 1}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(testing::Message() << "texture " << row.id << " flags " << row.flags);
        const std::vector<Texel> texels = sampleView(row.id, {0, 1, -1, row.flags}, samplerOf(4), "sampler2D",
                                                     "textureLod(tex, c.xy, 0.0)", {{0.5f, 0.5f, 0, 0}});
        ASSERT_EQ(texels.size(), 1u);
        expectTexel(texels[0], row.expected);
    }
    txtDestroy(grey);
    txtDestroy(colour);
}

TEST_F(TextureTest, CubeFaceAndArrayLayerViews)
{
    const std::array<uint8_t, 4> faces[6] = {{255, 0, 0, 255},   {0, 255, 0, 255},   {0, 0, 255, 255},
                                             {255, 255, 0, 255}, {0, 255, 255, 255}, {255, 0, 255, 255}};
    TextureHandle* cube = txtCreate("test:cube", TextureCube, 2, 2, Rgba8);
    EXPECT_EQ(cube->layers, 6);
    for (int32_t face = 0; face < 6; face++)
        upload(cube, face, solid(4, faces[face]));
    // Alpha can be fixed at 1 because every face colour above has alpha 255.
    const auto toTexel = [](std::array<uint8_t, 4> c) { return Texel{c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f, 1}; };

    // Face 3 (-Y) through a 2D view of that face, and through the cube view looking down.
    expectTexel(sampleView(cube->id, {0, 1, 3, 1}, samplerOf(4), "sampler2D", "textureLod(tex, c.xy, 0.0)",
                           {{0.5f, 0.5f, 0, 0}})[0],
                toTexel(faces[3]));
    // The direction (0, -1, 0) has negative Y as its major axis, which selects the fourth face in
    // Vulkan's order +X, -X, +Y, -Y, +Z, -Z.
    expectTexel(sampleView(cube->id, {0, 1, -1, 0}, samplerOf(4), "samplerCube", "textureLod(tex, c.xyz, 0.0)",
                           {{0, -1, 0, 0}})[0],
                toTexel(faces[3]));

    TextureArrayHandle array;
    array.width = array.height = 2;
    array.layers = 16;
    array.name = "test:array";
    txtCreateImageArray(array);
    CpuImage* layer5 = imageOf(2, 2, Rgba8, solid(4, {1, 2, 3, 4}));
    UploadTextureLayer(uint32_t(array.id), 5, 0, 2, 2, layer5);
    imgFree(layer5);
    // The view covers layer 5 alone, so inside it that layer has index 0, which is why the lookup
    // passes 0.0 and not 5.0.
    const Texel texel = sampleView(array.id, {0, 1, 5, 0}, samplerOf(4), "sampler2DArray",
                                   "textureLod(tex, vec3(c.xy, 0.0), 0.0)", {{0.5f, 0.5f, 0, 0}})[0];
    expectTexel(texel, {1 / 255.0f, 2 / 255.0f, 3 / 255.0f, 4 / 255.0f});
    txtDestroy(cube);
}

TEST_F(TextureTest, SamplersAreMadeTogetherOnFirstUseAndFilterAsListed)
{
    // The first request is deliberately not for kind 0. Id 5 for kind 4 means that the kinds
    // before it were created in the same go.
    EXPECT_EQ(samplerForKind(4), 5);
    for (SamplerKind kind = 0; kind < kSamplerKindCount; kind++)
    {
        EXPECT_EQ(samplerForKind(kind), kind + 1);
        EXPECT_NE(samplerGetRecord(kind + 1).sampler, VK_NULL_HANDLE);
    }
    EXPECT_EQ(samplerGetRecord(14).sampler, VK_NULL_HANDLE); // nothing made by later calls

    // Two texels, black and white: where a sample between or beyond them lands shows filter and address mode.
    TextureHandle* pair = txtCreate("test:pair", Texture2D, 2, 1, R8);
    upload(pair, 0, {0, 255});
    // The texel centres lie at u = 0.25 and 0.75. At 0.3 the nearest centre is the black one, and
    // 0.5 is halfway, so linear filtering gives 0.5 and the minimum filter gives 0. Repeat turns
    // -0.25 into 0.75, the white centre. At 1.5 clamping stays on the white edge, whereas the
    // border sampler returns 0.
    const struct
    {
        SamplerKind kind;
        float u;
        float expected;
    } table[] = {
        {4, 0.3f, 0.0f},   // nearest
        {3, 0.5f, 0.5f},   // linear
        {4, 1.5f, 1.0f},   // clamp to edge
        {2, -0.25f, 1.0f}, // repeat wraps to the white texel
        {12, 0.5f, 0.0f},  // minimum of the footprint
        {8, 1.5f, 0.0f},   // transparent black border
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(testing::Message() << "kind " << row.kind << " u " << row.u);
        const Texel texel = sampleView(pair->id, {0, 1, -1, 1}, samplerOf(row.kind), "sampler2D",
                                       "textureLod(tex, c.xy, 0.0)", {{row.u, 0.5f, 0, 0}})[0];
        EXPECT_NEAR(texel[0], row.expected, 0.01f);
    }

    // Kind 9 compares: 1 where the reference is greater than or equal to the stored depth.
    TextureHandle* depth = txtCreate("test:depth", Texture2D, 1, 1, Depth32F);
    txtClearDepthNow(depth->id, 0.5f);
    // The third coordinate is the reference: 0.7 passes against the stored 0.5, 0.3 fails, and 0.5
    // passes as equal. That last case can be tested exactly because 0.5 has an exact float
    // representation. The shadow lookup yields one number, which vec4() copies to all channels, so
    // checking channel 0 is enough.
    const std::vector<Texel> compared =
        sampleView(depth->id, {0, 1, -1, 1}, samplerOf(9), "sampler2DShadow", "vec4(texture(tex, c.xyz))",
                   {{0.5f, 0.5f, 0.7f, 0}, {0.5f, 0.5f, 0.3f, 0}, {0.5f, 0.5f, 0.5f, 0}});
    ASSERT_EQ(compared.size(), 3u);
    EXPECT_EQ(compared[0][0], 1.0f);
    EXPECT_EQ(compared[1][0], 0.0f);
    EXPECT_EQ(compared[2][0], 1.0f);
    txtDestroy(pair);
    txtDestroy(depth);
}

// The counter moves by exactly one only if the fallback does not exist yet when the test begins;
// the second call must not create another.
TEST_F(TextureTest, FallbackWhiteIsMadeOnceAndIsWhite)
{
    const int32_t before = nextTextureId;
    TextureHandle* white = txtFallbackWhite();
    EXPECT_EQ(txtFallbackWhite(), white);
    EXPECT_EQ(nextTextureId, before + 1);
    EXPECT_EQ(white->name, "txtFallbackWhite");
    std::vector<uint8_t> pixels(2 * 2 * 4);
    ASSERT_TRUE(txtReadPixels(white, pixels.data()));
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 255));
}

// The names and the final pool size assume that the pool is empty when the test starts.
TEST_F(TextureTest, PoolReusesFreeTexturesOfTheExactSizeAndType)
{
    TextureHandle* a = cachedTextureAcquire(512, 512, Rgba16F);
    TextureHandle* b = cachedTextureAcquire(512, 512, Rgba16F);
    EXPECT_NE(a, b);
    EXPECT_EQ(a->name, "CachedTexture 0");
    EXPECT_EQ(b->name, "CachedTexture 1");
    EXPECT_EQ(a->mips, 1);

    cachedTextureReleaseAll();
    // Free entries are handed out in the order they were created, so a comes back before b.
    EXPECT_EQ(cachedTextureAcquire(512, 512, Rgba16F), a);
    EXPECT_EQ(cachedTextureAcquire(512, 512, Rgba16F), b);

    cachedTextureReleaseAll();
    // Both free textures have the right size but the wrong type, so a third one has to be made.
    TextureHandle* other = cachedTextureAcquire(512, 512, R16F);
    EXPECT_NE(other, a);
    EXPECT_NE(other, b);
    EXPECT_EQ(other->name, "CachedTexture 2");

    // A texture returned in the middle of a frame serves the next request of its size and type.
    EXPECT_EQ(cachedTextureAcquire(512, 512, Rgba16F), a);
    cachedTextureRelease(a);
    // Releasing a handle the pool never issued must change nothing: the next request still gets a,
    // and the pool does not grow.
    TextureHandle stranger;
    cachedTextureRelease(&stranger);
    EXPECT_EQ(cachedTextureAcquire(512, 512, Rgba16F), a);
    // The three entries are a, b and other; every later request was served by reuse.
    EXPECT_EQ(cachedTexturePool.size(), 3u);
}

// One-channel files become R8 without the sRGB and sampling-only flags, and three-channel files
// become Rgba8 with both set. A 4 x 2 image has three levels: 4 x 2, 2 x 1 and 1 x 1.
TEST_F(TextureTest, LoadedPngsBecomeMippedTexturesFlaggedByType)
{
    ScopedTempDir dir;
    dataSetBasePath((dir.path.string() + "/").c_str());
    const struct
    {
        const char* file;
        uint32_t channels;
        ImageType type;
        uint8_t flags;
        std::vector<uint8_t> top; // first texel of the top row as read back
    } table[] = {
        {"grey.png", 1, R8, 0, {10, 0, 0, 255}},
        {"colour.png", 3, Rgba8, 1, {10, 20, 30, 255}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.file);
        // Every byte is 99 except the first texel of the top row, which holds 10, 20, 30 as far as
        // the channels go. Reading any other texel by mistake would therefore show up.
        std::vector<uint8_t> pixels(4 * 2 * row.channels, 99);
        for (uint32_t c = 0; c < row.channels; c++)
            pixels[c] = uint8_t(10 * (c + 1));
        std::vector<uint8_t> png;
        ASSERT_TRUE(pngWriterEncode(pixels.data(), 4, 2, row.channels, png));
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before txtLoad opens it.
        std::ofstream(dir.path / row.file, std::ios::binary)
            .write(reinterpret_cast<const char*>(png.data()), std::streamsize(png.size()));

        TextureHandle* texture = txtLoad("test:loaded", row.file);
        ASSERT_NE(texture, nullptr);
        EXPECT_EQ(texture->type, row.type);
        EXPECT_EQ(texture->mips, 3);
        EXPECT_EQ(texture->srgb, row.flags);
        EXPECT_EQ(texture->sampledOnly, row.flags);
        std::vector<uint8_t> back(4 * 2 * 4);
        ASSERT_TRUE(txtReadPixels(texture, back.data()));
        // A row takes 4 texels x 4 bytes = 16 bytes, so the top row, being second in the
        // read-back, starts at byte 16. The grey file also comes back as four channels, with its
        // value in red only.
        EXPECT_EQ(std::vector<uint8_t>(back.begin() + 16, back.begin() + 20), row.top); // bottom row first
        txtDestroy(texture);
    }
    // A file that does not exist yields a null handle, not a fallback texture.
    EXPECT_EQ(txtLoad("test:missing", "missing.png"), nullptr);
}
