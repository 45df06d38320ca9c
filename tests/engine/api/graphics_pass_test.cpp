/*
 * Runs small graphics passes on a 4 x 4 colour target and checks what they leave behind. Each test
 * writes GLSL sources as assets, links them into a program, opens a pass with BeginRenderGfx,
 * draws, and closes it with EndRender before reading the target back. Besides the pixels, the
 * tests check text captured from stdout, the context's layouts and flags, and the pipeline record
 * the pass was given. The fixture's program, target and framebuffer are made anew for each test.
 * The full-screen parameters are static, so set-up and tear-down have to reset them.
 */
#include "core/math.h"
#include "engine/api/draw_dispatch.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_framebuffer.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/texture_transfer.h"
#include "render_test_support.h"
#include "shaders/shader_program.h"

#include <cstring>

namespace
{
// Corners from the index: 0 (0, 0), 1 (1, 0), 2 (0, 1), 3 (1, 1); uv (0, 0) is the bottom left of the target.
const char* const kQuadVertex = "layout(location = 0) out vec2 uv;\n"
                                "uniform BasicDeferredParamsBuffer { vec4 params; };\n"
                                "layout(location = 1) out float scale;\n"
                                "void main() {\n"
                                "    uv = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                                "    scale = params.x;\n"
                                "    gl_Position = vec4(uv * 2.0 - 1.0, 0.0, 1.0);\n"
                                "}\n";
// Red and green from texel (uv * 4) of the first texture, blue from the second, alpha from the parameters.
const char* const kTwoTextures = "layout(location = 0) in vec2 uv;\n"
                                 "layout(location = 1) in float scale;\n"
                                 "layout(location = 0) out vec4 colour;\n"
                                 "uniform sampler2D s_texture0;\n"
                                 "uniform sampler2D s_texture1;\n"
                                 "void main() {\n"
                                 "    vec4 a = texelFetch(s_texture0, ivec2(uv * 4.0), 0);\n"
                                 "    vec4 b = texelFetch(s_texture1, ivec2(0), 0);\n"
                                 "    colour = vec4(a.rg, b.b, scale);\n"
                                 "}\n";
// The depth the pass tests against, sampled at the same time.
const char* const kSampleDepth = "layout(location = 0) in vec2 uv;\n"
                                 "layout(location = 0) out vec4 colour;\n"
                                 "uniform sampler2D s_texture0;\n"
                                 "void main() { colour = vec4(texelFetch(s_texture0, ivec2(0), 0).r, 0, 0, 1); }\n";

// No resources at all: corners from the index, a constant colour.
const char* const kPlainVertex = "void main() {\n"
                                 "    vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                                 "    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
                                 "    gl_PointSize = 1.0;\n"
                                 "}\n";
const char* const kRed = "layout(location = 0) out vec4 colour;\nvoid main() { colour = vec4(1, 0, 0, 1); }\n";

// The fragment shader's literal uv * 4.0 relies on this size. Pixel x has its centre at uv (x +
// 0.5) / 4, so pixel 2 gives 2.5, which truncates to texel 2. A change here needs the same change
// in kTwoTextures.
constexpr int32_t kSize = 4;

class GraphicsPassTest : public RenderTest
{
  protected:
    // The shader files must be written before the program is created from their paths. If the
    // assertion on errorFlags fails, the rest of the set-up is left out and gtest does not run the
    // test body, but TearDown still runs.
    void SetUp() override
    {
        RenderTest::SetUp();
        writeAsset("shaders/quad.vert", kQuadVertex);
        writeAsset("shaders/two.frag", kTwoTextures);
        writeAsset("shaders/depth.frag", kSampleDepth);
        program = owned(shaderCreateProgramVsFs("shaders/quad.vert", "shaders/two.frag", {}), shaderDestroyProgram);
        ASSERT_EQ(program->errorFlags, 0u);
        target = owned(txtCreate("test:target", Texture2D, kSize, kSize, Rgba8));
        framebuffer = owned(fbCreate("test:framebuffer"));
        fbAttach(framebuffer, 2, target); // colour 0
        // Attaching is followed by fbUpdate before any pass uses the framebuffer; the depth test
        // repeats this pair when it adds its own attachment.
        fbUpdate(framebuffer);
        // Written for every test because the array is static and one test changes it. The first
        // value becomes the alpha of kTwoTextures, so 1.0 reads back as 255.
        sourceParams[0] = 1.0f;
        sourceParams[1] = 0.0f;
        fullscreenSetParamsSource(bindSourceParams);
    }

