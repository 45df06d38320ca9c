// Particle positions as the particle container keeps them: one vec3 per particle, tightly packed.
#ifndef COMMONS_PARTICLES_GLSL
#define COMMONS_PARTICLES_GLSL

readonly buffer ParticlePositionsData { float particle_positions[]; };
readonly buffer ParticlePrevPositionsData { float particle_prev_positions[]; };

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

// Particle renderers draw a mesh of many copies of the particle shape; each instance covers `copies` particles.
uniform InstancedMeshParamsBuffer
{
    uint instanced_mesh_copies;
    uint instanced_mesh_vertices_per_copy;
};

uint batchParticle(uint vertex, uint instance)
{
    return instance * instanced_mesh_copies + vertex / max(instanced_mesh_vertices_per_copy, 1u);
}

#endif
