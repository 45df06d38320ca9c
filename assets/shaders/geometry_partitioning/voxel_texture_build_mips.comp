#version 460
// Mips 3 and 4 of VoxelColors and VoxelOccupancy from mip 2. A group of 8 x 8 x 4 mip-3 texels also writes the
// 4 x 4 x 2 mip-4 texels it covers.
#define RT_VOXEL_WORDS_ONLY
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(local_size_x = 8, local_size_y = 8, local_size_z = 4) in;

layout(rgba8) uniform readonly image3D imSourceColor;
layout(rgba8) uniform writeonly image3D imTarget0Color;
layout(rgba8) uniform writeonly image3D imTarget1Color;
layout(r8) uniform readonly image3D imSourceOccupancy;
layout(r8) uniform writeonly image3D imTarget0Occupancy;
layout(r8) uniform writeonly image3D imTarget1Occupancy;

shared vec4 colour3[256];
shared float occupancy3[256];

uint local3(uvec3 p) { return p.x + 8u * (p.y + 8u * p.z); }

void main()
{
    ivec3 texel = ivec3(gl_GlobalInvocationID);
    vec4 sum = vec4(0.0);
    float occupied = 0.0;
    for (int k = 0; k < 8; k++)
    {
        ivec3 source = texel * 2 + ivec3(k & 1, (k >> 1) & 1, k >> 2);
        vec4 c = imageLoad(imSourceColor, source);
        sum += vec4(c.rgb * c.a, c.a);
        occupied += imageLoad(imSourceOccupancy, source).r;
    }
    vec4 mip = rt_voxel_mip_colour(sum);
    imageStore(imTarget0Color, texel, mip);
    imageStore(imTarget0Occupancy, texel, vec4(occupied / 8.0));
    colour3[local3(gl_LocalInvocationID)] = vec4(mip.rgb * mip.a, mip.a);
    occupancy3[local3(gl_LocalInvocationID)] = occupied / 8.0;
    barrier();

    uvec3 t = gl_LocalInvocationID;
    if (all(lessThan(t, uvec3(4u, 4u, 2u))))
    {
        vec4 sum4 = vec4(0.0);
        float occupied4 = 0.0;
        for (uint k = 0u; k < 8u; k++)
        {
            uint source = local3(t * 2u + uvec3(k & 1u, (k >> 1) & 1u, k >> 2));
            sum4 += colour3[source];
            occupied4 += occupancy3[source];
        }
        ivec3 target = ivec3(gl_WorkGroupID * uvec3(4u, 4u, 2u) + t);
        imageStore(imTarget1Color, target, rt_voxel_mip_colour(sum4));
        imageStore(imTarget1Occupancy, target, vec4(occupied4 / 8.0));
    }
}
