#include <shaders/particles/particle_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ParticleModifierColorize_Params
{
	vec4  color;
	int   operation_mode; // 0 instance based, 1 noise based, 2 noise based on spawn, 3 all
	int   blend_mode;     // 0 from current, 1 from black, 2 from white, 3 all
	int   gradient_row;
	float randomness;
	float blend_from_previous;
};

void particle_modifier_colorize(ParticleModifierColorize_Params params, inout ModifierFactor mf, inout Particle p, uint id)
{
	float x = mf.factor;
	if (params.operation_mode == 1 || params.operation_mode == 3)
		x += simplex_noise(p.pos) * params.randomness;
	if (params.operation_mode == 2)
		x += (hash_to_float(p.state.seed) * 2.0 - 1.0) * params.randomness;
	vec4 target = params.gradient_row >= 0 ? gradient_sample(params.gradient_row, x) : params.color;
	vec4 from   = params.blend_mode == 1 ? vec4(0.0, 0.0, 0.0, 1.0) : params.blend_mode == 2 ? vec4(1.0) : prt_color(p.state);
	vec4 color  = mix(from, target, clamp(x, 0.0, 1.0));
	prt_set_color(p.state, mix(color, prt_color(p.state), 1.0 - params.blend_from_previous));
}
