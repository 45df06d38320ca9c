#pragma once
// The parameter blocks of the texture generators and processors, packed on the CPU apart from their upload.
// Each struct is the block's exact byte layout; padding is zero.
#include "core/math.h"

#include <cstdint>

// The four floats that open every G-buffer generator's block.
struct GeneratorSize
{
    float size[2];
    float invSize[2];
};
GeneratorSize generatorSize(int32_t width, int32_t height);

// "FromDepthParamsBuffer" (28 bytes).
struct FromDepthParams
{
    GeneratorSize size;
    float depthMin;
    float depthMax;
    uint32_t pad;
};
static_assert(sizeof(FromDepthParams) == 28);

// "MaskFromDepthParamsBuffer" (64 bytes). The flags are the cvar values truncated to integers.
struct MaskFromDepthParams
{
    GeneratorSize size;
    float baseDepth;
    float depthRange;
    int32_t repeat;
    float repeatInterval;
    float depthMin;
    float depthMax;
    int32_t worldspaceDepth;
    int32_t invert;
    int32_t includeBackground;
    uint32_t pad[3];
};
static_assert(sizeof(MaskFromDepthParams) == 64);

struct MaskFromDepthSettings
{
    float baseDepth = 0.5f;
    float depthRange = 0.1f;
    float repeat = 0.0f;
    float repeatInterval = 0.2f;
    float depthMin = 0.0f;
    float depthMax = 1.0f;
    float worldspaceDepth = 0.0f;
    float invert = 0.0f;
    float includeBackground = 0.0f;
};
MaskFromDepthParams maskFromDepthParams(int32_t width, int32_t height, const MaskFromDepthSettings& settings);

// "MaskFromTagsParamsBuffer" (32 bytes).
struct MaskFromTagsParams
{
    GeneratorSize size;
    uint32_t tagMask;
    uint32_t pad[3];
};
static_assert(sizeof(MaskFromTagsParams) == 32);

// "FromNormalParamsBuffer" (32 bytes).
struct FromNormalParams
{
    GeneratorSize size;
    int32_t worldspaceNormal;
    uint32_t pad[3];
};
static_assert(sizeof(FromNormalParams) == 32);

// "TexGenCustomParamsBuffer" (32 bytes): the size as the "Width" and "Height" cvars hold it.
struct TexGenCustomParams
{
    GeneratorSize size;
    float param1;
    float param2;
    float pad[2];
};
static_assert(sizeof(TexGenCustomParams) == 32);
TexGenCustomParams texGenCustomParams(float width, float height, float param1, float param2);

// The 16-byte texture record of the processors' blocks.
struct TextureParamsRecord
{
    int32_t flipY;
    int32_t reserved[2];
    float scale;
};
TextureParamsRecord textureParamsRecord(int32_t flipY);

// The four words that open both processors' blocks.
struct ProcessSize
{
    int32_t width;
    int32_t height;
    float widthInv;
    float heightInv;
};
ProcessSize processSize(int32_t width, int32_t height);

// "TextureProcessParamsBuffer" of the custom processor (64 bytes).
struct TextureProcessParams
{
    ProcessSize size;
    float params[4];
    vec4 color;
    TextureParamsRecord source;
};
static_assert(sizeof(TextureProcessParams) == 64);
TextureProcessParams textureProcessParams(int32_t width, int32_t height, const float params[4], vec4 color,
                                          int32_t sourceFlipY);

// "TextureProcessParamsBuffer" of the merge processor (96 bytes).
struct TextureMergeParams
{
    ProcessSize size;
    int32_t operation;
    int32_t outputAsSource2;
    float factor1;
    float factor2;
    float base1;
    float base2;
    uint32_t pad[2];
    float imageScale1[2];
    float imageScale2[2];
    TextureParamsRecord source1;
    TextureParamsRecord source2;
};
static_assert(sizeof(TextureMergeParams) == 96);

struct TextureMergeSettings
{
    float operation = 0.0f;
    float outputAsSource2 = 0.0f;
    float factor1 = 1.0f;
    float base1 = 0.0f;
    float imageScale1[2] = {1.0f, 1.0f};
    float factor2 = 1.0f;
    float base2 = 0.0f;
    float imageScale2[2] = {1.0f, 1.0f};
};
// The second flip is 0 when there is no second source texture.
TextureMergeParams textureMergeParams(int32_t width, int32_t height, const TextureMergeSettings& settings,
                                      int32_t flipY1, int32_t flipY2);
