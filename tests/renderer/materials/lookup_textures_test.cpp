/*
 * Two compute-shader tests read the renderer's lookup textures through the sampler names their
 * shaders declare, without binding a texture themselves. The first compares noise, LTC, BRDF and
 * blue-noise texels with values obtained on the CPU: a second copy of the noise generator, the LTC
 * table from its header, the raw BRDF file and decoded PNG layers. The second points the asset
 * path at a temporary folder with damaged files, creates the textures from it, and checks the log
 * and the black texels. Both take the same route: dispatch into a GPU-only buffer, barrier, read
 * back, copy into floats.
 */
#include "engine/api/draw_dispatch.h"
#include "engine/api/image_files.h"
#include "gpu_test_helpers.h"
#include "material_test_support.h"
#include "platform/png_writer.h"
#include "renderer/materials/lookup_textures.h"
#include "shaders/ltc_tables.h"

#include <cmath>
#include <cstring>

namespace
{
// Reads every lookup texture through the names the global binding supplies.
const char* const kFetchLookups = "layout(local_size_x = 16, local_size_y = 16) in;\n"
                                  "uniform sampler2D s_NoiseR;\n"
                                  "uniform sampler2D s_NoiseRGBA;\n"
                                  "uniform sampler2D s_LTC1;\n"
                                  "uniform sampler2D s_LTC2;\n"
                                  "uniform sampler2D s_BRDF;\n"
                                  "uniform sampler2DArray s_BlueNoise;\n"
                                  "buffer NoiseWords { uint noise_r[65536]; uint noise_rgba[65536]; };\n"
                                  "buffer Samples { vec4 ltc1[4]; vec4 ltc2; vec4 brdf[2]; vec4 blue[2]; };\n"
                                  "void main() {\n"
                                  "    ivec2 p = ivec2(gl_GlobalInvocationID.xy);\n"
                                  "    uint i = uint(p.y * 256 + p.x);\n"
                                  "    noise_r[i] = uint(round(texelFetch(s_NoiseR, p, 0).r * 255.0));\n"
                                  "    noise_rgba[i] = packUnorm4x8(texelFetch(s_NoiseRGBA, p, 0));\n"
                                  "    if (i < 4u) ltc1[i] = texelFetch(s_LTC1, ivec2(i, 0), 0);\n"
                                  "    if (i == 0u) {\n"
                                  "        ltc2 = texelFetch(s_LTC2, ivec2(0), 0);\n"
                                  "        brdf[0] = texelFetch(s_BRDF, ivec2(255, 0), 0);\n"
                                  "        brdf[1] = texelFetch(s_BRDF, ivec2(0, 0), 0);\n"
                                  "        blue[0] = texelFetch(s_BlueNoise, ivec3(5, 7, 0), 0);\n"
                                  "        blue[1] = texelFetch(s_BlueNoise, ivec3(5, 7, 15), 0);\n"
                                  "    }\n"
                                  "}\n";

// The noise generator written out independently: three-word xorshift.
struct Xorshift
{
    // The whole state of the sequence. A fresh object starts from the seeds again, which the test
    // uses to get the first value on its own.
    uint32_t x = 1249219u, y = 880833023u, z = 363685288u;
    uint32_t next()
    {
        // The shifts work modulo 2^32, so the unsigned 32-bit type is part of the algorithm. The
        // words then move down one place and the new word lands in z.
        uint32_t t = x ^ (x << 16);
        t ^= t >> 5;
        t ^= t << 1;
        x = y;
        y = z;
        z = t ^ x ^ y;
        return z;
    }
};

// 64-bit FNV-1a: XOR the byte in first, then multiply, wrapping modulo 2^64. Empty input returns
// the starting constant.
uint64_t fnv1a(const std::vector<uint8_t>& bytes)
{
    uint64_t hash = 14695981039346656037ull;
    for (uint8_t b : bytes)
        hash = (hash ^ b) * 1099511628211ull;
    return hash;
}

// Decodes a half float for non-negative finite input only: the sign bit is masked away and
// exponent 31 gets no case of its own. Exponent 0 means a subnormal, worth mantissa * 2^-24.
float floatFromHalf(uint16_t h)
{
    const int exponent = (h >> 10) & 0x1f, mantissa = h & 0x3ff;
    if (exponent == 0)
        return ldexpf(float(mantissa), -24);
    // 1024 restores the implicit leading bit, and 25 is the exponent bias 15 plus the 10 mantissa
    // bits. For 0x3c00 the exponent is 15 and the mantissa 0, giving 1024 * 2^-10 = 1.
    return ldexpf(float(mantissa + 1024), exponent - 25);
}

// Mirrors the shader's Samples block member for member: nine vec4 of 16 bytes, 144 in all. Vec4
// arrays have no padding between elements, so the bytes can be copied straight in; a change to
// either side needs the same change in the other.
struct Samples
{
    float ltc1[4][4];
    float ltc2[4];
    float brdf[2][4];
    float blue[2][4];
};
} // namespace