    void TearDown() override
    {
        // The source is a setting outside the fixture, so it would otherwise still be in force
        // after this test has ended.
        fullscreenSetParamsSource(nullptr);
        RenderTest::TearDown();
    }

    // The block the full-screen draws of these tests get where the pass bound none.
    static inline float sourceParams[4] = {};
    // Static, so that it can be handed over as a plain function. It binds all 16 bytes under the
    // block name quad.vert declares, which lets a test draw full screen without binding parameters
    // itself.
    static void bindSourceParams(RenderContext& context)
    {
        BindBuffers(context, {{"BasicDeferredParamsBuffer", bufferRangeFromValue(sourceParams, sizeof(sourceParams))}});
    }

    // Makes a square texture by calling texel once per channel, with row 0 first. The callback is
    // a plain function pointer, so a lambda passed here cannot capture anything. Channel 1 of
    // texel (2, 1) in a 4 x 4 image lands at byte (1 * 4 + 2) * 4 + 1 = 25.
    TextureHandle* texture(const char* name, int32_t size, uint8_t (*texel)(int32_t x, int32_t y, int32_t c))
    {
        TextureHandle* handle = owned(txtCreate(name, Texture2D, size, size, Rgba8));
        CpuImage* image = imgAlloc(size, size, Rgba8);
        for (int32_t y = 0; y < size; y++)
            for (int32_t x = 0; x < size; x++)
                for (int32_t c = 0; c < 4; c++)
                    image->pixels[(y * size + x) * 4 + c] = texel(x, y, c);
        TextureUpdate(handle, image, 0);
        imgFree(image);
        return handle;
    }

    // Reads the whole target as 4 * 4 * 4 = 64 bytes. The tests call it after EndRender, when the
    // pass is closed. A failed read is reported but does not stop the test.
    std::vector<uint8_t> pixels()
    {
        std::vector<uint8_t> out(kSize * kSize * 4);
        EXPECT_TRUE(txtReadPixels(target, out.data()));
        return out;
    }

    ShaderProgram* program = nullptr;
    TextureHandle* target = nullptr;
    GFXAPI::Framebuffer* framebuffer = nullptr;
};

// FNV-1 (multiply, then xor) of 64-bit values, low byte first.
void mix(uint64_t& h, uint64_t value)
{
    // Always eight rounds: the upper zero bytes of a 32-bit id leave the xor without effect but
    // still multiply, so leaving them out would give another hash.
    for (int i = 0; i < 8; i++)
        h = (h * 0x100000001b3ull) ^ ((value >> (8 * i)) & 0xff);
}
} // namespace

// Covers the orientation of texture and target, the mapping of the texture list to s_texture0 and
// s_texture1, and the rule that a draw uses up its bindings.
TEST_F(GraphicsPassTest, FullscreenDrawOfTwoTexturesLandsRightSideUpAndASecondDrawMustBindAgain)
{
    // Steps of 64 keep the largest value, 3 * 64 = 192, within a byte and make every texel
    // distinct. Blue is 255 here and 200 in the second texture, so reading blue from the wrong one
    // shows.
    TextureHandle* gradient = texture("test:gradient", kSize,
                                      [](int32_t x, int32_t y, int32_t c) {
                                          return uint8_t(c == 0 ? x * 64 : c == 1 ? y * 64 : 255);
                                      });
    TextureHandle* blue =
        texture("test:blue", 2, [](int32_t, int32_t, int32_t c) { return uint8_t(c == 2 ? 200 : 255); });
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, program, framebuffer, RenderState()));
        DrawFullscreen(ctx, {gradient, blue, nullptr});
        // The draw has cleared the record of bound names, which is why the next one in the same
        // pass finds all three resources missing.
        EXPECT_TRUE(ctx.boundNames.none());
        // Nothing bound for the second draw: reported and skipped, the first draw's pixels stay.
        testing::internal::CaptureStdout();
        DrawIndexed(ctx, PrimitiveTriangles, nullptr, 6, 1);
        const std::string log = testing::internal::GetCapturedStdout();
        EXPECT_NE(log.find("\"VS:shaders/quad.vert\""), std::string::npos) << log;
        EXPECT_NE(log.find("\"FS:shaders/two.frag\""), std::string::npos) << log;
        for (const char* name : {"s_texture0", "s_texture1", "BasicDeferredParamsBuffer"})
            EXPECT_NE(log.find(std::string("\"Missing:<") + name + ">\""), std::string::npos) << log;
        EndRender(ctx);
    }
    // Rows come back bottom first: the bottom row shows texel row 0 of the gradient.
    const std::vector<uint8_t> got = pixels();
    // Texels are fetched unfiltered, so the comparison can be exact. Pixel (3, 1) starts at byte
    // (1 * 4 + 3) * 4 = 28 and must hold 192, 64, 200, 255.
    for (int32_t y = 0; y < kSize; y++)
        for (int32_t x = 0; x < kSize; x++)
        {
            const uint8_t* p = &got[size_t(y * kSize + x) * 4];
            EXPECT_EQ(std::vector<int>(p, p + 4), (std::vector<int>{x * 64, y * 64, 200, 255}))
                << "pixel " << x << ", " << y;
        }
    EXPECT_EQ(TopRenderState().depthClamp, RenderState().depthClamp) << "the pass popped its state";
}

