// Particles as the particle container keeps them: one vec3 per particle, tightly packed, and 16 state bytes.
#ifndef COMMONS_PARTICLES_GLSL
#define COMMONS_PARTICLES_GLSL

#include <shaders/particles/particle_types.glsl>

readonly buffer ParticlePositionsData { float particle_positions[]; };
readonly buffer ParticlePrevPositionsData { float particle_prev_positions[]; };
readonly buffer ParticleStatesData { ParticleState particle_states[]; };

vec3 particlePosition(uint particle)
{
    return vec3(particle_positions[particle * 3u], particle_positions[particle * 3u + 1u],
                particle_positions[particle * 3u + 2u]);
}

vec3 particlePrevPosition(uint particle)
{
    return vec3(particle_prev_positions[particle * 3u], particle_prev_positions[particle * 3u + 1u],
                particle_prev_positions[particle * 3u + 2u]);
}

// Draws cover whole batches: ids past the buffers, and dead particles, are not drawn. Ids from the capacity up
// to the buffers' size are never stepped, so they stay dead.
bool particleDrawn(uint particle)
{
    return particle < uint(particle_states.length()) && prt_is_alive(particle_states[particle]);
}

// Particle renderers draw a mesh of many copies of the particle shape; each instance covers `copies` particles.
uniform InstancedMeshParamsBuffer
{
    float instanced_mesh_size;
    uint instanced_mesh_copies;
    uint instanced_mesh_vertices_per_copy;
#ifdef PARTICLE_MESH_LIT_BY_LIST
    uint instanced_mesh_surface_slot;
    uint instanced_mesh_light_count;
#endif
};

uint batchParticle(uint vertex, uint instance)
{
    return instance * instanced_mesh_copies + vertex / max(instanced_mesh_vertices_per_copy, 1u);
}

// Outside every clip volume: a copy whose vertices all land here is dropped whole.
const vec4 kParticleNotDrawn = vec4(0.0, 0.0, -2.0, 1.0);

#endif
