#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierColorizeParams
{
	vec3  color;
	float alpha;
	int   use_gradient;
	float color_blend;
	float alpha_blend;
	int   gradient_row;
	int   mixing_mode; // 0 override, 1 modulate, 2 add
};

void vertex_modifier_colorize_apply(VertexModifierColorizeParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input)
{
	vec4 color = params.use_gradient != 0 ? gradient_sample(params.gradient_row, modifier_factor.factor) : vec4(params.color, params.alpha);
	vec4 mixed;
	if (params.mixing_mode == 1)
		mixed = vtx_input.color * color;
	else if (params.mixing_mode == 2)
		mixed = vtx_input.color + color;
	else
		mixed = color;
	// The factor picks the gradient's colour; without a gradient it weighs the change.
	float weight = params.use_gradient != 0 ? 1.0 : clamp(modifier_factor.factor, 0.0, 1.0);
	vtx_input.color.rgb = mix(vtx_input.color.rgb, mixed.rgb, params.color_blend * weight);
	vtx_input.color.a   = mix(vtx_input.color.a, mixed.a, params.alpha_blend * weight);
}
