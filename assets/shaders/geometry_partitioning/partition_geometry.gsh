#version 460
// Rasterises each triangle along its dominant axis, so that every triangle covers as many cells of the
// partition grid as it can. The draw's projection maps the grid box to clip space.
#include <shaders/materials/commons_material.glsl>

layout(triangles) in;
layout(triangle_strip, max_vertices = 3) out;

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surfaceIn[];

layout(location = 0) out SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

void main()
{
    vec3 p0 = gl_in[0].gl_Position.xyz / gl_in[0].gl_Position.w;
    vec3 p1 = gl_in[1].gl_Position.xyz / gl_in[1].gl_Position.w;
    vec3 p2 = gl_in[2].gl_Position.xyz / gl_in[2].gl_Position.w;
    vec3 n = abs(cross(p1 - p0, p2 - p0));
    for (int i = 0; i < 3; i++)
    {
        vec3 p = gl_in[i].gl_Position.xyz / gl_in[i].gl_Position.w;
        // Depth runs 0..1 in clip space: move the swapped-in axis there too.
        if (n.x >= n.y && n.x >= n.z)
            p = vec3(p.z * 2.0 - 1.0, p.y, p.x * 0.5 + 0.5);
        else if (n.y >= n.z)
            p = vec3(p.x, p.z * 2.0 - 1.0, p.y * 0.5 + 0.5);
        gl_Position = vec4(p, 1.0);
        SURFACE_VARYINGS_COPY(surfaceIn[i])
        EmitVertex();
    }
    EndPrimitive();
}
