#version 460
// One bounce of voxel light: each cell of a mip gathers the filtered colour of its six neighbours, weighted by how
// open the way to them is, into VoxelBounceColors. Run for the voxelizer's debug view of the bounce.
#define RT_VOXEL_WORDS_ONLY
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 8) in;

uniform sampler3D s_voxel_colors_filtered;
uniform sampler3D s_voxel_occupancy_filtered;
layout(rgba8) uniform writeonly image3D imTargetBounce;

void main()
{
    ivec3 cell = ivec3(gl_GlobalInvocationID);
    ivec3 size = imageSize(imTargetBounce);
    if (any(greaterThanEqual(cell, size)))
        return;
    vec3 centre = (vec3(cell) + 0.5) / vec3(size);
    const vec3 directions[6] = vec3[6](vec3(1, 0, 0), vec3(-1, 0, 0), vec3(0, 1, 0), vec3(0, -1, 0), vec3(0, 0, 1),
                                       vec3(0, 0, -1));
    vec3 gathered = vec3(0.0);
    for (int i = 0; i < 6; i++)
    {
        vec3 at = centre + directions[i] / vec3(size);
        float open = 1.0 - textureLod(s_voxel_occupancy_filtered, centre + 0.5 * directions[i] / vec3(size), 0.0).r;
        gathered += textureLod(s_voxel_colors_filtered, at, 0.0).rgb * open;
    }
    imageStore(imTargetBounce, cell, vec4(gathered / 6.0, 1.0));
}
