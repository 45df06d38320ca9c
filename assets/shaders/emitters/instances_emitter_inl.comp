#include <shaders/particles/particle_types.glsl>

struct ParticleEmitterInstances_Params
{
	vec4  color;
	vec3  half_size;
	float lifetime;
	vec3  position_randomness;
	float lifetime_randomness;
	float emission;
	float seed;
	int   pending;
	int   random_source_instance;
};

// Spawns at the instance's translation, jittered by the position randomness in the instance's frame.
void particle_emitter_instances_emit(ParticleEmitterInstances_Params params, vec4 row0, vec4 row1, vec4 row2, inout Particle p, uint id)
{
	uint s     = hash_u32(id ^ floatBitsToUint(params.seed));
	vec3 local = (random3(s) * 2.0 - 1.0) * params.position_randomness;
	vec3 world = vec3(dot(row0, vec4(local, 1.0)), dot(row1, vec4(local, 1.0)), dot(row2, vec4(local, 1.0)));
	prt_spawn(p, id, world, params.color, params.lifetime, params.lifetime_randomness, params.seed);
}
