#include <shaders/particles/particle_types.glsl>

struct ParticleModifierAttractor_Params
{
	vec3  position;
	float radius;
	float velocity;
};

// Pulls particles towards the point (pushes for a negative velocity); inside the radius they stop.
void particle_modifier_attractor(ParticleModifierAttractor_Params params, inout ModifierFactor mf, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	vec3 d     = params.position - p.pos;
	float dist = length(d);
	if (dist <= params.radius || dist < 1e-6)
		return;
	float step = min(params.velocity * lifecycle_params.time_step * mf.factor, dist - params.radius);
	p.pos += d / dist * step;
}
