#include <shaders/particles/particle_types.glsl>

struct ParticleModifierGeometryAttractorParams
{
	float strength;
	float strength_modifier_factor;
	float min_distance;
	float min_distance_modifier_factor;
	float search_distance;
	int   first_surface_id;
	int   surface_count;
	int   seed;
	float reattach_probability;
	float _pad0;
	float _pad1;
	uint  nearest_face_buffer_size;
};

// Attaches each particle to a face of the linked surfaces (entry 0 = none yet, else face + 1) and pulls it
// towards that face's closest point.
void particle_modifier_geometry_attractor(ParticleModifierGeometryAttractorParams params, ParticleLifecycleParams lifecycle_params, inout ModifierFactor mf, inout Particle p, uint id, inout uint closest_face_idx)
{
	uint face_count = rt_surface_face_count(params.first_surface_id, params.surface_count);
	if (face_count == 0u)
		return;
	uint s = hash_u32(id ^ uint(params.seed));
	if (closest_face_idx == 0u || hash_to_float(s) < params.reattach_probability * lifecycle_params.time_step)
		closest_face_idx = rt_surface_face(params.first_surface_id, s % face_count) + 1u;
	vec3 target = rt_closest_point_on_face(closest_face_idx - 1u, p.pos);
	vec3 d      = target - p.pos;
	float dist  = length(d);
	float min_d = params.min_distance * (1.0 + params.min_distance_modifier_factor * mf.factor);
	if (dist <= min_d || dist > params.search_distance)
		return;
	float strength = params.strength * (1.0 + params.strength_modifier_factor * mf.factor);
	p.pos += d / dist * min(strength * lifecycle_params.time_step, dist - min_d);
}
