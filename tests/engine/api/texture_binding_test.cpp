/*
 * Checks how textures named in a compute shader get bound: which descriptors are filled in when
 * the caller leaves them out, which image layout is chosen, and when a storage image is refused.
 * Most tests follow one path: write GLSL into the temporary asset folder, build a program from it,
 * begin a compute context, bind, dispatch, issue the barriers, end the context and read the result
 * back. Binding has to follow BeginRenderCompute, which is given the program whose names are being
 * bound.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/grd_texture.h"
#include "engine/api/texture_transfer.h"
#include "gpu_test_helpers.h"
#include "render_test_support.h"
#include "shaders/shader_program.h"

namespace
{
// Four array elements read with constant indices, and two global lookup textures nobody binds by hand.
const char* const kArrayAndGlobals = "layout(local_size_x = 1) in;\n"
                                     "uniform sampler2D s_layers[4];\n"
                                     "uniform sampler2D s_BRDF;\n"
                                     "uniform sampler2DArray s_BlueNoise;\n"
                                     "buffer Result { vec4 values[]; };\n"
                                     "void main() {\n"
                                     "    values[0] = texelFetch(s_layers[0], ivec2(0), 0) + texelFetch(s_layers[1], "
                                     "ivec2(0), 0)\n"
                                     "              + texelFetch(s_layers[2], ivec2(0), 0) + texelFetch(s_layers[3], "
                                     "ivec2(0), 0);\n"
                                     "    values[1] = texelFetch(s_BRDF, ivec2(0), 0) + texelFetch(s_BlueNoise, "
                                     "ivec3(0), 0);\n"
                                     "}\n";
// Halves a texture in place: it is sampled and written as storage image in one dispatch.
const char* const kHalve = "layout(local_size_x = 4, local_size_y = 4) in;\n"
                           "uniform sampler2D s_source;\n"
                           "layout(rgba8) uniform image2D imTarget;\n"
                           "void main() {\n"
                           "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                           "    imageStore(imTarget, p, texelFetch(s_source, p, 0) * 0.5);\n"
                           "}\n";

// Adds to the temporary asset folder and log echo of RenderTest a helper for making small textures
// of one flat value.
class TextureBindingTest : public RenderTest
{
  protected:
    // Sets every byte of the source image to value, alpha included, so an Rgba8 texture reads
    // value / 255 in all four channels: 51 gives 0.2 and 102 gives 0.4. The source image is Rgba8
    // whatever type is passed, and it is freed as soon as the update call returns.
    TextureHandle* filled(const char* name, ImageType type, uint8_t value)
    {
        TextureHandle* handle = owned(txtCreate(name, Texture2D, 4, 4, type));
        CpuImage* image = imgAlloc(4, 4, Rgba8);
        memset(image->pixels, value, 4 * 4 * 4);
        TextureUpdate(handle, image, 0);
        imgFree(image);
        return handle;
    }
};
} // namespace

// The shader adds up four array elements although only two are supplied, so the sum shows what the
// other two read: 0.2 + 0.4 + 0 + 0 = 0.6.
TEST_F(TextureBindingTest, UnboundArrayElementsAndMissingGlobalTexturesReadZeroedStandIns)
{
    writeAsset("shaders/array.comp", kArrayAndGlobals);
    ShaderProgram* program = owned(shaderCreateComputeProgram("shaders/array.comp", {}), shaderDestroyProgram);
    ASSERT_EQ(program->errorFlags, 0u);
    TextureHandle* a = filled("test:a", Rgba8, 51);  // 0.2
    TextureHandle* b = filled("test:b", Rgba8, 102); // 0.4
    // Room for the two vec4 values the shader writes, 16 bytes each.
    GpuBufferHandle* result = owned(gpubufferCreateGPUOnly("test:result", 32));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        TextureBinding layers = textureBindingMip0(a, 4);
        // Entries follow the array elements: a is element 0 and b becomes element 1, while
        // elements 2 and 3 get no entry.
        layers.entries.push_back({b->id, 0});
        BindTextures(ctx, {{"s_layers", layers}});
        BindBuffers(ctx, {{"Result", {result, 32, 0}}});
        EXPECT_TRUE(isBound(ctx, "s_BRDF") && isBound(ctx, "s_BlueNoise"))
            << "the first binding call binds the global textures";
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    const std::vector<uint8_t> bytes = readBack(result, 32);
    float values[8];
    memcpy(values, bytes.data(), sizeof(values));
    for (int c = 0; c < 4; c++)
    {
        EXPECT_NEAR(values[c], 0.6f, 0.01f) << "channel " << c;
        EXPECT_EQ(values[4 + c], 0.0f) << "channel " << c;
    }
}

TEST_F(TextureBindingTest, AGlobalTextureWithASourceIsBoundFromIt)
{
    writeAsset("shaders/array.comp", kArrayAndGlobals);
    ShaderProgram* program = owned(shaderCreateComputeProgram("shaders/array.comp", {}), shaderDestroyProgram);
    // A static can be used by the lambda below without a capture. It is assigned on a separate
    // line because an initialiser would run only once per process, leaving an old pointer when the
    // test is repeated.
    static TextureHandle* brdf = nullptr;
    brdf = filled("test:brdf", Rgba8, 255);
    globalTextureSetSource("s_BRDF", [] { return brdf; });
    GpuBufferHandle* result = owned(gpubufferCreateGPUOnly("test:result", 32));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindTextures(ctx, {{"s_layers", textureBindingMip0(brdf, 4)}});
        BindBuffers(ctx, {{"Result", {result, 32, 0}}});
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    // The source is global state, so it is cleared before the checks; later tests would otherwise
    // still be handed this test's texture.
    globalTextureSetSource("s_BRDF", nullptr);
    EXPECT_EQ(txtGetRecord(brdf->id).layout, VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL);
    const std::vector<uint8_t> bytes = readBack(result, 32);
    float values[8];
    memcpy(values, bytes.data(), sizeof(values));
    // A byte of 255 reads as exactly 1.0 and the other addend is 0, so no tolerance is needed.
    EXPECT_EQ(values[4], 1.0f) << "s_BRDF plus the zeroed blue-noise stand-in";
}

// An image has one layout at a time, and GENERAL is the one that permits both sampling and storage
// writes. Binding must settle on it even though the sampled use is listed first.
TEST_F(TextureBindingTest, ATextureSampledAndStoredInOneCallStaysInGeneral)
{
    writeAsset("shaders/halve.comp", kHalve);
    ShaderProgram* program = owned(shaderCreateComputeProgram("shaders/halve.comp", {}), shaderDestroyProgram);
    ASSERT_EQ(program->errorFlags, 0u);
    TextureHandle* texture = filled("test:halved", Rgba8, 200);
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindTextures(ctx, {{"s_source", textureBindingMip0(texture, 4)}, {"imTarget", textureBindingMip(texture, 0)}});
        EXPECT_EQ(txtGetRecord(texture->id).layout, VK_IMAGE_LAYOUT_GENERAL);
        EXPECT_EQ(ctx.writtenImages, (std::unordered_set<uint32_t>{uint32_t(texture->id)}));
        // The shader's group is 4 x 4, so a single group covers the whole texture.
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    std::vector<uint8_t> pixels(4 * 4 * 4);
    ASSERT_TRUE(txtReadPixels(texture, pixels.data()));
    // 200 / 255 halved and stored again gives 100, with one step allowed for rounding. All 64
    // bytes are checked, because the shader halves alpha too.
    for (uint8_t p : pixels)
        EXPECT_NEAR(p, 100, 1);
}

// The shader declares imTarget as rgba8 but is offered an Rgba16F texture.
TEST_F(TextureBindingTest, AStorageImageOfAnotherFormatIsRefusedWithTheShadersFormat)
{
    writeAsset("shaders/halve.comp", kHalve);
    ShaderProgram* program = owned(shaderCreateComputeProgram("shaders/halve.comp", {}), shaderDestroyProgram);
    TextureHandle* source = filled("test:source", Rgba8, 200);
    TextureHandle* wide = owned(txtCreate("test:wide", Texture2D, 4, 4, Rgba16F));
    RenderContext ctx;
    ASSERT_TRUE(BeginRenderCompute(ctx, program));
    // The capture spans both the binding and the dispatch, so the format message and the list of
    // missing names end up in one string.
    testing::internal::CaptureStdout();
    BindTextures(ctx, {{"s_source", textureBindingMip0(source, 4)}, {"imTarget", textureBindingMip(wide, 0)}});
    Dispatch(ctx, 1, 1, 1);
    const std::string log = testing::internal::GetCapturedStdout();
    EXPECT_NE(log.find("\"Binding imTarget (binding format rgba8) doesn't match format specified in the shader\""),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Missing:<imTarget>"), std::string::npos) << log;
    // A refused image must not be recorded as written, since no descriptor of this dispatch refers
    // to it.
    EXPECT_TRUE(ctx.writtenImages.empty());
    EndRender(ctx);
}
