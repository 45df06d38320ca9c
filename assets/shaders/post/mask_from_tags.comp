#version 460
// 1 where the surface's material carries one of the chosen tags, 0 elsewhere and on the background.
#include <shaders/post/gbuffer_generators.glsl>

layout(std140) readonly buffer MaskFromTagsParamsBuffer
{
    vec2 size;
    vec2 size_inv;
    uint tag_mask;
};

uniform sampler2D sTextureDepth;
layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;
layout(r8) writeonly uniform image2D imTarget;

void main()
{
    ivec2 pixel;
    if (!generatorPixel(ivec2(size), pixel))
        return;
    ivec2 source = imageSize(imMetalnessRoughnessMaterialTags);
    ivec2 at = min(ivec2((vec2(pixel) + 0.5) * vec2(source) / size), source - 1);
    uint tags = imageLoad(imMetalnessRoughnessMaterialTags, at).w;
    bool surface = !gbufferIsBackground(generatorDepth(sTextureDepth, pixel, ivec2(size)));
    imageStore(imTarget, pixel, vec4(surface && (tags & tag_mask) != 0u ? 1.0 : 0.0));
}
