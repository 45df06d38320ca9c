#version 460
// Particles drawn as copies of a small mesh, each copy moved to its particle.
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_particles.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

void main()
{
    uint vertex = uint(SYS_VertexIndex);
    uint particle = batchParticle(vertex, uint(SYS_InstanceIndex));
    mat4 placement = mat4(1.0);
    placement[3] = vec4(particlePosition(particle), 1.0);
    emitSurfaceVertex(vertexPosition(vertex), vertexNormal(vertex), vec4(vertexAlbedo(vertex), 1.0) * base_colour,
                      vertexUV0(vertex), placement, particle);
}
