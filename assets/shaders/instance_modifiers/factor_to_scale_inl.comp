#include <shaders/instance_modifiers/instance_modifier_types.glsl>

struct InstanceModifierFactorToScale_Params
{
	vec3 scale;
	int  mixing_mode; // 0 override, 1 modulate, 2 add
};

void instance_modifier_factor_to_scale(InstanceModifierFactorToScale_Params params, inout ModifierFactor mf, inout InstanceData instance)
{
	mat3 linear = instance_linear(instance);
	vec3 current = vec3(length(linear[0]), length(linear[1]), length(linear[2]));
	vec3 target  = params.scale * mf.factor;
	vec3 scale;
	if (params.mixing_mode == 1)
		scale = current * target;
	else if (params.mixing_mode == 2)
		scale = current + target;
	else
		scale = target;
	vec3 ratio = scale / max(current, vec3(1e-12));
	instance_set(instance, linear * mat3(ratio.x, 0, 0, 0, ratio.y, 0, 0, 0, ratio.z), instance_translation(instance));
}
