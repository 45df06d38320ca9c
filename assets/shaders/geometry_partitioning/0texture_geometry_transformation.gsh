#version 460
// The geometry pass of a material: its vertex stage's triangles, as drawn, for the passes that consume
// transformed geometry.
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
    for (int i = 0; i < 3; i++)
    {
        gl_Position = gl_in[i].gl_Position;
        SURFACE_VARYINGS_COPY(surfaceIn[i])
        EmitVertex();
    }
    EndPrimitive();
}
