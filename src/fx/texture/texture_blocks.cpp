#include "fx/texture/texture_blocks.h"

#include "graph/cvar.h"

#include <algorithm>

namespace
{
float inverse(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }
} // namespace

GpuBlock generatorParams(const BlockLayoutInfo* layout, const char* block, int32_t width, int32_t height)
{
    const float w = float(width), h = float(height);
    GpuBlock params(layout, block);
    const float size[2] = {w, h}, inverseSize[2] = {inverse(w), inverse(h)};
    return params.set("size", size).set("size_inv", inverseSize);
}

GpuBlock maskFromDepthParams(const BlockLayoutInfo* layout, int32_t width, int32_t height,
                             const MaskFromDepthFlags& flags)
{
    return generatorParams(layout, kMaskFromDepthBlock, width, height)
        .set("depth_range_repeat", cvarTruncateToInt(flags.repeat))
        .set("worldspace_depth", cvarTruncateToInt(flags.worldspaceDepth))
        .set("invert", cvarTruncateToInt(flags.invert))
        .set("include_background", cvarTruncateToInt(flags.includeBackground));
}

TexGenCustomParams texGenCustomParams(float width, float height, float param1, float param2)
{
    TexGenCustomParams block{};
    block.size[0] = width;
    block.size[1] = height;
    block.invSize[0] = inverse(width);
    block.invSize[1] = inverse(height);
    block.param1 = param1;
    block.param2 = param2;
    return block;
}

TextureParamsRecord textureParamsRecord(int32_t flipY) { return {flipY, {0, 0}, 1.0f}; }

ProcessSize processSize(int32_t width, int32_t height)
{
    return {width, height, inverse(float(width)), inverse(float(height))};
}

TextureProcessParams textureProcessParams(int32_t width, int32_t height, const float params[4], vec4 color,
                                          int32_t sourceFlipY)
{
    TextureProcessParams block{};
    block.size = processSize(width, height);
    std::copy_n(params, 4, block.params);
    block.color = color;
    block.source = textureParamsRecord(sourceFlipY);
    return block;
}

GpuBlock textureMergeParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1,
                            int32_t flipY2)
{
    GpuBlock block(layout, kTextureMergeBlock);
    return block.set("width", width)
        .set("height", height)
        .set("width_inv", inverse(float(width)))
        .set("height_inv", inverse(float(height)))
        .set("source1_params.flip_y", flipY1)
        .set("source1_params.scale", 1.0f)
        .set("source2_params.flip_y", flipY2)
        .set("source2_params.scale", 1.0f);
}
