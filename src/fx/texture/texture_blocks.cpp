#include "fx/texture/texture_blocks.h"

#include <algorithm>

namespace
{
float inverse(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }
} // namespace

GeneratorSize generatorSize(int32_t width, int32_t height)
{
    const float w = float(width), h = float(height);
    return {{w, h}, {inverse(w), inverse(h)}};
}

MaskFromDepthParams maskFromDepthParams(int32_t width, int32_t height, const MaskFromDepthSettings& s)
{
    MaskFromDepthParams block{};
    block.size = generatorSize(width, height);
    block.baseDepth = s.baseDepth;
    block.depthRange = s.depthRange;
    block.repeat = int32_t(s.repeat);
    block.repeatInterval = s.repeatInterval;
    block.depthMin = s.depthMin;
    block.depthMax = s.depthMax;
    block.worldspaceDepth = int32_t(s.worldspaceDepth);
    block.invert = int32_t(s.invert);
    block.includeBackground = int32_t(s.includeBackground);
    return block;
}

TexGenCustomParams texGenCustomParams(float width, float height, float param1, float param2)
{
    TexGenCustomParams block{};
    block.size = {{width, height}, {inverse(width), inverse(height)}};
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

TextureMergeParams textureMergeParams(int32_t width, int32_t height, const TextureMergeSettings& s, int32_t flipY1,
                                      int32_t flipY2)
{
    TextureMergeParams block{};
    block.size = processSize(width, height);
    block.operation = int32_t(s.operation);
    block.outputAsSource2 = s.outputAsSource2 > 0.5f ? 1 : 0;
    block.factor1 = s.factor1;
    block.factor2 = s.factor2;
    block.base1 = s.base1;
    block.base2 = s.base2;
    std::copy_n(s.imageScale1, 2, block.imageScale1);
    std::copy_n(s.imageScale2, 2, block.imageScale2);
    block.source1 = textureParamsRecord(flipY1);
    block.source2 = textureParamsRecord(flipY2);
    return block;
}
