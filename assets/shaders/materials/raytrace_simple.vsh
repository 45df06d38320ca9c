// Includes are taken once per stage, the first time their line appears, whatever the conditions around it: the
// ones several variants need come before the variants. Each variant uses what it reads of them.
#include <shaders/geometry_partitioning/raytrace_commons.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

#if defined(PARTITION_RAYTRACE) || defined(PARTITION_VOXELIZE)
// The partition passes draw the partition's own vertices, already in world space, from its index buffer. The
// location is past the surface outputs, which these passes leave unwritten.
layout(location = 8) out vec3 partitionWorld;

void main()
{
    partitionWorld = rt_vertex_position(uint(gl_VertexIndex));
    gl_Position = vec4(partitionWorld, 1.0);
}
#elif defined(VISUALIZE_VOXELIZATION_GRID)
// The voxel debug view: instance i is cell i of the grid (x fastest), drawn as a cube of one 14-vertex strip.
// Empty cells collapse to a point outside the view.

uniform sampler3D s_voxel_colors;
uniform sampler3D s_voxel_occupancy;

void main()
{
    uint i = uint(gl_InstanceIndex);
    ivec3 cell = ivec3(i % RT_GRID_CELLS_U, (i / RT_GRID_CELLS_U) % RT_GRID_CELLS_U, i / (RT_GRID_CELLS_U * RT_GRID_CELLS_U));
    if (texelFetch(s_voxel_occupancy, cell, 0).r <= 0.0)
    {
        gl_Position = vec4(2.0, 2.0, 2.0, 1.0);
        return;
    }
    uint bit = 1u << uint(gl_VertexIndex);
    vec3 corner = vec3((0x287au & bit) != 0u ? 1.0 : 0.0, (0x02afu & bit) != 0u ? 1.0 : 0.0,
                       (0x31e3u & bit) != 0u ? 1.0 : 0.0);
    vec3 world = rt_grid_min() + (vec3(cell) + corner) / rt_grid_cells_per_unit();
    vec3 normal = normalize(corner - 0.5);
    vec4 colour = vec4(texelFetch(s_voxel_colors, cell, 0).rgb, 1.0);
    mat4 identity = mat4(1.0);
    emitSurfaceVertex(world, normal, colour, vec2(0.0), identity, i);
}
#elif defined(PROXY_PASS_STENCIL_PRIMID)
// The ray tracer's screen passes draw the full-screen quad.
#include <shaders/materials/commons_deferred.glsl>

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
    BasicDeferredParams basic_params;
};

void main()
{
    vec2 corner = vec2(float(gl_VertexIndex & 1), float((gl_VertexIndex >> 1) & 1));
    gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(corner - 0.5, 0.0, 1.0);
}
#else
// The ray-tracing passes draw the same mesh vertices as every surface.
#include <shaders/materials/0texture.vsh>
#endif
