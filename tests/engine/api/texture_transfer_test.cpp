/*
 * Checks uploads, read-backs, copies and clears of textures on a real device, comparing exact
 * bytes, the image layout left behind and the log text of refused calls. The tests fill a texture
 * with upload() and check it with readBack(), or sample it through a shader where the read-back
 * does not reach: a smaller mip, a cube face, depth. Uploads take rows top first and read-backs
 * give them bottom first, so comparisons flip the row index. Commands recorded by hand stand
 * between BeginRenderTransfer and EndRender, and plain read-backs come after EndRender because
 * they are refused during a recording. Textures go through owned(), which frees them when the test
 * ends.
 */
#include "engine/api/grd_sampler.h"
#include "engine/api/texture_transfer.h"
#include "engine/api/texture_upload.h"
#include "gpu_test_device.h"
#include "log_capture.h"
#include "sample_probe.h"
#include "test_support.h"
#include "texture_test_helpers.h"

#include <cstring>
#include <optional>

namespace
{
// Sized for four bytes a texel whatever the texture's own format, since the read-back delivers
// 8-bit RGBA. The 0xEE fill makes bytes that were not written stand out, and it is also what a
// failed read returns, because EXPECT_TRUE does not stop the test.
std::vector<uint8_t> readBack(const TextureHandle* texture)
{
    std::vector<uint8_t> pixels(size_t(texture->width) * texture->height * 4, 0xEE);
    EXPECT_TRUE(txtReadPixels(texture, pixels.data()));
    return pixels;
}

// The raw bytes of 16-bit values in host order, to be used as half-float pixels: 0x3C00 gives 00
// 3C on a little-endian machine.
std::vector<uint8_t> halves(std::initializer_list<uint16_t> values)
{
    std::vector<uint8_t> bytes(values.size() * 2);
    memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

// The raw bytes of 32-bit floats in host order, four per value.
std::vector<uint8_t> floats(std::initializer_list<float> values)
{
    std::vector<uint8_t> bytes(values.size() * 4);
    memcpy(bytes.data(), values.begin(), bytes.size());
    return bytes;
}

constexpr uint16_t H1 = 0x3C00; // half-float 1.0
} // namespace

class TextureTransferTest : public GpuTest
{
};

// Rows that change format also fix the conversion: channels the format lacks read as 0 and a
// missing alpha as 255, so the R8 value 4 comes back as 4 0 0 255. In the float formats 1.0 comes
// back as 255.
TEST_F(TextureTransferTest, UploadThenReadBackGivesRowsBottomFirst)
{
    // 3 x 2 images whose top row is (A B C) and bottom row (D E F); the read-back starts with D E F.
    const struct
    {
        ImageType type;
        // Tightly packed in the texture's own format: six Rgb16F texels of three halves make 36
        // bytes.
        std::vector<uint8_t> pixels;
        // Four bytes a texel in each row, 24 in all, whatever the size of the source pixels.
        std::vector<uint8_t> expected;
    } table[] = {
        {Rgba8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24},
         {13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}},
        {Rgb8,
         {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18},
         {10, 11, 12, 255, 13, 14, 15, 255, 16, 17, 18, 255, 1, 2, 3, 255, 4, 5, 6, 255, 7, 8, 9, 255}},
        {R8, {1, 2, 3, 4, 5, 6}, {4, 0, 0, 255, 5, 0, 0, 255, 6, 0, 0, 255, 1, 0, 0, 255, 2, 0, 0, 255, 3, 0, 0, 255}},
        {Rgba16F,
         halves({H1, 0, 0, H1, 0, H1, 0, H1, 0, 0, H1, H1, 0, 0, 0, 0, H1, H1, H1, H1, H1, 0, H1, 0}),
         {0, 0, 0, 0, 255, 255, 255, 255, 255, 0, 255, 0, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {Rgb16F, // six-byte pixels, widened on upload with alpha 1
         halves({H1, 0, 0, 0, H1, 0, 0, 0, H1, H1, H1, 0, 0, H1, H1, H1, 0, H1}),
         {255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
        {Rgb32F,
         floats({1, 0, 0, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 1, 1, 1, 0, 1}),
         {255, 255, 0, 255, 0, 255, 255, 255, 255, 0, 255, 255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255, 255}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(GFXAPI::imgGetInternalImageTypeName(row.type));
        TextureHandle* texture = owned(txtCreate("test:round trip", Texture2D, 3, 2, row.type));
        upload(texture, 0, row.pixels);
        // Looked at before the read-back, so that it is the layout the upload itself leaves.
        EXPECT_EQ(txtGetRecord(texture->id).layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
        EXPECT_EQ(readBack(texture), row.expected);
    }
}

// Covers the two ways an upload can differ from a whole small image, then the refusals that guard
// them.
TEST_F(TextureTransferTest, LargeUploadsFlushAndPartialUploadsWriteTheirRows)
{
    // 256 x 256 x 4 bytes is at the threshold: a buffer of its own and a flush instead of the staging ring.
    TextureHandle* big = owned(txtCreate("test:big", Texture2D, 256, 256, Rgba8));
    // One image row is 256 * 4 = 1024 bytes, so i / 1024 is the row number. Without that term all
    // rows would be equal, since 1024 * 7 is a multiple of 256, and a swapped or flipped row would
    // go unnoticed.
    std::vector<uint8_t> pattern(256 * 256 * 4);
    for (size_t i = 0; i < pattern.size(); i++)
        pattern[i] = uint8_t(i * 7 + i / 1024);
    // The flush message in the log is the evidence that the large-upload path ran; the pixels
    // alone could not tell.
    const std::string log = capturedLog([&] { upload(big, 0, pattern); });
    EXPECT_NE(log.find("GPUFlushAndWaitIdle!"), std::string::npos);
    std::vector<uint8_t> pixels = readBack(big);
    // Image row y is found at read-back row 255 - y. ASSERT stops at the first wrong row instead
    // of reporting up to 256 of them.
    for (size_t y = 0; y < 256; y++)
        ASSERT_EQ(memcmp(&pixels[(255 - y) * 1024], &pattern[y * 1024], 1024), 0) << "row " << y;

    // Rows 10 to 19 of an image land in texel rows 10 to 19 and nowhere else.
    CpuImage* image = imgAlloc(4, 32, Rgba8);
    // The whole image is 9 and the whole texture 1, so a texel's value tells whether the partial
    // upload wrote it.
    memset(image->pixels, 9, 4 * 32 * 4);
    TextureHandle* rows = owned(txtCreate("test:rows", Texture2D, 4, 32, Rgba8));
    upload(rows, 0, std::vector<uint8_t>(4 * 32 * 4, 1));
    UploadTextureLayer(uint32_t(rows->id), 0, 10, 4, 10, image);
    imgFree(image);
    pixels = readBack(rows);
    // A row is 4 * 4 = 16 bytes, and its first byte stands for the row: image row 10 is looked up
    // at (31 - 10) * 16 = 336.
    for (int y = 0; y < 32; y++)
        EXPECT_EQ(pixels[size_t(31 - y) * 16], y >= 10 && y < 20 ? 9 : 1) << "row " << y;

    // Uploads that do not fit are refused: a taller image than the texture, and a layer it does not have.
    CpuImage* tall = imgAlloc(4, 64, Rgba8);
    // The second call breaks both rules, as the image is too tall for layer 1 as well. The log
    // names the layer, so the layer is checked before the rows.
    const std::string refused = capturedLog(
        [&]
        {
            TextureUpdate(rows, tall, 0);
            TextureUpdate(rows, tall, 1);
        });
    imgFree(tall);
    // Compared as a whole, so each refused call must log its one line and nothing more.
    EXPECT_EQ(refused,
              errorLine("UploadTextureLayer", "upload to texture " + std::to_string(rows->id) +
                                                  " \"test:rows\" refused: rows outside the image or the texture") +
                  errorLine("UploadTextureLayer", "upload to texture " + std::to_string(rows->id) +
                                                      " \"test:rows\" refused: layer out of range"));
}

// A refusal must return false, log the reason and leave the caller's buffer as it was.
TEST_F(TextureTransferTest, ReadBackRefusesWhatTheBlitCannotRead)
{
    TextureHandle* integer = owned(txtCreate("test:integer", Texture2D, 2, 2, R32UI));
    TextureHandle* depth = owned(txtCreate("test:depth", Texture2D, 2, 2, Depth32F));
    TextureHandle* cube = owned(txtCreate("test:cube", TextureCube, 2, 2, Rgba8));
    const struct
    {
        TextureHandle* texture;
        const char* reason;
    } table[] = {
        {integer, "integer format"},
        {depth, "depth or stencil format"},
        {cube, "not a 2D texture"},
    };
    for (const auto& row : table)
    {
        // 2 x 2 texels of four bytes; the fill shows below that a refused call wrote nothing.
        std::vector<uint8_t> pixels(16, 0xEE);
        // Starts as true, so the check passes only if the call really returned false.
        bool result = true;
        const std::string log = capturedLog([&] { result = txtReadPixels(row.texture, pixels.data()); });
        EXPECT_FALSE(result);
        EXPECT_EQ(log,
                  errorLine("txtReadPixels", "cannot read back texture \"" + row.texture->name + "\": " + row.reason));
        EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xEE));
    }
}

// Goes through the three answers to a request made around a recording: refused when it would have
// to wait, deferred until the frame is submitted, or served at once when nothing is recorded.
TEST_F(TextureTransferTest, NoReadBackAskedDuringARecordingWaitsForIt)
{
    // Without the refusals each call of the table waits for good: its submission is never made.
    const HangLimit limit(std::chrono::seconds(120), "a read-back asked during a recording");
    TextureHandle* texture = owned(txtCreate("test:framed", Texture2D, 2, 2, Rgba8));
    upload(texture, 0, std::vector<uint8_t>(16, 10));

    // The outermost recording. It stays open through the table and the deferred read-back, and
    // only its EndRender submits the frame.
    RenderContext frame;
    ASSERT_TRUE(BeginRenderTransfer(frame));
    std::vector<uint8_t> pixels(16, 0xEE);
    std::vector<uint8_t> mips;
    // 16 bytes hold the 2 x 2 Rgba8 level. The table's lambda refers to this buffer, so it is
    // destroyed only after the loop.
    HostBuffer staging = hostBufferCreate(16, VK_BUFFER_USAGE_TRANSFER_SRC_BIT);
    const struct
    {
        const char* label;
        const char* action;
        std::function<bool()> call;
    } table[] = {
        {"txtReadPixels", "read back texture", [&] { return txtReadPixels(texture, pixels.data()); }},
        {"txtReadMips", "read back texture", [&] { return txtReadMips(texture, 0, mips); }},
        {"UploadTextureMips", "upload to texture", [&] { return UploadTextureMips(texture, 0, staging, 16); }},
    };
    for (const auto& row : table)
    {
        // The calls are made inside a nested recording, to show that the refusal also holds when
        // the innermost context is a child of the frame.
        RenderContext child;
        ASSERT_TRUE(BeginRenderTransfer(child));
        ASSERT_EQ(child.parent, &frame);
        bool result = true;
        const std::string log = capturedLog([&] { result = row.call(); });
        EXPECT_FALSE(result) << row.label;
        EXPECT_EQ(log, errorLine(row.label, std::string("Cannot ") + row.action +
                                                " \"test:framed\" while a frame is recorded: it could not be "
                                                "submitted before the frame"));
        EndRender(child);
    }
    hostBufferDestroy(staging);
    EXPECT_EQ(pixels, std::vector<uint8_t>(16, 0xEE));

    // Asked during the frame, the read-back takes the texture as it stands there, and is handed over once the frame
    // was submitted: the frame's later clear is not in it.
    std::optional<std::vector<uint8_t>> asked;
    txtReadPixelsAfterFrame(texture,
                            [&](const ReadBack& read)
                            {
                                EXPECT_EQ(read.problem, "");
                                EXPECT_EQ(read.width, 2u);
                                EXPECT_EQ(read.height, 2u);
                                // Copied out, because the bytes are compared after the receiver
                                // has returned.
                                asked.emplace(read.pixels, read.pixels + 16);
                            });
    // 0.8 * 255 = 204, the value expected once the clear has run; the deferred read-back must
    // still see the uploaded 10.
    txtClearColor(frame, texture->id, 0, VkClearColorValue{{0.8f, 0.8f, 0.8f, 0.8f}});
    // The frame is still open here, so this call must not hand anything over; the same call after
    // EndRender does.
    txtFinishFrameReadBacks();
    EXPECT_FALSE(asked) << "handed over before the frame was submitted";
    EndRender(frame);
    txtFinishFrameReadBacks();
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, std::vector<uint8_t>(16, 10));
    EXPECT_EQ(readBack(texture), std::vector<uint8_t>(16, 204)) << "the frame's clear ran after the copy";

    // Outside a recording it is read at once; what cannot be read is said to the receiver.
    asked.reset();
    // No txtFinishFrameReadBacks follows: the receiver must have run before this call returns.
    txtReadPixelsAfterFrame(texture, [&](const ReadBack& read) { asked.emplace(read.pixels, read.pixels + 16); });
    ASSERT_TRUE(asked);
    EXPECT_EQ(*asked, std::vector<uint8_t>(16, 204));
    TextureHandle* integer = owned(txtCreate("test:integer", Texture2D, 2, 2, R32UI));
    std::string problem;
    // The receiver is called on failure too, with null pixels and the reason in problem, so a
    // receiver has to look at problem before it touches the pixels.
    txtReadPixelsAfterFrame(integer,
                            [&](const ReadBack& read)
                            {
                                EXPECT_EQ(read.pixels, nullptr);
                                problem = read.problem;
                            });
    EXPECT_EQ(problem, "texture \"test:integer\" cannot be read back: integer format");
}

// The sizes 4 x 4 and 2 x 3 overlap in 2 x 3 texels. Copying both ways covers a source larger than
// its destination and the reverse.
TEST_F(TextureTransferTest, CopiesTakeTheOverlapOfBothExtents)
{
    TextureHandle* large = owned(txtCreate("test:large", Texture2D, 4, 4, Rgba8));
    TextureHandle* small = owned(txtCreate("test:small", Texture2D, 2, 3, Rgba8));
    // The 64 bytes are 0 to 63, each different, so a copied texel shows where it came from; the
    // 200s in the small texture cannot be mistaken for them.
    std::vector<uint8_t> numbered(4 * 4 * 4);
    for (size_t i = 0; i < numbered.size(); i++)
        numbered[i] = uint8_t(i);
    upload(large, 0, numbered);
    upload(small, 0, solid(6, {200, 200, 200, 200}));

    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderTransfer(ctx));
        // The source comes first, then the destination.
        txtCopy(ctx, large->id, small->id);
        EndRender(ctx);
    }
    std::vector<uint8_t> pixels = readBack(small);
    // Rows are 8 bytes in the small texture and 16 in the large one. For y = 1, bytes 8 to 15 of
    // the read-back must equal bytes 16 to 23 of the upload.
    for (int y = 0; y < 3; y++)
        EXPECT_EQ(memcmp(&pixels[size_t(2 - y) * 8], &numbered[size_t(y) * 16], 8), 0) << "row " << y;

    // The last check compares first channels, which are multiples of 4 in the numbered texture, so
    // 7 can only come from this copy.
    upload(small, 0, solid(6, {7, 7, 7, 7}));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderTransfer(ctx));
        txtCopy(ctx, small->id, large->id);
        EndRender(ctx);
    }
    pixels = readBack(large);
    // Inside the overlap the copied 7 is expected, outside it the old value: texel (2, 1) keeps
    // numbered[24], which is 24.
    for (int y = 0; y < 4; y++)
        for (int x = 0; x < 4; x++)
            EXPECT_EQ(pixels[size_t(3 - y) * 16 + x * 4], x < 2 && y < 3 ? 7 : numbered[size_t(y) * 16 + x * 4])
                << x << "," << y;

    // A volume has no copy-source usage: refused instead of recorded.
    TextureHandle* volume = owned(txtCreateWithMips3D("test:volume", 2, 2, 2, Rgba8));
    RenderContext ctx;
    ASSERT_TRUE(BeginRenderTransfer(ctx));
    EXPECT_EQ(capturedLog([&] { txtCopy(ctx, volume->id, small->id); }),
              errorLine("txtCopy", "texture \"test:volume\" cannot be a copy source"));
    EndRender(ctx);
}

