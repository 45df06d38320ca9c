#version 460
// Marks, before a lifecycle step, the slots its emitters may fill: those dead after the step's ageing, decided
// by the same function the step runs. A scan of the marks gives every free slot its rank.
#include <shaders/particles/particle_types.glsl>

layout(local_size_x = 64) in;

layout(std430) readonly buffer ParticleStatesData { uvec4 particle_states[]; };
layout(std430) writeonly buffer ParticleFreeRanksData { uint particle_free_ranks[]; };

uniform ParticleLifecycleParamsBuffer { ParticleLifecycleParams lifecycle_params; };

void main()
{
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= uint(lifecycle_params.capacity))
		return;
	Particle p;
	p.pos   = vec3(0.0);
	p.state = prt_unpack_state(particle_states[id]);
	prt_step_age(p, lifecycle_params);
	particle_free_ranks[id] = prt_is_alive(p.state) ? 0u : 1u;
}
