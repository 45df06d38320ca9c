/*
 * Tests the arithmetic behind the texture generators and processors without drawing: extent
 * limits, work group counts, ramp values, format choice and parameter labels. Most tests are
 * tables of inputs and expected results put through one function. The block tests take the layout
 * a shader declares, pack known values with the C++ packers and read them back by member name, so
 * that the offsets come from the shader and not from a C++ struct.
 */
#include "custom_program_texts.h"
#include "fx/texture/texgen_custom.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texture_blocks.h"
#include "fx/texture/texture_generator.h"
#include "fx/texture/texture_processor.h"
#include "packed_block_check.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

// Each side is first held between 1 and the largest dimension, then the height is cut to what the
// byte budget allows. A row of 16384 Rgba32F texels takes 2^18 bytes, so 2^31 bytes hold 8192
// rows. A row of 1000 Rgba8 texels takes 4000 bytes, so 40000 bytes hold 10. With 400 bytes not
// even one row fits, and the width falls to 100 at height 1.
TEST(TextureGeneratorFrame, ExtentsAreCutToTheDeviceLimits)
{
    const struct
    {
        int32_t width, height;
        ImageType type;
        uint32_t maxDimension;
        uint64_t maxBytes;
        TextureExtent expected;
    } cases[] = {
        {256, 256, Rgba8, 16384, 1u << 31, {256, 256}},
        {0, -5, Rgba8, 16384, 1u << 31, {1, 1}},
        {100000, 20, R8, 16384, 1u << 31, {16384, 20}},
        {16384, 16384, Rgba32F, 16384, uint64_t(1) << 31, {16384, 8192}},
        {1000, 1000, Rgba8, 16384, 4000 * 10, {1000, 10}},
        {1000, 1000, Rgba8, 16384, 400, {100, 1}},
    };
    for (const auto& c : cases)
    {
        const TextureExtent extent = textureExtentClamp(c.width, c.height, c.type, c.maxDimension, c.maxBytes);
        EXPECT_EQ(extent.width, c.expected.width) << c.width << " x " << c.height;
        EXPECT_EQ(extent.height, c.expected.height) << c.width << " x " << c.height;
    }
}