// The pass's own "BasicDeferredParamsBuffer" wins; without one the draw takes the source's, and without a source
// it is reported and skipped.
TEST_F(GraphicsPassTest, AFullscreenDrawTakesTheSourcesParametersWhereThePassBoundNone)
{
    // Red and green carry the block's first two values.
    writeAsset("shaders/offsets.vert", "uniform BasicDeferredParamsBuffer { vec4 params; };\n"
                                       "layout(location = 0) out vec2 offsets;\n"
                                       "void main() {\n"
                                       "    offsets = params.xy;\n"
                                       "    vec2 corner = vec2(gl_VertexIndex & 1, gl_VertexIndex >> 1);\n"
                                       "    gl_Position = vec4(corner * 2.0 - 1.0, 0.0, 1.0);\n"
                                       "}\n");
    writeAsset("shaders/offsets.frag", "layout(location = 0) in vec2 offsets;\n"
                                       "layout(location = 0) out vec4 colour;\n"
                                       "void main() { colour = vec4(offsets, 0.5, 1); }\n");
    // All four corners output the same offsets, so the colour is constant over the target and
    // checking its first pixel is enough.
    ShaderProgram* offsets =
        owned(shaderCreateProgramVsFs("shaders/offsets.vert", "shaders/offsets.frag", {}), shaderDestroyProgram);
    ASSERT_EQ(offsets->errorFlags, 0u);
    sourceParams[0] = 0.25f;
    sourceParams[1] = 0.5f;
    const float own[4] = {0.75f, 1.0f, 0.0f, 0.0f};
    // Expected bytes are the values times 255: 0.25 gives 63.75, so 64, and 0.75 gives 191.25, so
    // 191. 0.5 gives 127.5, which may round either way, hence the tolerance of 1 below.
    const struct
    {
        FullscreenParamsSource source;
        bool passBindsItsOwn;
        int red, green, blue;
    } cases[] = {
        {bindSourceParams, false, 64, 128, 128},
        {bindSourceParams, true, 191, 255, 128},
        {nullptr, true, 191, 255, 128},
        {nullptr, false, 0, 0, 0}, // skipped: the cleared target stays
    };
    for (const auto& c : cases)
    {
        fullscreenSetParamsSource(c.source);
        // Without a clear in every round, the skipped draw of the last case would leave the
        // colours of the case before it.
        txtClearColorNow(target, VkClearColorValue{{0, 0, 0, 0}});
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, offsets, framebuffer, RenderState()));
        if (c.passBindsItsOwn)
            BindBuffers(ctx, {{"BasicDeferredParamsBuffer", bufferRangeFromValue(own, sizeof(own))}});
        testing::internal::CaptureStdout();
        DrawFullscreen(ctx, {});
        const std::string log = testing::internal::GetCapturedStdout();
        EndRender(ctx);
        const std::vector<uint8_t> got = pixels();
        EXPECT_NEAR(got[0], c.red, 1);
        EXPECT_NEAR(got[1], c.green, 1);
        EXPECT_NEAR(got[2], c.blue, 1);
        // Every draw that happens writes 0.5 to blue, so an expected blue of 0 marks the skipped
        // case. The comparison works both ways: the message must appear there and must be absent
        // elsewhere.
        EXPECT_EQ(log.find("\"Missing:<BasicDeferredParamsBuffer>\"") != std::string::npos, c.blue == 0) << log;
    }
}

