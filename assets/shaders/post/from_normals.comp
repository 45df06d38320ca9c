#version 460
// The packed normals as a colour: each component of the unit normal, in view space or in world space, mapped
// from -1 .. 1 to 0 .. 1; alpha 1.
#include <shaders/post/gbuffer_generators.glsl>

layout(std140) readonly buffer FromNormalParamsBuffer
{
    vec2 size;
    vec2 size_inv;
    int worldspace_normal;
};

uniform usampler2D imNormalMaterial;
layout(rgba8) writeonly uniform image2D imTarget;

void main()
{
    ivec2 pixel;
    if (!generatorPixel(ivec2(size), pixel))
        return;
    ivec2 source = textureSize(imNormalMaterial, 0);
    ivec2 at = min(ivec2((vec2(pixel) + 0.5) * vec2(source) / size), source - 1);
    vec3 normal = gbufferDecodeNormal(texelFetch(imNormalMaterial, at, 0).r);
    if (worldspace_normal == 0)
        normal = normalize(normal * mat3(deferred_params.mViewInverse));
    imageStore(imTarget, pixel, vec4(normal * 0.5 + 0.5, 1.0));
}
