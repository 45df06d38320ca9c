// Runs the modifier chain of a CPU placer over the instances it placed: every instance is read, handed to the
// injected transform blocks as `instance` with its `modifier_factor`, and written back.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform ProcessInstanceModifiersParamsBuffer
{
	uint process_instance_count;
};

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	// Large counts are dispatched as rows of groups over y.
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * 64u + gl_GlobalInvocationID.x;
	if (id >= process_instance_count)
		return;

	InstanceData instance;
	instance.m0            = instance_transforms[id * 3u + 0u];
	instance.m1            = instance_transforms[id * 3u + 1u];
	instance.m2            = instance_transforms[id * 3u + 2u];
	instance.color         = instance_color(id);
	instance.hash          = instance_hashes[id];
	instance.flipbook_card = instance_flipbook_cards[id];

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(instance_translation(instance), id);

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	instance_transforms[id * 3u + 0u] = instance.m0;
	instance_transforms[id * 3u + 1u] = instance.m1;
	instance_transforms[id * 3u + 2u] = instance.m2;
	instance_colors[id]               = uvec2(packHalf2x16(instance.color.xy), packHalf2x16(instance.color.zw));
	instance_flipbook_cards[id]       = instance.flipbook_card;
}