TEST_F(TextureTransferTest, ClearsFollowTheLayoutRuleAndTouchOnlyLayerZero)
{
    // A texture still in TRANSFER_DST_OPTIMAL is cleared in place.
    TextureHandle* mipped = owned(txtCreateWithMips("test:mipped", Texture2D, 8, 8, Rgba8));
    upload(mipped, 0, solid(64, {1, 2, 3, 4}));
    txtClearColorAllMipsNow(mipped, VkClearColorValue{{0.0f, 1.0f, 0.0f, 1.0f}});
    EXPECT_EQ(txtGetRecord(mipped->id).layout, VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL);
    EXPECT_EQ(readBack(mipped), solid(64, {0, 255, 0, 255}));
    // The read-back covers the 8 x 8 level only, so the smallest mip is sampled at its centre
    // instead.
    const Texel smallest = sampleView(mipped->id, {3, 1, -1, 0}, samplerGetRecord(samplerForKind(4)).sampler,
                                      "sampler2D", "textureLod(tex, c.xy, 0.0)", {{0.5f, 0.5f, 0, 0}})[0];
    EXPECT_EQ(smallest, (Texel{0, 1, 0, 1})); // mip 3 was cleared too

    // One in SHADER_READ_ONLY_OPTIMAL (the probe left it there) moves to GENERAL first.
    EXPECT_EQ(txtGetRecord(mipped->id).layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    txtClearColorNow(mipped, VkClearColorValue{{1.0f, 0.0f, 0.0f, 1.0f}});
    EXPECT_EQ(txtGetRecord(mipped->id).layout, VK_IMAGE_LAYOUT_GENERAL);
    EXPECT_EQ(readBack(mipped), solid(64, {255, 0, 0, 255}));

    // On a cube only face 0 is cleared.
    TextureHandle* cube = owned(txtCreate("test:cube", TextureCube, 2, 2, Rgba8));
    for (int32_t face = 0; face < 6; face++)
        upload(cube, face, solid(4, {9, 9, 9, 9}));
    txtClearColorNow(cube, VkClearColorValue{{1.0f, 1.0f, 1.0f, 1.0f}});
    const VkSampler nearest = samplerGetRecord(samplerForKind(4)).sampler;
    const float nine = 9.0f / 255.0f;
    // A cube cannot be read back, so faces are sampled one by one. Face 0 must be white, and face
    // 1 must still hold the uploaded 9.
    for (int32_t face = 0; face < 2; face++)
    {
        const Texel texel = sampleView(cube->id, {0, 1, face, 1}, nearest, "sampler2D", "textureLod(tex, c.xy, 0.0)",
                                       {{0.5f, 0.5f, 0, 0}})[0];
        // The tolerance is below one 8-bit step, 1 / 255 or about 0.0039, so a neighbouring value
        // would fail.
        EXPECT_NEAR(texel[0], face == 0 ? 1.0f : nine, 0.001f) << "face " << face;
    }

    // Depth and stencil clears of a combined format; stencil clears of a depth-only one are refused.
    TextureHandle* depthStencil = owned(txtCreate("test:depth stencil", Texture2D, 2, 2, Depth32FStencil8));
    txtClearDepthNow(depthStencil->id, 0.25f);
    {
        // Recorded after the depth clear and before depth is sampled, so the 0.25 found below also
        // shows that clearing stencil leaves depth alone.
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderTransfer(ctx));
        txtClearStencil(ctx, depthStencil->id);
        EndRender(ctx);
    }
    const Texel depth = sampleView(depthStencil->id, {0, 1, -1, 1}, nearest, "sampler2D", "textureLod(tex, c.xy, 0.0)",
                                   {{0.5f, 0.5f, 0, 0}})[0];
    // 0.25 is exact in a 32-bit float, so no tolerance is needed.
    EXPECT_EQ(depth[0], 0.25f);
    TextureHandle* depthOnly = owned(txtCreate("test:depth only", Texture2D, 2, 2, Depth32F));
    RenderContext ctx;
    ASSERT_TRUE(BeginRenderTransfer(ctx));
    EXPECT_EQ(capturedLog([&] { txtClearStencil(ctx, depthOnly->id); }),
              errorLine("txtClearStencil", "texture " + std::to_string(depthOnly->id) + " has no stencil"));
    EndRender(ctx);
}
