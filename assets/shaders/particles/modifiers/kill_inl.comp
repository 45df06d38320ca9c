#include <shaders/particles/particle_types.glsl>

struct ParticleModifierKill_Params
{
	float factor_base;
	float factor_range;
	float min_lifetime;
	float max_lifetime;
};

// Kills particles whose factor leaves the band around the base, within the lifetime window.
void particle_modifier_kill(ParticleModifierKill_Params params, inout ModifierFactor mf, inout Particle p, uint id)
{
	float lived = p.state.max_life - p.state.life;
	if (lived < params.min_lifetime || lived > params.max_lifetime)
		return;
	if (abs(mf.factor - params.factor_base) > params.factor_range)
		prt_kill(p);
}
