// Ribbon instancing: one invocation per selected ribbon of a ribbon renderer's snapshot ring. It walks the
// ribbon from its newest snapshot back, every "Skip Segments" snapshots, and emits an instance at each one the
// particle has lived through, turned along the ribbon. Dead particles' ribbons emit nothing.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	int first_ribbon;
	int skip_ribbons;
	int skip_segments;
	int ribbon_count;
	int newest_slot;
	int ring_length;
};

readonly buffer RibbonPositionsData { float ribbon_positions[]; };
// y: snapshots the particle has lived through (0 when dead)
readonly buffer RibbonStatesData { uvec2 ribbon_states[]; };

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

vec3 ring_position(uint ribbon, int section)
{
	int slot = ((newest_slot - section) % ring_length + ring_length) % ring_length;
	uint e   = (uint(slot) * uint(ribbon_count) + ribbon) * 3u;
	return vec3(ribbon_positions[e], ribbon_positions[e + 1u], ribbon_positions[e + 2u]);
}

void main()
{
	uint id     = generator_thread_index();
	uint ribbon = uint(max(first_ribbon, 0)) + id * uint(max(skip_ribbons, 1));
	if (ring_length < 1 || ribbon >= uint(ribbon_count) || ribbon >= uint(ribbon_states.length()))
		return;
	int lived = int(min(ribbon_states[ribbon].y, uint(ring_length)));
	int step  = max(skip_segments, 1);
	for (int section = 0; section < lived; section += step)
	{
		vec3 position = ring_position(ribbon, section);
		vec3 along    = ring_position(ribbon, max(section - 1, 0)) - ring_position(ribbon, min(section + 1, lived - 1));
		vec3 forward  = length(along) > 1e-6 ? normalize(along) : vec3(0.0, 0.0, 1.0);
		vec3 side     = normalize(abs(forward.y) < 0.9 ? cross(vec3(0.0, 1.0, 0.0), forward) : cross(vec3(1.0, 0.0, 0.0), forward));
		mat3 linear   = mat3(side, cross(forward, side), forward);

		InstanceData instance;
		instance_set(instance, linear, position);
		instance.color         = vec4(1.0);
		instance.hash          = hash_u32(ribbon * 65537u + uint(section));
		instance.flipbook_card = 0u;

		CoordinateSystemTrasforms cs_transforms;
		cs_transforms.mat_local_to_model     = mat_identity();
		cs_transforms.mat_local_to_instance  = mat_identity();
		cs_transforms.mat_local_to_model_inv = mat_identity();
		ModifierFactor modifier_factor = modifier_factor_init(position, ribbon);

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

		if (!generator_emit(instance))
			return;
	}
}
