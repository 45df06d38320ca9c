#version 460
// The geometry pass of a material: the draw is a point list over every vertex of every instance, and each
// point, placed as the material's vertex stage places it, is written into the ray-trace partition's vertices
// after those of the renderers before it. Nothing is rasterised.
#define RT_BUFFERS_TRANSFORM_ONLY
#define RT_TRANSFORM_GEOMETRY_PARAMS
#include <shaders/materials/commons_material.glsl>
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

layout(points) in;
layout(points, max_vertices = 1) out;

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surfaceIn[];

// Declared for the fragment stage the program links with; no vertex is emitted.
layout(location = 0) out SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

void main()
{
    uint first = tg_instance > 0u ? rt_location(tg_instance - 1u, RT_LOCATION_VERTEX_END) : 0u;
    // Point ids restart with every instance of the draw.
    uint index = first + surfaceIn[0].instance * geometry_information.vertexCount + uint(gl_PrimitiveIDIn);
    if (index >= rt_vertex_limit())
        return;
    RTVertex v;
    v.position = surfaceIn[0].world_position;
    v.normal = tg_has_normals != 0u ? surfaceIn[0].world_normal : vec3(0.0, 1.0, 0.0);
    v.uv = surfaceIn[0].uv0;
    v.colour = surfaceIn[0].colour;
    rt_store_vertex(index, v);
}
