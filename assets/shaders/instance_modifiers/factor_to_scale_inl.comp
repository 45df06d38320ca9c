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
	// The factor weighs the change: at 0 the instance keeps its scale.
	vec3 scale;
	if (params.mixing_mode == 1)
		scale = current * mix(vec3(1.0), params.scale, mf.factor);
	else if (params.mixing_mode == 2)
		scale = current + params.scale * mf.factor;
	else
		scale = mix(current, params.scale, mf.factor);
	vec3 ratio = scale / max(current, vec3(1e-12));
	instance_set(instance, linear * mat3(ratio.x, 0, 0, 0, ratio.y, 0, 0, 0, ratio.z), instance_translation(instance));
}
