// Image instancing: one invocation per cell of a columns x rows grid laid over the Dimmensions rectangle in the
// chosen plane; the images sampled at the cell's centre colour, scale, turn and displace its instance, and the
// mask drops it.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>

layout(local_size_x = 64) in;

uniform sampler2D sColorImage;
uniform sampler2D sScaleImage;
uniform sampler2D sRotationImage;
uniform sampler2D sDisplacementImage;
uniform sampler2D sMaskImage;

struct ImageBlock
{
	uint  flip_y;
	uint  clip_01;
	float remap_from;
	float remap_to;
};

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	int   scale_sampling;
	int   rotation_sampling;
	int   color_sampling;
	int   plane;
	int   grid_pattern;
	uint  align_rotation_to_image;
	vec2  dimensions;
	int   columns;
	int   rows;
	vec3  base_scale;
	vec3  scale_factor;
	vec3  displacement_factor;
	vec3  base_rotation;   // half turns
	vec3  rotation_factor; // half turns
	float color_factor;
	ImageBlock color_block;
	ImageBlock scale_block;
	ImageBlock displacement_block;
	ImageBlock rotation_block;
	ImageBlock mask_block;
};

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

const float PI = 3.14159265358979;

// The image at uv, remapped into its range and clamped when asked; Luminance gives the same value on every
// channel.
vec4 sample_image(sampler2D image, ImageBlock block, vec2 uv, int sampling)
{
	if (block.flip_y != 0u)
		uv.y = 1.0 - uv.y;
	vec4 texel = textureLod(image, uv, 0.0);
	vec4 value = sampling == 0 ? vec4(vec3(dot(texel.rgb, vec3(0.2126, 0.7152, 0.0722))), texel.a) : texel;
	value.rgb = block.remap_from + value.rgb * (block.remap_to - block.remap_from);
	if (block.clip_01 != 0u)
		value = clamp(value, 0.0, 1.0);
	return value;
}

// A point of the rectangle's plane (a, b) and its offset along the plane's normal, in world axes.
vec3 plane_point(vec2 ab, float offset)
{
	if (plane == 0)
		return vec3(offset, ab.x, ab.y);
	if (plane == 1)
		return vec3(ab.x, offset, ab.y);
	return vec3(ab.x, ab.y, offset);
}

void main()
{
	uint id = generator_thread_index();
	uint count = uint(columns) * uint(rows);
	if (id >= count)
		return;

	int column = int(id % uint(columns));
	int row = int(id / uint(columns));
	vec2 cell = vec2(float(column) + 0.5, float(row) + 0.5);
	if (grid_pattern == 1 && (row & 1) == 1)
		cell.x += 0.5;
	vec2 uv = cell / vec2(columns, rows);
	if (sample_image(sMaskImage, mask_block, uv, 0).r < 0.5)
		return;

	vec4 colour = sample_image(sColorImage, color_block, uv, color_sampling);
	vec3 scale_value = sample_image(sScaleImage, scale_block, uv, scale_sampling).rgb;
	vec3 rotation_value = sample_image(sRotationImage, rotation_block, uv, rotation_sampling).rgb;
	float displacement = sample_image(sDisplacementImage, displacement_block, uv, 0).r;

	// Image rows run downward: the first row is the rectangle's top edge.
	vec2 ab = vec2(uv.x - 0.5, 0.5 - uv.y) * dimensions;
	vec3 position = plane_point(ab, 0.0) + plane_point(vec2(0.0), 1.0) * displacement * displacement_factor;
	vec3 scale = base_scale + scale_factor * scale_value;
	vec3 angles = base_rotation * PI;
	if (align_rotation_to_image != 0u)
		angles += rotation_factor * rotation_value * PI;

	InstanceData instance;
	instance_set(instance, rotation_from_euler(angles) * mat3(scale.x, 0.0, 0.0, 0.0, scale.y, 0.0, 0.0, 0.0, scale.z),
	             position);
	instance.color = vec4(mix(vec3(1.0), colour.rgb, color_factor), 1.0);
	instance.hash = id;
	instance.flipbook_card = 0u;

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(position, id);
	modifier_factor.color = instance.color;

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	generator_emit(instance);
}
