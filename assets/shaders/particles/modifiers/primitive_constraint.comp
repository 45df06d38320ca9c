#version 460
// Keeps live particles inside a sphere of the given size: those outside are pulled back towards its surface.
#include <shaders/particles/particle_types.glsl>

layout(local_size_x = 64) in;

layout(std430) buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticleStatesData { ParticleState particle_states[]; };

struct PrimitiveConstraint_Params
{
	vec3  size;
	float strength;
	float time_step;
	uint  count;
};

uniform PrimitiveConstraintParamsBuffer { PrimitiveConstraint_Params params; };

void main()
{
	uint id = gl_GlobalInvocationID.x;
	if (id >= params.count || !prt_is_alive(particle_states[id]))
		return;
	uint at     = id * 3u;
	vec3 pos    = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
	vec3 half_size = max(params.size * 0.5, vec3(1e-6));
	float d     = length(pos / half_size);
	if (d <= 1.0)
		return;
	vec3 target = pos / d;
	pos         = mix(pos, target, clamp(params.strength * params.time_step, 0.0, 1.0));
	particle_positions[at]      = pos.x;
	particle_positions[at + 1u] = pos.y;
	particle_positions[at + 2u] = pos.z;
}
