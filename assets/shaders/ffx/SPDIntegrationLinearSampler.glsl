#version 460
// Single-pass mip chain: every work group reduces a 64 x 64 tile of mip 0 down to mip 5 (2 x 2 texels a tile),
// keeping the tile in shared memory; the last group to finish, found with a global atomic counter, reduces
// mip 5 of the whole texture to the smallest mip. Each texel is the mean of its 2 x 2 parents; at an edge of
// size 1 the parents repeat. SPD_OUTPUT_FORMAT is the image format of the outputs ("rgba8", "rgba16f").

layout(local_size_x = 256) in;

#define SPD_MAX_OUTPUTS 14
#define SPD_TILE_MIP 5

uniform SpdConstants
{
    uint spdMips;
    uint spdNumWorkGroups;
    uvec2 spdWorkGroupOffset;
    vec2 spdInvInputSize;
};

buffer SpdGlobalAtomicBuffer
{
    uint spdCounter;
};

uniform sampler2D imgSrc;
// imgDst[k] is mip k + 1; imgDst5 is mip 5, read back by the last group.
layout(SPD_OUTPUT_FORMAT) uniform coherent image2D imgDst[SPD_MAX_OUTPUTS];
layout(SPD_OUTPUT_FORMAT) uniform coherent image2D imgDst5;

shared vec4 spdTile[32 * 32];
shared uint spdLastGroup;

ivec2 spdMipSize(uint mip)
{
    return max(textureSize(imgSrc, 0) >> int(mip), ivec2(1));
}

// Arrays of storage images are indexed with constants only.
#define SPD_CASE_STORE(K)                                                                                        \
    case K + 1:                                                                                                  \
        imageStore(imgDst[K], p, v);                                                                             \
        break;
void spdStore(uint mip, ivec2 p, vec4 v)
{
    switch (mip)
    {
        SPD_CASE_STORE(0)
        SPD_CASE_STORE(1)
        SPD_CASE_STORE(2)
        SPD_CASE_STORE(3)
        SPD_CASE_STORE(4)
        SPD_CASE_STORE(5)
        SPD_CASE_STORE(6)
        SPD_CASE_STORE(7)
        SPD_CASE_STORE(8)
        SPD_CASE_STORE(9)
        SPD_CASE_STORE(10)
        SPD_CASE_STORE(11)
        SPD_CASE_STORE(12)
        SPD_CASE_STORE(13)
    }
}

#define SPD_CASE_LOAD(K)                                                                                         \
    case K + 1:                                                                                                  \
        return imageLoad(imgDst[K], p);
vec4 spdLoad(uint mip, ivec2 p)
{
    switch (mip)
    {
    case SPD_TILE_MIP:
        return imageLoad(imgDst5, p);
        SPD_CASE_LOAD(5)
        SPD_CASE_LOAD(6)
        SPD_CASE_LOAD(7)
        SPD_CASE_LOAD(8)
        SPD_CASE_LOAD(9)
        SPD_CASE_LOAD(10)
        SPD_CASE_LOAD(11)
        SPD_CASE_LOAD(12)
    }
    return vec4(0.0);
}

void spdStoreInside(uint mip, ivec2 p, vec4 v)
{
    if (all(lessThan(p, spdMipSize(mip))))
        spdStore(mip, p, v);
}

// Parent p + offset at mip - 1, clamped to that mip.
ivec2 spdParent(uint mip, ivec2 p, ivec2 offset)
{
    return min(2 * p + offset, spdMipSize(mip - 1u) - 1);
}

void main()
{
    uint lastMip = min(spdMips - 1u, uint(SPD_MAX_OUTPUTS));
    if (lastMip == 0u)
        return;
    ivec2 tile = ivec2(gl_WorkGroupID.xy + spdWorkGroupOffset);
    uint index = gl_LocalInvocationIndex;

    // Mip 1 of the tile: 32 x 32 texels, four a thread.
    for (uint i = index; i < 32u * 32u; i += 256u)
    {
        ivec2 p = tile * 32 + ivec2(i % 32u, i / 32u);
        vec4 v = 0.25 * (texelFetch(imgSrc, spdParent(1u, p, ivec2(0, 0)), 0) +
                         texelFetch(imgSrc, spdParent(1u, p, ivec2(1, 0)), 0) +
                         texelFetch(imgSrc, spdParent(1u, p, ivec2(0, 1)), 0) +
                         texelFetch(imgSrc, spdParent(1u, p, ivec2(1, 1)), 0));
        spdTile[i] = v;
        spdStoreInside(1u, p, v);
    }
    barrier();

    // Mips 2 to 5 in shared memory; a texel at (x, y) of the tile stays at spdTile[y * 32 + x].
    for (uint mip = 2u; mip <= min(lastMip, uint(SPD_TILE_MIP)); mip++)
    {
        int side = 64 >> mip;
        bool inside = index < uint(side * side);
        ivec2 local = ivec2(int(index) % side, int(index) / side);
        ivec2 p = tile * side + local;
        vec4 v = vec4(0.0);
        if (inside)
        {
            ivec2 origin = tile * side * 2;
            for (int k = 0; k < 4; k++)
            {
                ivec2 parent = clamp(spdParent(mip, p, ivec2(k & 1, k >> 1)) - origin, ivec2(0), ivec2(2 * side - 1));
                v += 0.25 * spdTile[parent.y * 32 + parent.x];
            }
        }
        barrier();
        if (inside)
        {
            spdTile[local.y * 32 + local.x] = v;
            spdStoreInside(mip, p, v);
        }
        barrier();
    }
    if (lastMip <= uint(SPD_TILE_MIP))
        return;

    // Mip 5 of this tile must be visible before the counter says so.
    memoryBarrierImage();
    barrier();
    if (index == 0u)
        spdLastGroup = atomicAdd(spdCounter, 1u) == spdNumWorkGroups - 1u ? 1u : 0u;
    barrier();
    if (spdLastGroup == 0u)
        return;
    memoryBarrierImage();

    for (uint mip = uint(SPD_TILE_MIP) + 1u; mip <= lastMip; mip++)
    {
        ivec2 size = spdMipSize(mip);
        for (uint i = index; i < uint(size.x * size.y); i += 256u)
        {
            ivec2 p = ivec2(int(i) % size.x, int(i) / size.x);
            vec4 v = 0.25 * (spdLoad(mip - 1u, spdParent(mip, p, ivec2(0, 0))) +
                             spdLoad(mip - 1u, spdParent(mip, p, ivec2(1, 0))) +
                             spdLoad(mip - 1u, spdParent(mip, p, ivec2(0, 1))) +
                             spdLoad(mip - 1u, spdParent(mip, p, ivec2(1, 1))));
            spdStore(mip, p, v);
        }
        memoryBarrierImage();
        barrier();
    }
}