// Checks that passes with equal inputs share one pipeline record, that its hash is built in a
// fixed order, and that a single changed state field leads to a separate record.
TEST_F(GraphicsPassTest, OneProgramStateAndTargetShareAnEntryAndOneStateByteMakesANewOne)
{
    RenderState state;
    RenderContext first;
    testing::internal::CaptureStdout();
    ASSERT_TRUE(BeginRenderGfx(first, program, framebuffer, state));
    EXPECT_NE(testing::internal::GetCapturedStdout().find("Creating new GFX Pipeline for hash"), std::string::npos);
    EndRender(first);
    // Counted after the first pass, so the checks below compare differences and do not depend on
    // what the cache held before.
    const size_t entries = pipelineCache.size();

    RenderContext same;
    ASSERT_TRUE(BeginRenderGfx(same, program, framebuffer, state));
    EXPECT_EQ(same.pipeline, first.pipeline);
    EXPECT_EQ(pipelineCache.size(), entries);
    EndRender(same);

    // The key: stage ids (fragment, vertex), the state bytes sign-extended, the target's kind and type.
    uint64_t h = 0xcbf29ce484222325ull;
    mix(h, uint32_t(program->fragment->id));
    mix(h, uint32_t(program->vertex->id));
    // Must match, byte for byte, what is hashed for a default RenderState. A new field, a moved
    // one or a changed default there needs the same change here.
    const int8_t defaults[] = {1, 0, 0, 0, 5, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0,  0,  0,  0,  0, 0, 0, 0, 0, 0, 0, 0,
                               0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, 0, 1, 1, 0, 0, 0, 1, 0};
    // One round per state byte, unlike the eight of mix. The sign extension matters for the -1
    // entries: each becomes 0xffffffffffffffff and flips all 64 bits, where an unsigned byte would
    // flip only the low 8.
    for (int8_t b : defaults)
        h = (h * 0x100000001b3ull) ^ uint64_t(int64_t(b));
    mix(h, uint64_t(int64_t(Texture2D)));
    mix(h, uint64_t(int64_t(Rgba8)));
    EXPECT_EQ(first.pipeline->hash, h);
    EXPECT_EQ(first.pipeline->setLayouts.size(), 2u);

    state.depthClamp = 1;
    RenderContext changed;
    ASSERT_TRUE(BeginRenderGfx(changed, program, framebuffer, state));
    EXPECT_NE(changed.pipeline, first.pipeline);
    EXPECT_EQ(pipelineCache.size(), entries + 1);
    EndRender(changed);
}

// With depth writes off, the attachment is put in a read-only layout that also allows sampling, so
// one texture can serve the depth test and the shader in the same draw.
TEST_F(GraphicsPassTest, ADepthTargetThePassDoesNotWriteCanBeSampledAtTheSameTime)
{
    ShaderProgram* sampling =
        owned(shaderCreateProgramVsFs("shaders/quad.vert", "shaders/depth.frag", {}), shaderDestroyProgram);
    ASSERT_EQ(sampling->errorFlags, 0u);
    TextureHandle* depth = owned(txtCreate("test:depth", Texture2D, kSize, kSize, Depth32F));
    fbAttach(framebuffer, SlotDepth, depth);
    fbUpdate(framebuffer);
    // This one value serves twice: the quad at depth 0 is tested against it, and the shader
    // returns it as red, 0.5 * 255 = 127.5, read back as 128 within 1.
    txtClearDepthNow(depth->id, 0.5f);
    RenderState state;
    state.depthWrite = 0; // tests against the depth (0 <= 0.5 passes) without writing it
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, sampling, framebuffer, state));
        EXPECT_EQ(ctx.depthAttachment.imageLayout, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL);
        DrawFullscreen(ctx, {depth});
        // Binding the depth texture for sampling must leave it in the layout the pass began with,
        // since it is still attached.
        EXPECT_EQ(txtGetRecord(depth->id).layout, VK_IMAGE_LAYOUT_DEPTH_READ_ONLY_OPTIMAL);
        EndRender(ctx);
    }
    const std::vector<uint8_t> got = pixels();
    EXPECT_NEAR(got[0], 128, 1);
}