TEST_F(MaterialTest, LookupTexturesHoldTheirDataUnderTheGlobalNames)
{
    std::shared_ptr<Shader> stage = shaderBuildGenericFromString("test:lookups", kFetchLookups, ShaderStageCompute, {});
    ShaderProgram* program = owned(shaderProgramFromCompute(stage), shaderDestroyProgram);
    ASSERT_EQ(program->errorFlags, 0u);
    // Two arrays of 65536 words, one word per texel of a 256 x 256 texture: first noise_r, then
    // noise_rgba.
    GpuBufferHandle* words = owned(gpubufferCreateGPUOnly("test:noise", 2 * 65536 * 4));
    GpuBufferHandle* samples = owned(gpubufferCreateGPUOnly("test:samples", sizeof(Samples)));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, {{"NoiseWords", {words, 2 * 65536 * 4, 0}}, {"Samples", {samples, sizeof(Samples), 0}}});
        // 16 x 16 groups of 16 x 16 invocations give 256 x 256, one for each noise texel.
        Dispatch(ctx, 16, 16, 1);
        // The read-backs below need the shader's writes finished and visible, so the barrier goes
        // in before the context ends.
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }

    // Noise: the expected bytes from the generator, four steps per pixel, green trailing red by (17, 37).
    Xorshift random;
    std::vector<uint8_t> red(65536), rgba(65536 * 4);
    for (int p = 0; p < 65536; p++)
    {
        // The order of these calls is part of the expected data, since each one advances the
        // generator: noise red, then R, B and A. Channel 1 draws no number; the loop below fills
        // it.
        red[p] = uint8_t(random.next());
        rgba[p * 4] = uint8_t(random.next());
        rgba[p * 4 + 2] = uint8_t(random.next());
        rgba[p * 4 + 3] = uint8_t(random.next());
    }
    // Green at a pixel repeats the red found 17 rows and 37 columns earlier, wrapping at the
    // edges. Pixel (0, 0) takes its green from (239, 219), because 239 + 17 and 219 + 37 both
    // reach 256.
    for (int r = 0; r < 256; r++)
        for (int c = 0; c < 256; c++)
            rgba[(((r + 17) % 256) * 256 + (c + 37) % 256) * 4 + 1] = rgba[(r * 256 + c) * 4];
    const std::vector<uint8_t> gpu = readBack(words, 2 * 65536 * 4);
    // The second array starts 65536 * 4 bytes in. packUnorm4x8 puts red in the lowest byte, so on
    // a little-endian host the bytes already run R, G, B, A.
    std::vector<uint8_t> gpuRed(65536), gpuRgba(gpu.begin() + 65536 * 4, gpu.end());
    // noise_r spends a whole word on each value, so only the lowest byte of every four counts.
    for (int p = 0; p < 65536; p++)
        gpuRed[p] = gpu[p * 4];
    // With these seeds the low byte of the first step is 0x90, or 144.
    EXPECT_EQ(gpuRed[0], uint8_t(Xorshift().next())) << "the first byte is the first step from the seeds";
    auto rgbaAt = [&gpuRgba](int row, int column, int channel) { return gpuRgba[(row * 256 + column) * 4 + channel]; };
    EXPECT_EQ(rgbaAt(17, 37, 1), rgbaAt(0, 0, 0));
    EXPECT_EQ(rgbaAt(0, 0, 1), rgbaAt(239, 219, 0));
    // The hashes make a mismatch show as two short numbers; the full comparisons after them settle
    // equality.
    EXPECT_EQ(fnv1a(gpuRed), fnv1a(red));
    EXPECT_EQ(fnv1a(gpuRgba), fnv1a(rgba));
    EXPECT_EQ(gpuRed, red);
    EXPECT_EQ(gpuRgba, rgba);

    Samples s;
    const std::vector<uint8_t> bytes = readBack(samples, sizeof(Samples));
    memcpy(&s, bytes.data(), sizeof(s));
    const float ltc1[4][4] = {{1, 0, 0, 0.00002f}, {1, 0, 0, 0.000504f}, {1, 0, 0, 0.002016f}, {1, 0, 0, 0.004535f}};
    for (int t = 0; t < 4; t++)
        for (int c = 0; c < 4; c++)
        {
            // The published table carries more digits than the texels quoted for it.
            EXPECT_NEAR(s.ltc1[t][c], ltc1[t][c], 1e-6f) << "texel " << t << " channel " << c;
            // The table holds four floats per texel, row by row, so texel t starts at t * 4. Exact
            // equality demands that the texture keeps every bit of the floats.
            EXPECT_EQ(s.ltc1[t][c], ltcTable1[t * 4 + c]) << "texel " << t << " channel " << c;
        }
    EXPECT_EQ(std::vector<float>(s.ltc2, s.ltc2 + 4), std::vector<float>({1, 0, 0, 0}));

    // The BRDF texels are the file's half floats; head-on and smooth, split-sum GGX reflects everything.
    const std::string raw = readTextFile(std::string(QV_ASSETS_DIR) + "internal/brdf_256_256_halffloat.raw");
    // 256 * 256 texels of two 16-bit halves make 262144 bytes. Stopping here keeps the copies
    // below inside the string.
    ASSERT_EQ(raw.size(), 262144u);
    for (int i = 0; i < 2; i++)
    {
        // Same order as in the shader: sample 0 is x = 255, sample 1 is x = 0. Both lie in row 0,
        // so the byte offset is just x * 4, 1020 for the first.
        const int x = i == 0 ? 255 : 0;
        uint16_t half[2];
        memcpy(half, raw.data() + x * 4, 4);
        EXPECT_EQ(s.brdf[i][0], floatFromHalf(half[0])) << "x " << x;
        EXPECT_EQ(s.brdf[i][1], floatFromHalf(half[1])) << "x " << x;
    }
    // The exact comparison only shows that the texture agrees with the file; these two bounds test
    // the values in the file itself.
    EXPECT_NEAR(s.brdf[0][0], 1.0f, 0.02f);
    EXPECT_NEAR(s.brdf[0][1], 0.0f, 0.02f);

    for (int i = 0; i < 2; i++)
    {
        const int layer = i == 0 ? 0 : 15;
        CpuImage* image = GFXAPI::imgLoad("internal/textures/bluenoise/128/LDR_RGBA_" + std::to_string(layer) + ".png");
        ASSERT_NE(image, nullptr);
        // Texel (5, 7) of a 128-wide RGBA image starts at byte (7 * 128 + 5) * 4 = 3604. The
        // sampler returns byte / 255, so scaling and rounding recovers the byte.
        for (int c = 0; c < 4; c++)
            EXPECT_EQ(uint8_t(std::lround(s.blue[i][c] * 255.0f)), image->pixels[(7 * 128 + 5) * 4 + c])
                << "layer " << layer << " channel " << c;
        imgFree(image);
    }
}

