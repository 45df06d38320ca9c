#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierNoiseParams
{
	VertexModifierTransforms transforms;
	vec3  phase;
	float phase_time;
	vec3  noise_scale;
	int   falloff_row;
	vec3  strength;
	int   inverse_falloff;
	vec3  position;
	int   relative_to_modifier;
	vec3  radius;
	int   displacement_mode; // 0 along the normal, 1 radial
	float noise_base;
	int   absolute_value;
	int   influence_scope;
};

void vertex_modifier_noise_apply(VertexModifierNoiseParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input, CoordinateSystemTrasforms cs_transforms)
{
	vec3 p = params.relative_to_modifier != 0 ? vertex_modifier_to_modifier_space(params.transforms, vtx_input.pos) : vtx_input.pos;
	if (params.influence_scope == 1)
		p = (cs_transforms.mat_local_to_model * vec4(p, 1.0)).xyz;
	float n = simplex_noise(p * params.noise_scale + params.phase + vec3(params.phase_time)) - params.noise_base;
	if (params.absolute_value != 0)
		n = abs(n);
	float w   = vertex_modifier_falloff(params.transforms, vtx_input.pos, vec3(0.0), params.radius, params.falloff_row, params.inverse_falloff);
	vec3 dir  = params.displacement_mode == 1 ? vertex_modifier_radial_direction(params.transforms, vtx_input.pos, vtx_input.normal) : vtx_input.normal;
	vtx_input.pos += dir * params.strength * n * w * modifier_factor.factor;
}
