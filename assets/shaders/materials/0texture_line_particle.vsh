#version 460
// Particles drawn as lines from their previous to their current position, two vertices per particle.
#include <shaders/materials/commons_particles.glsl>
#include <shaders/materials/commons_surface_vertex.glsl>

void main()
{
    uint vertex = uint(SYS_VertexIndex);
    uint particle = batchParticle(vertex, uint(SYS_InstanceIndex));
    bool head = (vertex & 1u) != 0u;
    vec3 position = head ? particlePosition(particle) : particlePrevPosition(particle);
    vec3 direction = particlePosition(particle) - particlePrevPosition(particle);
    vec3 normal = length(direction) > 0.0 ? normalize(direction) : vec3(0.0, 1.0, 0.0);
    emitSurfaceVertex(position, normal, base_colour, vec2(head ? 1.0 : 0.0, 0.0), mat4(1.0), particle);
}