namespace
{
// BRDF texels 0 and 1 lie inside the short file and texel 2 beyond it. Layer 3 has an image of the
// wrong size, while layers 2 and 4 on either side have none.
const char* const kFetchFallbacks = "layout(local_size_x = 1) in;\n"
                                    "uniform sampler2D s_BRDF;\n"
                                    "uniform sampler2DArray s_BlueNoise;\n"
                                    "buffer Samples { vec4 brdf[3]; vec4 blue[3]; };\n"
                                    "void main() {\n"
                                    "    for (int i = 0; i < 3; i++) brdf[i] = texelFetch(s_BRDF, ivec2(i, 0), 0);\n"
                                    "    blue[0] = texelFetch(s_BlueNoise, ivec3(0, 0, 2), 0);\n"
                                    "    blue[1] = texelFetch(s_BlueNoise, ivec3(0, 0, 3), 0);\n"
                                    "    blue[2] = texelFetch(s_BlueNoise, ivec3(0, 0, 4), 0);\n"
                                    "}\n";

// Lookup data of its own in a temporary asset folder.
class LookupFallbackTest : public GpuTest
{
  protected:
    void SetUp() override
    {
        GpuTest::SetUp();
        // The test looks for the messages in captured stdout, so the log has to be echoed there.
        logSetConsoleEcho(true);
        std::filesystem::create_directories(dir.path / "assets");
        dataSetBasePath("assets/");
    }
    ScopedTempDir dir;
};
} // namespace

