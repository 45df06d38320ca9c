#version 460
// The frame's voxel words into mips 0-2 of VoxelColors and VoxelOccupancy; each word is reset as it is read, so
// that the next frame's voxelization starts from empty cells. One group per block of 8 x 8 x 8 cells that the
// block list names (blocks reached by this frame's voxelization or holding content since their last copy); it
// also writes the 4 x 4 x 4 and 2 x 2 x 2 texels the block covers in mips 1 and 2. A group remembers whether its
// block had a reached cell: a block empty now and at its last copy already holds zeros in the textures, which
// start cleared, and writes nothing.
#define RT_VOXEL_WORDS_ONLY
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

layout(std430) buffer ColorInputData
{
    uint color_words[];
};

layout(std430) buffer OcclusionInputData
{
    uint occlusion_words[];
};

layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(rgba8) uniform writeonly image3D imTarget2Color;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;
layout(r8) uniform writeonly image3D imTarget2Occupancy;

layout(std430) buffer VoxelBlocksBuffer
{
    uint block_state[]; // RT_VOXEL_BLOCK_* bits per block (any value is safe at start)
};

layout(std430) buffer VoxelBlockListBuffer
{
    uint block_list[]; // per group: its block
};

shared uint filled;
shared uint filled_before;
shared vec4 colour0[512];
shared float occupancy0[512];
shared vec4 colour1[64];
shared float occupancy1[64];

uint local0(uvec3 p) { return p.x + 8u * (p.y + 8u * p.z); }
uint local1(uvec3 p) { return p.x + 4u * (p.y + 4u * p.z); }

void main()
{
    uint block = block_list[gl_WorkGroupID.x];
    uvec3 origin = rt_voxel_block_origin(block);
    if (gl_LocalInvocationIndex == 0u)
    {
        filled = 0u;
        filled_before = block_state[block] & RT_VOXEL_BLOCK_FILLED;
    }
    barrier();
    ivec3 cell = ivec3(origin + gl_LocalInvocationID);
    uint index = rt_cell_index(cell);
    uint colour_word = color_words[index];
    uint occlusion_word = occlusion_words[index];
    if ((colour_word | occlusion_word) != 0u)
    {
        atomicOr(filled, 1u);
        color_words[index] = 0u;
        occlusion_words[index] = 0u;
    }
    barrier();
    // Clears the reached mark too: the block is listed again only when the next frame reaches it.
    if (gl_LocalInvocationIndex == 0u)
        block_state[block] = filled != 0u ? RT_VOXEL_BLOCK_FILLED : 0u;
    // The same for the whole group.
    if (filled == 0u && filled_before == 0u)
        return;
    vec4 colour = rt_voxel_colour(colour_word, occlusion_word);
    float occupancy = rt_voxel_occlusion(occlusion_word);
    imageStore(imTarget0Color, cell, colour);
    imageStore(imTarget0Occupancy, cell, vec4(occupancy));
    colour0[local0(gl_LocalInvocationID)] = vec4(colour.rgb * colour.a, colour.a);
    occupancy0[local0(gl_LocalInvocationID)] = occupancy;
    barrier();

    uvec3 t = gl_LocalInvocationID;
    if (all(lessThan(t, uvec3(4u))))
    {
        vec4 sum = vec4(0.0);
        float occupied = 0.0;
        for (uint k = 0u; k < 8u; k++)
        {
            uint source = local0(t * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2));
            sum += colour0[source];
            occupied += occupancy0[source];
        }
        vec4 mip = rt_voxel_mip_colour(sum);
        ivec3 texel = ivec3(origin / 2u + t);
        imageStore(imTarget1Color, texel, mip);
        imageStore(imTarget1Occupancy, texel, vec4(occupied / 8.0));
        colour1[local1(t)] = vec4(mip.rgb * mip.a, mip.a);
        occupancy1[local1(t)] = occupied / 8.0;
    }
    barrier();

    if (all(lessThan(t, uvec3(2u))))
    {
        vec4 sum = vec4(0.0);
        float occupied = 0.0;
        for (uint k = 0u; k < 8u; k++)
        {
            uint source = local1(t * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2));
            sum += colour1[source];
            occupied += occupancy1[source];
        }
        ivec3 texel = ivec3(origin / 4u + t);
        imageStore(imTarget2Color, texel, rt_voxel_mip_colour(sum));
        imageStore(imTarget2Occupancy, texel, vec4(occupied / 8.0));
    }
}
