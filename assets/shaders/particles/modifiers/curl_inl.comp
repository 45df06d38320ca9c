#include <shaders/particles/particle_types.glsl>
#include <shaders/commons/falloff.glsl>

// Scalar layout: no padding after the vec3s.
struct ParticleModifierCurl_Params
{
	vec3  position;
	int   falloff;
	vec3  radius;
	int   inverse_falloff;
	vec3  strength;
	float noise_speed;
	vec3  noise_scale;
};

float particle_modifier_curl_weight(ParticleModifierCurl_Params params, ModifierFactor mf, Particle p)
{
	return falloff_weight(p.pos, params.position, params.radius, params.falloff, params.inverse_falloff) * mf.factor;
}

void particle_modifier_curl(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle_params, inout ModifierFactor mf, inout Particle p, uint id)
{
	vec3 flow = curl_noise(p.pos * params.noise_scale + params.noise_speed * float(p.state.seed & 1023u));
	p.pos += flow * params.strength * lifecycle_params.time_step * particle_modifier_curl_weight(params, mf, p);
}

// One noise sample per axis instead of the curl's finite differences.
void particle_modifier_curl_fast(ParticleModifierCurl_Params params, ParticleLifecycleParams lifecycle_params, inout ModifierFactor mf, inout Particle p, uint id)
{
	vec3 flow = simplex_noise3(p.pos * params.noise_scale + params.noise_speed);
	p.pos += flow * params.strength * lifecycle_params.time_step * particle_modifier_curl_weight(params, mf, p);
}
