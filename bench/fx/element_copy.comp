#version 460
// The least a compute pass over a particle container can cost on a device: each invocation copies its particle's
// position (and, with COPY_STATES, its 16 state bytes) into another buffer and does nothing else, reading and
// writing each as one vector, as the lifecycle program does.
layout(local_size_x = 64) in;

layout(scalar) readonly buffer SourcePositions { vec3 source_positions[]; };
layout(scalar) writeonly buffer TargetPositions { vec3 target_positions[]; };
#if COPY_STATES
layout(std430) readonly buffer SourceStates { uvec4 source_states[]; };
layout(std430) writeonly buffer TargetStates { uvec4 target_states[]; };
#endif

uniform ElementCopyParams { int element_count; };

void main()
{
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= uint(element_count))
		return;
	target_positions[id] = source_positions[id];
#if COPY_STATES
	target_states[id] = source_states[id];
#endif
}
