// Included once per geometry emitter: the emit function takes the names the emitter's params text defines
// (PARTICLE_EMITTER_GEOMETRY_EMIT_NAME, PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME).
#include <shaders/particles/particle_types.glsl>
#include <shaders/commons/falloff.glsl>
#include <shaders/geometry_partitioning/raytrace_commons.glsl>

#ifndef PARTICLE_EMITTER_GEOMETRY_PARAMS_STRUCT
#define PARTICLE_EMITTER_GEOMETRY_PARAMS_STRUCT
struct ParticleEmitterGeometry_Params
{
	int   area_constrained;
	int   _pad0;
	int   _pad1;
	int   _pad2;
	vec3  position;
	int   falloff;
	vec3  radius;
	int   inverse_falloff;
	vec4  color;
	float lifetime;
	float lifetime_randomness;
	float emission;
	float seed;
	float surface_distance;
	int   pending;
	int   first_surface;
	int   surface_count;
	int   transfer_alpha_to_modifier_factor;
};
#endif

// Spawns on a random face of the linked surfaces; the emitter's own factor chain scales the lifetime and,
// with area constraint, the falloff around the emitter's position decides whether the slot emits.
void PARTICLE_EMITTER_GEOMETRY_EMIT_NAME(ParticleEmitterGeometry_Params params, inout ModifierFactor modifier_factor, inout Particle p, uint id, int pending)
{
	uint faces = rt_surface_face_count(params.first_surface, params.surface_count);
	if (faces == 0u)
		return;
	// Hashed apart before they meet: id ^ pending repeats between particles of one step.
	uint s    = hash_u32(hash_u32(id) ^ (uint(pending) * 0x9e3779b9u) ^ floatBitsToUint(params.seed));
	uint face = rt_surface_face(params.first_surface, s % faces);
	vec3 pos  = rt_face_sample(face, random3(s).xy) + rt_face_normal(face) * params.surface_distance;
	if (params.area_constrained != 0 && falloff_weight(pos, params.position, params.radius, params.falloff, params.inverse_falloff) <= 0.0)
		return;
	modifier_factor.position = pos;
	modifier_factor          = PARTICLE_EMITTER_GEOMETRY_EMIT_EVALUATE_MODIFIER_NAME(modifier_factor);
	vec4 color               = params.color;
	if (params.transfer_alpha_to_modifier_factor != 0)
		color.a = clamp(modifier_factor.factor, 0.0, 1.0);
	prt_spawn(p, id, pos, color, params.lifetime * max(modifier_factor.factor, 0.0), params.lifetime_randomness, params.seed);
}
