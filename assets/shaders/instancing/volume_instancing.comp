// Volume instancing: one invocation per cell of a grid over the box; a cell where the noise function rises
// above the threshold emits an instance, scaled by how far it rises and turned toward the function's
// gradient as far as the orientation blend asks.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	int   grid_x, grid_y, grid_z;
	vec3  box_min;
	vec3  box_size;
	vec3  base_scale;
	vec3  scale_factor;
	float function_scale;
	float function_threshold;
	float orientation_blend;
};

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

float volume_function(vec3 p)
{
	return simplex_noise(p * function_scale);
}

void main()
{
	uint id = generator_thread_index();
	ivec3 grid = ivec3(grid_x, grid_y, grid_z);
	if (id >= uint(grid.x * grid.y * grid.z))
		return;

	ivec3 cell = ivec3(int(id) % grid.x, (int(id) / grid.x) % grid.y, int(id) / (grid.x * grid.y));
	vec3 unit = (vec3(cell) + 0.5) / vec3(grid);
	float value = volume_function(unit * 4.0);
	if (value <= function_threshold)
		return;

	vec3 position = box_min + unit * box_size;
	vec3 scale = base_scale + scale_factor * (value - function_threshold);

	// Gradient by central differences, in the same units as the sampling.
	const float h = 0.01;
	vec3 gradient = vec3(volume_function(unit * 4.0 + vec3(h, 0, 0)) - volume_function(unit * 4.0 - vec3(h, 0, 0)),
	                     volume_function(unit * 4.0 + vec3(0, h, 0)) - volume_function(unit * 4.0 - vec3(0, h, 0)),
	                     volume_function(unit * 4.0 + vec3(0, 0, h)) - volume_function(unit * 4.0 - vec3(0, 0, h)));
	vec3 up = length(gradient) > 1e-6 ? normalize(mix(vec3(0, 1, 0), normalize(gradient), orientation_blend)) : vec3(0, 1, 0);
	vec3 side = normalize(abs(up.x) < 0.9 ? cross(up, vec3(1, 0, 0)) : cross(up, vec3(0, 0, 1)));
	mat3 linear = mat3(side * scale.x, up * scale.y, cross(side, up) * scale.z);

	InstanceData instance;
	instance_set(instance, linear, position);
	instance.color = vec4(1.0);
	instance.hash = hash_u32(id);
	instance.flipbook_card = 0u;

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(position, id);

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	generator_emit(instance);
}
