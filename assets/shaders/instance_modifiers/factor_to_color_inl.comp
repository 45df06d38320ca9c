#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct InstanceModifierFactorToColor_Params
{
	vec3 color;
	int  use_gradient;
	int  gradient_row;
	int  mixing_mode; // 0 override, 1 modulate, 2 add
};

void instance_modifier_factor_to_color(InstanceModifierFactorToColor_Params params, inout ModifierFactor mf, inout InstanceData instance)
{
	// A gradient is sampled at the factor and applied whole; a plain colour is weighed by the factor, so at 0
	// the instance keeps its colour.
	bool gradient = params.use_gradient != 0;
	vec3 color    = gradient ? gradient_sample(params.gradient_row, mf.factor).rgb : params.color;
	float weight  = gradient ? 1.0 : mf.factor;
	vec3 current  = instance.color.rgb;
	if (params.mixing_mode == 1)
		current *= mix(vec3(1.0), color, weight);
	else if (params.mixing_mode == 2)
		current += color * weight;
	else
		current = mix(current, color, weight);
	instance.color = vec4(current, instance.color.a);
}
