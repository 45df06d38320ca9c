#version 460
// Meshes: vertices pulled from the geometry's attribute buffers, placed by the draw and its instances.
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_instancing.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

void main()
{
    uint vertex = uint(SYS_VertexIndex);
    uint instance = uint(SYS_InstanceIndex);
    emitSurfaceVertex(vertexPosition(vertex), vertexNormal(vertex), vec4(vertexAlbedo(vertex), 1.0) * base_colour,
                      vertexUV0(vertex), instanceTransform(instance), instance);
}