TEST_F(LookupFallbackTest, ShortOrMisshapenLookupFilesLeaveTheRestBlack)
{
    // Two BRDF texels of 1.0 (half 0x3c00), and one blue-noise layer of the wrong size among missing ones.
    const uint16_t halves[4] = {0x3c00, 0x3c00, 0x3c00, 0x3c00};
    writeTextFile(dir.path / "assets/internal/brdf_256_256_halffloat.raw",
                  std::string(reinterpret_cast<const char*>(halves), sizeof(halves)));
    const uint8_t white[2 * 2 * 4] = {255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
    std::vector<uint8_t> png;
    // The PNG itself is well formed, so its size of 2 x 2 is what gets it refused.
    ASSERT_TRUE(pngWriterEncode(white, 2, 2, 4, png));
    writeTextFile(dir.path / "assets/internal/textures/bluenoise/128/LDR_RGBA_3.png",
                  std::string(png.begin(), png.end()));
    testing::internal::CaptureStdout();
    // Runs after both files are written and inside the capture, since the textures are filled and
    // the complaints logged during this call.
    lookupTexturesCreate();
    const std::string log = testing::internal::GetCapturedStdout();
    // Four halves of two bytes each make the 8 bytes named in the message.
    EXPECT_NE(log.find("internal/brdf_256_256_halffloat.raw holds 8 of 262144 bytes"), std::string::npos) << log;
    EXPECT_NE(log.find("LDR_RGBA_3.png is not a 128 x 128 RGBA image; its layer stays black"), std::string::npos)
        << log;

    ShaderProgram* program = owned(shaderProgramFromCompute(shaderBuildGenericFromString(
                                       "test:fallbacks", kFetchFallbacks, ShaderStageCompute, {})),
                                   shaderDestroyProgram);
    ASSERT_EQ(program->errorFlags, 0u);
    GpuBufferHandle* samples = owned(gpubufferCreateGPUOnly("test:samples", 6 * 16));
    {
        RenderContext ctx;
        ASSERT_TRUE(BeginRenderCompute(ctx, program));
        BindBuffers(ctx, {{"Samples", {samples, 6 * 16, 0}}});
        Dispatch(ctx, 1, 1, 1);
        BarrierBoundResources(ctx);
        EndRender(ctx);
    }
    float values[6][4];
    const std::vector<uint8_t> bytes = readBack(samples, sizeof(values));
    memcpy(values, bytes.data(), sizeof(values));
    // Only two channels are compared, because a BRDF texel in the file has just two halves.
    EXPECT_EQ(std::vector<float>(values[0], values[0] + 2), std::vector<float>({1, 1}));
    EXPECT_EQ(std::vector<float>(values[1], values[1] + 2), std::vector<float>({1, 1}));
    EXPECT_EQ(std::vector<float>(values[2], values[2] + 2), std::vector<float>({0, 0})) << "past the file's end";
    // Rows 3 to 5 hold layers 2 to 4. The white pixels of the small image must not show up in
    // layer 3, and alpha is expected to be 0 as well.
    for (int layer = 0; layer < 3; layer++)
        EXPECT_EQ(std::vector<float>(values[3 + layer], values[3 + layer] + 4), std::vector<float>({0, 0, 0, 0}))
            << "layer " << 2 + layer;
}
