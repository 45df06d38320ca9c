#include "fx/texture/texgen_custom.h"
#include "fx/texture/texgen_ramp.h"
#include "fx/texture/texture_blocks.h"
#include "fx/texture/texture_generator.h"
#include "fx/texture/texture_processor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstring>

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
    for (const auto& c : cases)
        EXPECT_NEAR(rampValues(c.mode, v)[size_t(c.texel)], c.expected, 1e-6f)
            << "mode " << c.mode << " texel " << c.texel;
}

TEST(TextureBlocks, FieldsSitAtTheirByteOffsets)
{
    const struct
    {
        const char* field;
        size_t actual, expected;
    } cases[] = {
        {"from depth min", offsetof(FromDepthParams, depthMin), 16},
        {"from depth max", offsetof(FromDepthParams, depthMax), 20},
        {"mask repeat", offsetof(MaskFromDepthParams, repeat), 24},
        {"mask min", offsetof(MaskFromDepthParams, depthMin), 32},
        {"mask worldspace", offsetof(MaskFromDepthParams, worldspaceDepth), 40},
        {"mask background", offsetof(MaskFromDepthParams, includeBackground), 48},
        {"tags mask", offsetof(MaskFromTagsParams, tagMask), 16},
        {"normal worldspace", offsetof(FromNormalParams, worldspaceNormal), 16},
        {"custom param1", offsetof(TexGenCustomParams, param1), 16},
        {"process params", offsetof(TextureProcessParams, params), 16},
        {"process colour", offsetof(TextureProcessParams, color), 32},
        {"process source", offsetof(TextureProcessParams, source), 48},
        {"merge operation", offsetof(TextureMergeParams, operation), 16},
        {"merge output as source", offsetof(TextureMergeParams, outputAsSource2), 20},
        {"merge factor 2", offsetof(TextureMergeParams, factor2), 28},
        {"merge base 2", offsetof(TextureMergeParams, base2), 36},
        {"merge scale 1", offsetof(TextureMergeParams, imageScale1), 48},
        {"merge scale 2", offsetof(TextureMergeParams, imageScale2), 56},
        {"merge source 1", offsetof(TextureMergeParams, source1), 64},
        {"merge source 2", offsetof(TextureMergeParams, source2), 80},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.actual, c.expected) << c.field;
}

TEST(TextureBlocks, GeneratorBlocksFromKnownCvars)
{
    const GeneratorSize size = generatorSize(1920, 1080);
    EXPECT_EQ(size.size[0], 1920.0f);
    EXPECT_EQ(size.size[1], 1080.0f);
    EXPECT_FLOAT_EQ(size.invSize[0], 1.0f / 1920.0f);
    EXPECT_FLOAT_EQ(size.invSize[1], 1.0f / 1080.0f);

    // Flags are truncated, not rounded: a bool at 0.9 is still 0.
    const struct
    {
        MaskFromDepthSettings settings;
        int32_t repeat, worldspace, invert, background;
    } masks[] = {
        {{}, 0, 0, 0, 0},
        {{.repeat = 1, .worldspaceDepth = 1, .invert = 1, .includeBackground = 1}, 1, 1, 1, 1},
        {{.repeat = 0.9f, .invert = 1.5f}, 0, 0, 1, 0},
    };
    for (const auto& m : masks)
    {
        const MaskFromDepthParams block = maskFromDepthParams(64, 32, m.settings);
        EXPECT_EQ(block.size.size[0], 64.0f);
        EXPECT_EQ(block.baseDepth, m.settings.baseDepth);
        EXPECT_EQ(block.depthRange, m.settings.depthRange);
        EXPECT_EQ(block.repeatInterval, m.settings.repeatInterval);
        EXPECT_EQ(block.depthMax, m.settings.depthMax);
        EXPECT_EQ(block.repeat, m.repeat);
        EXPECT_EQ(block.worldspaceDepth, m.worldspace);
        EXPECT_EQ(block.invert, m.invert);
        EXPECT_EQ(block.includeBackground, m.background);
    }

    const TexGenCustomParams custom = texGenCustomParams(256, 128, 3.5f, 7);
    const float expected[6] = {256, 128, 1.0f / 256, 1.0f / 128, 3.5f, 7};
    EXPECT_EQ(std::memcmp(&custom, expected, sizeof(expected)), 0);
}

TEST(TextureBlocks, ProcessorBlocks)
{
    const float params[4] = {1, -2, 3, -4};
    const TextureProcessParams process = textureProcessParams(100, 50, params, {0.1f, 0.2f, 0.3f, 0.4f}, 1);
    EXPECT_EQ(process.size.width, 100);
    EXPECT_EQ(process.size.height, 50);
    EXPECT_FLOAT_EQ(process.size.heightInv, 0.02f);
    EXPECT_EQ(process.params[3], -4.0f);
    EXPECT_EQ(process.color.w, 0.4f);
    EXPECT_EQ(process.source.flipY, 1);
    EXPECT_EQ(process.source.reserved[0], 0);
    EXPECT_EQ(process.source.scale, 1.0f);

    const struct
    {
        TextureMergeSettings settings;
        int32_t flip1, flip2, operation, outputAsSource;
    } merges[] = {
        {{.operation = 1}, 0, 0, 1, 0},
        {{.operation = 2.7f, .outputAsSource2 = 0.6f}, 1, 0, 2, 1},
        {{.outputAsSource2 = 0.5f}, 0, 1, 0, 0},
    };
    for (const auto& m : merges)
    {
        const TextureMergeParams block = textureMergeParams(256, 256, m.settings, m.flip1, m.flip2);
        EXPECT_EQ(block.operation, m.operation);
        EXPECT_EQ(block.outputAsSource2, m.outputAsSource);
        EXPECT_EQ(block.source1.flipY, m.flip1);
        EXPECT_EQ(block.source2.flipY, m.flip2);
        EXPECT_EQ(block.source1.scale, 1.0f);
        EXPECT_EQ(block.source2.scale, 1.0f);
    }
    TextureMergeSettings scaled;
    scaled.factor1 = -2;
    scaled.base2 = 9;
    scaled.imageScale2[1] = 4;
    const TextureMergeParams block = textureMergeParams(8, 8, scaled, 0, 0);
    EXPECT_EQ(block.factor1, -2.0f);
    EXPECT_EQ(block.factor2, 1.0f);
    EXPECT_EQ(block.base2, 9.0f);
    EXPECT_EQ(block.imageScale2[1], 4.0f);
    EXPECT_EQ(block.imageScale1[0], 1.0f);
}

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