// A group covers 8 texels and the count is rounded up, so 100 texels need 13 groups, the last one
// partly outside. Zero and negative lengths give no group instead of wrapping round in the
// unsigned result.
TEST(TextureGeneratorFrame, GroupsCoverEveryTexel)
{
    const struct
    {
        int32_t length;
        uint32_t groups;
    } cases[] = {{1920, 240}, {1080, 135}, {100, 13}, {7, 1}, {0, 0}, {-3, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(textureGroups(c.length), c.groups) << c.length;
}

TEST(TextureGeneratorFrame, TimingLabelsJoinClassAndName)
{
    EXPECT_EQ(FormatClassLabel("{0}:{1}", "texgenfromdepthfx", "MyNode"), "texgenfromdepthfx:MyNode");
}

TEST(FourPointRamp, TexelsInEveryMode)
{
    // Four different values that rise, fall and rise again, so a band or segment that starts from
    // the wrong control value shows.
    const std::array<float, 4> v = {0.0f, 1.0f, -0.5f, 0.25f};
    const struct
    {
        float mode;
        int32_t texel;
        float expected;
    } cases[] = {
        // Discreete: four flat bands of 64.
        {0, 0, 0.0f},
        {0, 63, 0.0f},
        {0, 64, 1.0f},
        {0, 127, 1.0f},
        {0, 128, -0.5f},
        {0, 191, -0.5f},
        {0, 192, 0.25f},
        {0, 255, 0.25f},
        // Linear: segments of 85, the last texel exactly V3.
        {1, 0, 0.0f},
        {1, 84, 84.0f / 85.0f},
        {1, 85, 1.0f},
        {1, 127, 1.0f + (42.0f / 85.0f) * (-1.5f)},
        {1, 170, -0.5f},
        {1, 254, -0.5f + (84.0f / 85.0f) * 0.75f},
        {1, 255, 0.25f},
        // Bezier through the control values: the ends are V0 and V3.
        {2, 0, 0.0f},
        {2, 255, 0.25f},
        {2, 128,
         []
         {
             // The cubic's first term, w^3 * V0, is left out because V0 is 0. The curve parameter
             // is texel / 255, so it reaches 1 at the last texel.
             const float u = 128.0f / 255.0f, w = 1.0f - u;
             return 3.0f * u * w * w * 1.0f + 3.0f * u * u * w * -0.5f + u * u * u * 0.25f;
         }()},
        // Out of range: above 2 is Bezier, below 0 discrete; fractions truncate.
        {7.0f, 255, 0.25f},
        {7.0f, 64, rampValues(2.0f, v)[64]},
        {-3.0f, 64, 1.0f},
        {1.9f, 85, 1.0f},
        {0.9f, 84, 1.0f},
    };
    // The fractional modes are told apart by their texel. Mode 0.9 at texel 84 must give the
    // second flat band's 1.0, where linear would give 84/85. Mode 1.9 at texel 85 must give 1.0,
    // where the Bezier would be about 0.34.
    for (const auto& c : cases)
        EXPECT_NEAR(rampValues(c.mode, v)[size_t(c.texel)], c.expected, 1e-6f)
            << "mode " << c.mode << " texel " << c.texel;
}

namespace
{
// The generators' and the merge's blocks packed into the layouts their compute stages declare.
struct PackedTextureBlocks : BlockLayoutTest
{
    const BlockLayoutInfo* layout(const char* file, const char* block, const ShaderDefines& defines = {})
    {
        // The base call is qualified because this method hides it; the stage is fixed to compute,
        // so callers name only file, block and defines.
        return BlockLayoutTest::layout(file, ShaderStageCompute, block, defines);
    }
};

// Reads only the first word of a member: for a two-component size that is the width.
template <class T> T wordAt(const GpuBlock& block, const BlockLayoutInfo* layout, const char* member)
{
    return memberWords<T>(block, layout, member)[0];
}
} // namespace

TEST_F(PackedTextureBlocks, GeneratorBlocksFromKnownCvars)
{
    const BlockLayoutInfo* depth = layout("shaders/post/from_depth.comp", kFromDepthBlock);
    ASSERT_NE(depth, nullptr);
    const GpuBlock size = generatorParams(depth, kFromDepthBlock, 1920, 1080);
    EXPECT_EQ(wordAt<float>(size, depth, "size"), 1920.0f);
    EXPECT_FLOAT_EQ(wordAt<float>(size, depth, "size_inv"), 1.0f / 1920.0f);
    float inverseHeight = 0.0f;
    // The height's inverse is the second float of the member, 4 bytes after its offset, where
    // wordAt does not reach.
    std::memcpy(&inverseHeight, size.data() + depth->members.at("size_inv").offset + 4, 4);
    EXPECT_FLOAT_EQ(inverseHeight, 1.0f / 1080.0f);

    // Flags are truncated, not rounded: a bool at 0.9 is still 0.
    const BlockLayoutInfo* mask = layout("shaders/post/mask_from_depth.comp", kMaskFromDepthBlock);
    ASSERT_NE(mask, nullptr);
    const struct
    {
        MaskFromDepthFlags flags;
        int32_t repeat, worldspace, invert, background;
    } masks[] = {
        {{}, 0, 0, 0, 0},
        {{.repeat = 1, .worldspaceDepth = 1, .invert = 1, .includeBackground = 1}, 1, 1, 1, 1},
        {{.repeat = 0.9f, .invert = 1.5f}, 0, 0, 1, 0},
    };
    for (const auto& m : masks)
    {
        const GpuBlock block = maskFromDepthParams(mask, 64, 32, m.flags);
        EXPECT_EQ(wordAt<float>(block, mask, "size"), 64.0f);
        EXPECT_EQ(wordAt<int32_t>(block, mask, "depth_range_repeat"), m.repeat);
        EXPECT_EQ(wordAt<int32_t>(block, mask, "worldspace_depth"), m.worldspace);
        EXPECT_EQ(wordAt<int32_t>(block, mask, "invert"), m.invert);
        EXPECT_EQ(wordAt<int32_t>(block, mask, "include_background"), m.background);
    }

    // This block is declared by a program text and in a fragment stage, so the compute helper
    // above does not fit. Its members sit in a struct and are addressed with the "params." prefix.
    const BlockLayoutInfo* custom =
        stages.text("texgen_custom", texGenCustomReadingItsBlock(), ShaderStageFragment, TexGenCustomParamsBuffer);
    ASSERT_NE(custom, nullptr);
    const GpuBlock customSize = texGenCustomParams(custom, 256, 128);
    EXPECT_EQ(memberWords<float>(customSize, custom, "params.resolution", 2), (std::vector<float>{256, 128}));
    // Both sizes are powers of two, so their inverses are exact floats and can be compared for
    // equality.
    EXPECT_EQ(memberWords<float>(customSize, custom, "params.resolutionInv", 2),
              (std::vector<float>{1.0f / 256, 1.0f / 128}));
}

TEST_F(PackedTextureBlocks, ProcessorBlocks)
{
    const BlockLayoutInfo* custom = stages.text("texprocess_custom", texProcessCustomReadingItsBlock(),
                                                ShaderStageCompute, kTextureProcessBlock, {{"OUTPUT_FORMAT", "rgba8"}});
    ASSERT_NE(custom, nullptr);
    // The last argument is the flip of the source, which has to arrive in txt_params.flip_y. The
    // reserved word and the scale are not passed in: the packer must set them to 0 and 1.
    const GpuBlock process = texProcessCustomParams(custom, 100, 50, 1);
    EXPECT_EQ(wordAt<int32_t>(process, custom, "texture_process_params.width"), 100);
    EXPECT_EQ(wordAt<int32_t>(process, custom, "texture_process_params.height"), 50);
    EXPECT_FLOAT_EQ(wordAt<float>(process, custom, "texture_process_params.height_inv"), 0.02f);
    EXPECT_EQ(wordAt<int32_t>(process, custom, "texture_process_params.txt_params.flip_y"), 1);
    EXPECT_EQ(wordAt<int32_t>(process, custom, "texture_process_params.txt_params.reserved0"), 0);
    EXPECT_EQ(wordAt<float>(process, custom, "texture_process_params.txt_params.scale"), 1.0f);

    const BlockLayoutInfo* merge =
        layout("shaders/texture_processing/texproc_merge.comp", kTextureProcessBlock, {{"OUTPUT_FORMAT", "rgba16f"}});
    ASSERT_NE(merge, nullptr);
    // Each flip is set alone in one case, so exchanged sources would be noticed.
    const struct
    {
        int32_t flip1, flip2;
    } merges[] = {{0, 0}, {1, 0}, {0, 1}};
    for (const auto& m : merges)
    {
        const GpuBlock block = textureMergeParams(merge, 256, 128, m.flip1, m.flip2);
        EXPECT_EQ(wordAt<int32_t>(block, merge, "width"), 256);
        EXPECT_EQ(wordAt<int32_t>(block, merge, "height"), 128);
        EXPECT_FLOAT_EQ(wordAt<float>(block, merge, "height_inv"), 1.0f / 128.0f);
        EXPECT_EQ(wordAt<int32_t>(block, merge, "source1_params.flip_y"), m.flip1);
        EXPECT_EQ(wordAt<int32_t>(block, merge, "source2_params.flip_y"), m.flip2);
        EXPECT_EQ(wordAt<float>(block, merge, "source1_params.scale"), 1.0f);
        EXPECT_EQ(wordAt<float>(block, merge, "source2_params.scale"), 1.0f);
        EXPECT_EQ(wordAt<int32_t>(block, merge, "source1_params.reserved0"), 0);
    }
}

// The cvar is a float and is truncated, so 1.5 counts as 1 and 4.99 as 4. Values outside 0 to 4
// fall back to Rgba8.
TEST(CustomTextureGenerator, TypesMapToImageTypes)
{
    const struct
    {
        float type;
        ImageType expected;
    } cases[] = {{0, Rgba8}, {1, Rgba16F}, {1.5f, Rgba16F}, {2, R8},     {3, R16F},
                 {4, R32F},  {5, Rgba8},   {99, Rgba8},     {-1, Rgba8}, {4.99f, R32F}};
    for (const auto& c : cases)
        EXPECT_EQ(texgenCustomImageType(c.type), c.expected) << c.type;
}

// Type 0 inherits the source's format, and so do 0.9, which truncates to 0, and negative values.
// Types 1 to 5 override it whatever the source is. Above 5 the result is Rgba8 and no longer the
// source's format: 6 with an R8 source gives Rgba8.
TEST(TextureProcessors, TypesMapToImageTypes)
{
    const struct
    {
        float type;
        ImageType source, expected;
    } cases[] = {{0, R16F, R16F}, {0.9f, Rgba32F, Rgba32F}, {-2, R8, R8},     {1, R8, Rgba8}, {2, R8, Rgba16F},
                 {3, Rgba8, R8},  {4, Rgba8, R16F},         {5.5f, R8, R32F}, {6, R8, Rgba8}, {40, R8, Rgba8}};
    for (const auto& c : cases)
        EXPECT_EQ(processorImageType(c.type, c.source), c.expected) << c.type;
}

// A label is returned as the index of the cvar in names plus the text. The cvar is matched without
// regard to case, so "param2" finds Param2 at index 4. Spaces before the label are dropped and
// those inside it kept. A note with another verb, an unknown cvar or no label text yields nothing.
TEST(CustomTextureGenerator, RenameNotesLabelTheNamedCvars)
{
    const std::vector<std::string> names = {"Type", "Width", "Height", "Param1", "Param2", "Program"};
    using Labels = std::vector<std::pair<size_t, std::string>>;
    const struct
    {
        std::string note; // the text after "#note"
        Labels expected;
    } cases[] = {
        {" rename Param1 Wave speed", {{3, "Wave speed"}}},
        {" rename param2 Phase", {{4, "Phase"}}},
        {"   rename   Param1   Two  spaces inside", {{3, "Two  spaces inside"}}},
        {" rename Param3 X", {}},
        {" rename Param1", {}},
        {" rename", {}},
        {" label Param1 X", {}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(renameNoteLabels({c.note}, names), c.expected) << c.note;
    // Several notes apply in order; the last label of a cvar wins when applied in turn.
    EXPECT_EQ(renameNoteLabels({" rename Param1 A", " rename Param2 B"}, names), (Labels{{3, "A"}, {4, "B"}}));
}
