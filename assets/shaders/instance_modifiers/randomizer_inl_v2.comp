#include <shaders/instance_modifiers/instance_modifier_types.glsl>

struct InstanceModifierRandomizerV2_Params
{
	int   replace_rotation_scale;
	int   _pad0;
	int   replace_position;
	int   randomization_input;
	vec3  position_base;
	float position_base_factor;
	vec3  position_range;
	float position_range_factor;
	vec3  rotation_base; // radians
	float rotation_base_factor;
	vec3  rotation_range; // radians
	float rotation_range_factor;
	vec3  scale_base;
	float scale_base_factor;
	vec3  scale_range;
	float scale_range_factor;
};

void instance_modifier_randomizer_v2(InstanceModifierRandomizerV2_Params params, inout ModifierFactor mf, inout InstanceData instance, uint id)
{
	uint seed = hash_u32(instance_random_seed(instance, id, params.randomization_input));
	vec3 rp   = random3(seed) * 2.0 - 1.0;
	vec3 rr   = random3(seed ^ 0x9e3779b9u) * 2.0 - 1.0;
	vec3 rs   = random3(seed ^ 0x7f4a7c15u) * 2.0 - 1.0;
	float f   = mf.factor;

	vec3 offset   = params.position_base * params.position_base_factor + params.position_range * params.position_range_factor * rp * f;
	vec3 angles   = params.rotation_base * params.rotation_base_factor + params.rotation_range * params.rotation_range_factor * rr * f;
	vec3 scale    = params.scale_base * params.scale_base_factor + params.scale_range * params.scale_range_factor * rs * f;
	mat3 linear   = rotation_from_euler(angles) * mat3(scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z);
	if (params.replace_rotation_scale == 0)
		linear = instance_linear(instance) * linear;
	vec3 position = params.replace_position != 0 ? offset : instance_translation(instance) + offset;
	instance_set(instance, linear, position);
}