// A record starts without pipelines for the classes not yet drawn and gains one at the first draw
// of each class. The second pass checks by its pixels that an indirect draw finds its command.
TEST_F(GraphicsPassTest, PrimitiveClassesGetPipelinesAtTheirFirstDrawAndIndirectDrawsReadAtTheExtraOffset)
{
    writeAsset("shaders/plain.vert", kPlainVertex);
    writeAsset("shaders/red.frag", kRed);
    // This program declares no resources, so the draws below can follow one another without
    // binding anything in between.
    ShaderProgram* plain =
        owned(shaderCreateProgramVsFs("shaders/plain.vert", "shaders/red.frag", {}), shaderDestroyProgram);
    ASSERT_EQ(plain->errorFlags, 0u);
    // The shader takes corners from the index values, so these are two triangles, 0 1 2 and 2 1 3,
    // that together cover the target.
    const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
    GpuBufferHandle* indices = owned(gpubufferCreateIndex("test:indices", sizeof(quad)));
    gpubufferWrite(indices, 0, sizeof(quad), quad);

    // One indexed indirect command 20 bytes into the range: 6 indices, 1 instance.
    BufferRange arguments = gpubufferAllocIndirect(64);
    ASSERT_NE(arguments.buffer, nullptr);
    const VkDrawIndexedIndirectCommand command = {6, 1, 0, 0, 0};
    // The write adds the range's own offset by hand, while the draw is given only the 20 and the
    // range. The command is five 32-bit values, so it ends at byte 40 of the 64 allocated.
    memcpy(static_cast<uint8_t*>(gpubufferLookup(arguments.buffer->id).mapped) + arguments.offset + 20, &command,
           sizeof(command));
    RenderState state;
    // With culling off, the coverage does not depend on which winding counts as the front.
    state.cullMode = CullMode::None;
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, plain, framebuffer, state));
        // Kept as a reference, so each check below sees the pipelines that the draws have added
        // since.
        const PipelineRecord& record = *ctx.pipeline;
        DrawIndexed(ctx, PrimitiveWireframe, indices, 6, 1);
        DrawIndexed(ctx, PrimitiveTriangleStrip, indices, 4, 1);
        EXPECT_NE(record.graphicsPipelines[PrimitiveClassTriangles], VK_NULL_HANDLE);
        EXPECT_EQ(record.graphicsPipelines[PrimitiveClassPoints], VK_NULL_HANDLE) << "modes 0 to 2 share one";
        DrawIndexed(ctx, PrimitivePoints, indices, 6, 1);
        EXPECT_NE(record.graphicsPipelines[PrimitiveClassPoints], VK_NULL_HANDLE);
        EXPECT_EQ(record.graphicsPipelines[PrimitiveClassLines], VK_NULL_HANDLE);
        BarrierBuffers(ctx, {}); // ends the rendering instance; the next draw opens a new one
        EXPECT_FALSE(ctx.renderingBegun);
        DrawIndexed(ctx, PrimitiveLines, indices, 6, 1);
        EXPECT_TRUE(ctx.renderingBegun);
        EndRender(ctx);
    }
    // Wipes what the first pass drew, so any red found below comes from the indirect draw alone.
    txtClearColorNow(target, {});
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderGfx(ctx, plain, framebuffer, state));
        DrawIndexedIndirect(ctx, PrimitiveTriangles, indices, arguments, 20);
        EndRender(ctx);
    }
    const std::vector<uint8_t> got = pixels();
    // All 16 pixels must be red; one triangle alone, or a command read from the wrong place, would
    // not cover them.
    for (size_t i = 0; i < kSize * kSize; i++)
    {
        EXPECT_EQ(std::vector<int>(got.begin() + i * 4, got.begin() + i * 4 + 4), (std::vector<int>{255, 0, 0, 255}))
            << "pixel " << i;
    }
}
