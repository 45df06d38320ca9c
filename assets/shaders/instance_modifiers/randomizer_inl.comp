#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct InstanceModifierRandomizer_Params
{
	vec3  position;
	int   falloff_row;
	vec3  falloff_half_extents;
	int   inverse_falloff;
	vec3  position_base;
	int   _pad0;
	vec3  position_range;
	int   replace_rotation_scale;
	vec3  rotation_base;  // radians
	int   replace_position;
	vec3  rotation_range; // radians
	int   randomization_input;
	vec3  scale_base;
	int   gradient_row;
	vec3  scale_range;
	float randomness;
};

void instance_modifier_randomizer(InstanceModifierRandomizer_Params params, inout ModifierFactor mf, inout InstanceData instance, uint id)
{
	vec3 t      = instance_translation(instance);
	vec3 extent = max(abs(params.falloff_half_extents), vec3(1e-6));
	float w     = curve_falloff(params.falloff_row, length((t - params.position) / extent), params.inverse_falloff);
	w *= mf.factor * params.randomness;
	uint seed = hash_u32(instance_random_seed(instance, id, params.randomization_input));
	vec3 rp   = random3(seed) * 2.0 - 1.0;
	vec3 rr   = random3(seed ^ 0x9e3779b9u) * 2.0 - 1.0;
	vec3 rs   = random3(seed ^ 0x7f4a7c15u);

	vec3 offset   = (params.position_base + params.position_range * rp) * w;
	mat3 rotation = rotation_from_euler((params.rotation_base + params.rotation_range * rr) * w);
	vec3 scale    = mix(vec3(1.0), params.scale_base + params.scale_range * rs, w);
	mat3 linear   = params.replace_rotation_scale != 0 ? rotation * mat3(scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z)
	                                                   : instance_linear(instance) * rotation * mat3(scale.x, 0, 0, 0, scale.y, 0, 0, 0, scale.z);
	vec3 position = params.replace_position != 0 ? params.position + offset : t + offset;
	instance_set(instance, linear, position);
	if (params.gradient_row >= 0)
		instance.color = gradient_sample(params.gradient_row, hash_to_float(seed ^ 0x1b873593u));
}
