/*
 * Packs the CPU side of the parameter blocks for texture generators and processors. Each function
 * opens a block in the layout of the caller's program and sets what depends on the target and the
 * sources, by member name; callers add their descriptor values to the returned block afterwards.
 * The names are plain strings and must match the shader declarations.
 */
#include "fx/texture/texture_blocks.h"

#include "graph/cvar.h"
#include "shaders/template_texts.h"

namespace
{
// A zero size yields 0 instead of infinity, so the shader never receives a non-finite factor; 4
// gives 0.25.
float inverse(float value) { return value != 0.0f ? 1.0f / value : 0.0f; }
} // namespace

GpuBlock generatorParams(const BlockLayoutInfo* layout, const char* block, int32_t width, int32_t height)
{
    // The shader gets floats: 1920 x 1080 gives size (1920, 1080) and size_inv of about (0.00052,
    // 0.00093).
    const float w = float(width), h = float(height);
    GpuBlock params(layout, block);
    const float size[2] = {w, h}, inverseSize[2] = {inverse(w), inverse(h)};
    return params.set("size", size).set("size_inv", inverseSize);
}

GpuBlock maskFromDepthParams(const BlockLayoutInfo* layout, int32_t width, int32_t height,
                             const MaskFromDepthFlags& flags)
{
    // Truncation means a switch at 0.9 reaches the shader as 0 and only 1 or more turns it on.
    return generatorParams(layout, kMaskFromDepthBlock, width, height)
        .set("depth_range_repeat", cvarTruncateToInt(flags.repeat))
        .set("worldspace_depth", cvarTruncateToInt(flags.worldspaceDepth))
        .set("invert", cvarTruncateToInt(flags.invert))
        .set("include_background", cvarTruncateToInt(flags.includeBackground));
}

GpuBlock texGenCustomParams(const BlockLayoutInfo* layout, float width, float height)
{
    GpuBlock block(layout, TexGenCustomParamsBuffer);
    const float size[2] = {width, height}, inverseSize[2] = {inverse(width), inverse(height)};
    return block.set("params.resolution", size).set("params.resolutionInv", inverseSize);
}

GpuBlock texProcessCustomParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t sourceFlipY)
{
    // This block has the same name as the merge block but nests its members under
    // "texture_process_params", so the layout must come from a custom processor's program.
    GpuBlock block(layout, kTextureProcessBlock);
    return block.set("texture_process_params.width", width)
        .set("texture_process_params.height", height)
        .set("texture_process_params.width_inv", inverse(float(width)))
        .set("texture_process_params.height_inv", inverse(float(height)))
        .set("texture_process_params.txt_params.flip_y", sourceFlipY)
        .set("texture_process_params.txt_params.scale", 1.0f);
}

GpuBlock textureMergeParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1,
                            int32_t flipY2)
{
    // The scale of 1 in each source record is separate from the user's image scales, which the
    // descriptor rows write to source1_scale and source2_scale.
    GpuBlock block(layout, kTextureProcessBlock);
    return block.set("width", width)
        .set("height", height)
        .set("width_inv", inverse(float(width)))
        .set("height_inv", inverse(float(height)))
        .set("source1_params.flip_y", flipY1)
        .set("source1_params.scale", 1.0f)
        .set("source2_params.flip_y", flipY2)
        .set("source2_params.scale", 1.0f);
}
