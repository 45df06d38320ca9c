#pragma once
// The parameter blocks of the texture generators and processors, packed on the CPU apart from their upload.
// The custom generator's and processor's blocks are declared by users' programs, so theirs keep a fixed layout:
// each struct is the block's exact byte layout; padding is zero.
#include "core/math.h"
#include "graph/gpu_block.h"

#include <cstdint>

inline constexpr const char* kFromDepthBlock = "FromDepthParamsBuffer";
inline constexpr const char* kMaskFromDepthBlock = "MaskFromDepthParamsBuffer";
inline constexpr const char* kMaskFromTagsBlock = "MaskFromTagsParamsBuffer";
inline constexpr const char* kFromNormalBlock = "FromNormalParamsBuffer";
inline constexpr const char* kTextureMergeBlock = "TextureProcessParamsBuffer";

// A G-buffer generator's block, packed by member name into the layout its program declares: opened by the
// target's size and its inverse ("size", "size_inv"); the settings the shader reads as they are fill the rest
// from the generator's descriptor rows.
GpuBlock generatorParams(const BlockLayoutInfo* layout, const char* block, int32_t width, int32_t height);

// The mask's switches go to the shader as the cvar values truncated to integers.
struct MaskFromDepthFlags
{
    float repeat = 0.0f;
    float worldspaceDepth = 0.0f;
    float invert = 0.0f;
    float includeBackground = 0.0f;
};
GpuBlock maskFromDepthParams(const BlockLayoutInfo* layout, int32_t width, int32_t height,
                             const MaskFromDepthFlags& flags);

// "TexGenCustomParamsBuffer" (32 bytes): the size as the "Width" and "Height" cvars hold it.
struct TexGenCustomParams
{
    float size[2];
    float invSize[2];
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

// The merge processor's block, packed by member name: the target's size and the sources' texture records
// (the second's flip is 0 when there is no second source texture); its descriptor rows fill the rest.
GpuBlock textureMergeParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1,
                            int32_t flipY2);
