#include <shaders/particles/particle_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ParticleModifierSwirl_Params
{
	vec3  position;
	int   falloff_row;
	vec3  radius;
	int   inverse_falloff;
	float angular_velocity; // radians per second
	float velocity_randomness;
	float time_step;
	float angle_randomness;
	vec3  axis;
	vec3  scale;
};

vec3 rotate_about_axis(vec3 v, vec3 axis, float angle)
{
	float c = cos(angle);
	float s = sin(angle);
	return v * c + cross(axis, v) * s + axis * dot(axis, v) * (1.0 - c);
}

void particle_modifier_swirl(ParticleModifierSwirl_Params params, ParticleLifecycleParams lifecycle_params, inout ModifierFactor mf, inout Particle p, uint id)
{
	vec3 r     = max(abs(params.radius), vec3(1e-6));
	float w    = curve_falloff(params.falloff_row, length((p.pos - params.position) / r), params.inverse_falloff) * mf.factor;
	float rnd  = hash_to_float(p.state.seed ^ 0x5bd1e995u);
	vec3 axis  = normalize(params.axis + (random3(p.state.seed) - 0.5) * params.angle_randomness + vec3(1e-6));
	float v    = params.angular_velocity * (1.0 - params.velocity_randomness * rnd);
	vec3 local = (p.pos - params.position) / max(abs(params.scale), vec3(1e-6));
	p.pos      = params.position + rotate_about_axis(local, axis, v * lifecycle_params.time_step * w) * params.scale;
}
