#version 460
// The view-space depth pyramid of the ambient occlusion: each invocation writes one 16 x 16 block of mip 0 and
// reduces it through mips 1 to 4 on its own, 4 x 4 texels at a time. The reduction weights the four children by
// how close they are to the nearest one, so that silhouettes do not pull far depths forward. No invocation waits
// for another: a CPU driver runs the invocations of a group that share memory as coroutines, and switching them
// at every level cost more than the reduction.
// A block with a pixel the occlusion shades (a surface short of the far plane) is appended to the occlusion's
// list; its indirect group count grows by one.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 1) in;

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

// The occlusion's indirect dispatch (x starts at 0, y and z at 1) and its blocks, x in the low 16 bits.
layout(std430) buffer GTAOBlockListBuffer
{
    uint gtao_groups[3];
    uint gtao_blocks[];
};

// The children in the order top left, top right, bottom left, bottom right.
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

// Texels past a level's edge belong to blocks that overhang the image: they feed the reductions only.
#define STORE_INSIDE(image, texel, value)                                                                        \
    if (all(lessThan(texel, imageSize(image))))                                                                  \
        imageStore(image, texel, vec4(value));

void main()
{
    ivec2 block = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = textureSize(sTextureDepth, 0);
    if (any(greaterThanEqual(block * 16, size)))
        return;
    bool shaded = false;
    float mip2[4][4];
    for (int qy = 0; qy < 4; qy++)
        for (int qx = 0; qx < 4; qx++)
        {
            ivec2 corner = block * 16 + ivec2(qx, qy) * 4;
            float depths[4][4];
            for (int y = 0; y < 4; y++)
                for (int x = 0; x < 4; x++)
                {
                    ivec2 pixel = corner + ivec2(x, y);
                    float depth = texelFetch(sTextureDepth, min(pixel, size - 1), 0).r;
                    float view_z = depth >= 1.0 ? deferred_params.vClipParams.y
                                                : deferredViewDepth(depth, deferred_params.vClipParams);
                    depths[y][x] = view_z;
                    // The occlusion's own test of a pixel it leaves unoccluded, negated.
                    shaded = shaded || (all(lessThan(pixel, size)) &&
                                        !(view_z <= 0.0 || view_z >= deferred_params.vClipParams.y * 0.999));
                    STORE_INSIDE(imOutputDepthMip0, pixel, view_z)
                }
            float mip1[2][2];
            for (int y = 0; y < 2; y++)
                for (int x = 0; x < 2; x++)
                {
                    mip1[y][x] = reduce(depths[2 * y][2 * x], depths[2 * y][2 * x + 1], depths[2 * y + 1][2 * x],
                                        depths[2 * y + 1][2 * x + 1]);
                    STORE_INSIDE(imOutputDepthMip1, corner / 2 + ivec2(x, y), mip1[y][x])
                }
            mip2[qy][qx] = reduce(mip1[0][0], mip1[0][1], mip1[1][0], mip1[1][1]);
            STORE_INSIDE(imOutputDepthMip2, corner / 4, mip2[qy][qx])
        }
    float mip3[2][2];
    for (int y = 0; y < 2; y++)
        for (int x = 0; x < 2; x++)
        {
            mip3[y][x] = reduce(mip2[2 * y][2 * x], mip2[2 * y][2 * x + 1], mip2[2 * y + 1][2 * x],
                                mip2[2 * y + 1][2 * x + 1]);
            STORE_INSIDE(imOutputDepthMip3, block * 2 + ivec2(x, y), mip3[y][x])
        }
    float mip4 = reduce(mip3[0][0], mip3[0][1], mip3[1][0], mip3[1][1]);
    STORE_INSIDE(imOutputDepthMip4, block, mip4)
    if (shaded)
    {
        uint slot = atomicAdd(gtao_groups[0], 1u);
        if (slot < uint(gtao_blocks.length()))
            gtao_blocks[slot] = uint(block.x) | (uint(block.y) << 16);
    }
}
