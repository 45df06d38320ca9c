#version 460
// The view-space depth pyramid of the ambient occlusion: each 16 x 16 group writes its block of mip 0 and
// reduces it through mips 1 to 4. The reduction weights the four children by how close they are to the
// nearest one, so that silhouettes do not pull far depths forward.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 16, local_size_y = 16) in;

// "GTAOGenerateDepthMipsParamsBuffer" (12 bytes): effect radius, falloff range fraction, radius multiplier.
uniform GTAOGenerateDepthMipsParamsBuffer
{
    float gtao_effect_radius;
    float gtao_falloff_range;
    float gtao_radius_multiplier;
};

uniform sampler2D sTextureDepth;
layout(r32f) writeonly uniform image2D imOutputDepthMip0;
layout(r32f) writeonly uniform image2D imOutputDepthMip1;
layout(r32f) writeonly uniform image2D imOutputDepthMip2;
layout(r32f) writeonly uniform image2D imOutputDepthMip3;
layout(r32f) writeonly uniform image2D imOutputDepthMip4;

shared float depths[16][16];

float reduce(float a, float b, float c, float d)
{
    float nearest = min(min(a, b), min(c, d));
    float falloff_range = max(gtao_falloff_range * gtao_effect_radius * gtao_radius_multiplier, 1e-4);
    float falloff_from = gtao_effect_radius * gtao_radius_multiplier * (1.0 - gtao_falloff_range);
    float mul = -1.0 / falloff_range;
    float add = falloff_from / falloff_range + 1.0;
    vec4 weights = clamp((vec4(a, b, c, d) - nearest) * mul + add, 0.0, 1.0);
    return dot(weights, vec4(a, b, c, d)) / max(dot(weights, vec4(1.0)), 1e-6);
}

void storeMip(int mip, ivec2 texel, float value)
{
    switch (mip)
    {
    case 1: if (all(lessThan(texel, imageSize(imOutputDepthMip1)))) imageStore(imOutputDepthMip1, texel, vec4(value)); break;
    case 2: if (all(lessThan(texel, imageSize(imOutputDepthMip2)))) imageStore(imOutputDepthMip2, texel, vec4(value)); break;
    case 3: if (all(lessThan(texel, imageSize(imOutputDepthMip3)))) imageStore(imOutputDepthMip3, texel, vec4(value)); break;
    case 4: if (all(lessThan(texel, imageSize(imOutputDepthMip4)))) imageStore(imOutputDepthMip4, texel, vec4(value)); break;
    }
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 local = ivec2(gl_LocalInvocationID.xy);
    ivec2 size = textureSize(sTextureDepth, 0);
    ivec2 source = min(pixel, size - 1);
    float depth = texelFetch(sTextureDepth, source, 0).r;
    float view_z = depth >= 1.0 ? deferred_params.vClipParams.y : deferredViewDepth(depth, deferred_params.vClipParams);
    depths[local.y][local.x] = view_z;
    if (all(lessThan(pixel, imageSize(imOutputDepthMip0))))
        imageStore(imOutputDepthMip0, pixel, vec4(view_z));

    for (int mip = 1; mip <= 4; mip++)
    {
        barrier();
        int step = 1 << mip;
        bool reduces = all(equal(local % step, ivec2(0)));
        float value = 0.0;
        if (reduces)
        {
            int half_step = step >> 1;
            value = reduce(depths[local.y][local.x], depths[local.y][local.x + half_step],
                           depths[local.y + half_step][local.x], depths[local.y + half_step][local.x + half_step]);
        }
        barrier();
        if (reduces)
        {
            depths[local.y][local.x] = value;
            storeMip(mip, pixel >> mip, value);
        }
    }
}
