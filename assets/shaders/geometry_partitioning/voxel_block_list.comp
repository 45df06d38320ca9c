#version 460
// The blocks of 8 x 8 x 8 cells the voxel copy visits: those this frame's voxelization reached and those that held
// content at their last copy (to be cleared). Each is appended to the list, and the copy's group count grows by
// one; every other block holds zero words and zero texels already.
#define RT_VOXEL_WORDS_ONLY
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(local_size_x = 64) in;

layout(std430) buffer VoxelBlocksBuffer
{
    uint block_state[];
};

layout(std430) buffer VoxelBlockListBuffer
{
    uint block_list[];
};

// The copy's indirect dispatch: x starts at 0, y and z at 1.
layout(std430) buffer VoxelCopyDispatchBuffer
{
    uint copy_groups[3];
};

void main()
{
    uint block = gl_GlobalInvocationID.x;
    if (block >= uint(block_state.length()) || block_state[block] == 0u)
        return;
    uint slot = atomicAdd(copy_groups[0], 1u);
    if (slot < uint(block_list.length()))
        block_list[slot] = block;
}
