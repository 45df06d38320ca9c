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
	vec4 color = params.use_gradient != 0 ? gradient_sample(params.gradient_row, mf.factor) : vec4(params.color * mf.factor, 1.0);
	if (params.mixing_mode == 1)
		instance.color *= color;
	else if (params.mixing_mode == 2)
		instance.color = vec4(instance.color.rgb + color.rgb, instance.color.a);
	else
		instance.color = color;
}
