#version 460
// Particles drawn as copies of a small mesh, each copy scaled by the size and moved to its particle, in the
// particle's colour.
#include <shaders/materials/commons_geometry.glsl>
#include <shaders/materials/commons_particles.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

void main()
{
    uint vertex = uint(SYS_VertexIndex);
    uint particle = batchParticle(vertex, uint(SYS_InstanceIndex));
    bool drawn = particleDrawn(particle);
    mat4 placement = mat4(instanced_mesh_size);
    placement[3] = vec4(drawn ? particlePosition(particle) : vec3(0.0), 1.0);
    vec4 colour = drawn ? prt_color(particle_states[particle]) : vec4(0.0);
    emitSurfaceVertex(vertexPosition(vertex), vertexNormal(vertex), vec4(colour.rgb, 1.0) * base_colour,
                      vertexUV0(vertex), placement, particle);
    if (!drawn)
        gl_Position = kParticleNotDrawn;
}
