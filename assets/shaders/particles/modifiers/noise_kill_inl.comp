#include <shaders/particles/particle_types.glsl>
#include <shaders/commons/falloff.glsl>

struct ParticleModifierNoiseKill_Params
{
	vec3  position;
	int   falloff;
	vec3  radius;
	int   inverse_falloff;
	vec3  noise_scale;
	float noise_kill_range;
};

void particle_modifier_noise_kill(ParticleModifierNoiseKill_Params params, inout Particle p, uint id)
{
	float w     = falloff_weight(p.pos, params.position, params.radius, params.falloff, params.inverse_falloff);
	float noise = simplex_noise(p.pos * params.noise_scale) * 0.5 + 0.5;
	if (noise * w > 1.0 - params.noise_kill_range)
		prt_kill(p);
}
