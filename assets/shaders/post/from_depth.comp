#version 460
// The source image's depth, linear between the near and far planes, remapped so that "Depth Min" is 0 and
// "Depth Max" is 1; the background is 1.
#include <shaders/post/gbuffer_generators.glsl>

layout(std140) readonly buffer FromDepthParamsBuffer
{
    vec2 size;
    vec2 size_inv;
    float depth_min;
    float depth_max;
};

uniform sampler2D sTextureDepth;
layout(r16f) writeonly uniform image2D imTarget;

void main()
{
    ivec2 pixel;
    if (!generatorPixel(ivec2(size), pixel))
        return;
    float depth = generatorDepth(sTextureDepth, pixel, ivec2(size));
    float value = 1.0;
    if (!gbufferIsBackground(depth))
        value = clamp((generatorLinearDepth(depth) - depth_min) / max(depth_max - depth_min, 1e-6), 0.0, 1.0);
    imageStore(imTarget, pixel, vec4(value));
}
