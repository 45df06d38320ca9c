#version 460
// 1 where the depth lies within "Depth Range" of "Base Depth" (of its nearest repetition, when repeating),
// fading to 0 at the range's edge; depths outside "Depth Min" .. "Depth Max" are 0. Depth is linear between the
// near (0) and far (1) planes, or the view distance with "Worldspace Depth".
#include <shaders/post/gbuffer_generators.glsl>

layout(std140) readonly buffer MaskFromDepthParamsBuffer
{
    vec2 size;
    vec2 size_inv;
    float base_depth;
    float depth_range;
    int depth_range_repeat;
    float depth_range_repeat_interval;
    float depth_min;
    float depth_max;
    int worldspace_depth;
    int invert;
    int include_background;
};

uniform sampler2D sTextureDepth;
layout(r8) writeonly uniform image2D imTarget;

void main()
{
    ivec2 pixel;
    if (!generatorPixel(ivec2(size), pixel))
        return;
    float stored = generatorDepth(sTextureDepth, pixel, ivec2(size));
    bool background = gbufferIsBackground(stored);
    float depth = worldspace_depth != 0 ? deferredViewDepth(stored, deferred_params.vClipParams)
                                        : generatorLinearDepth(stored);
    if (background)
        depth = worldspace_depth != 0 ? deferred_params.vClipParams.y : 1.0;
    float offset = depth - base_depth;
    if (depth_range_repeat != 0 && depth_range_repeat_interval > 0.0)
        offset = mod(offset + 0.5 * depth_range_repeat_interval, depth_range_repeat_interval) -
                 0.5 * depth_range_repeat_interval;
    float mask = 1.0 - smoothstep(0.0, max(depth_range, 1e-6), abs(offset));
    if (depth < depth_min || depth > depth_max)
        mask = 0.0;
    if (invert != 0)
        mask = 1.0 - mask;
    if (background && include_background == 0)
        mask = 0.0;
    imageStore(imTarget, pixel, vec4(mask));
}
