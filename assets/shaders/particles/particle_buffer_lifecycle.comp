#version 460
// One step of a particle population: ages the live particles, then runs the linked emitters, modifiers and
// factors in chain order on every particle.
#include <shaders/particles/particle_types.glsl>

layout(local_size_x = 64) in;

layout(std430) buffer ParticlePositionsData { float particle_positions[]; };
layout(std430) readonly buffer ParticlePrevPositionsData { float particle_prev_positions[]; };
layout(std430) buffer ParticleStatesData { ParticleState particle_states[]; };

uniform ParticleLifecycleParamsBuffer { ParticleLifecycleParams lifecycle_params; };

#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	// Large populations spread their groups over y.
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= uint(lifecycle_params.capacity))
		return;

	// With position history the previous step's positions are read and the new ones written; a paused step
	// (no time) keeps both.
	Particle p;
	uint     at = id * 3u;
	if (lifecycle_params.time_step > 0.0)
		p.pos = vec3(particle_prev_positions[at], particle_prev_positions[at + 1u], particle_prev_positions[at + 2u]);
	else
		p.pos = vec3(particle_positions[at], particle_positions[at + 1u], particle_positions[at + 2u]);
	p.state = particle_states[id];

	if (lifecycle_params.reset != 0)
		prt_kill(p);
	if (prt_is_alive(p.state))
	{
		// The total life is capped with the remaining one, so that the age the modifiers read stays true.
		p.state.max_life = min(p.state.max_life, lifecycle_params.max_lifetime);
		p.state.life     = min(p.state.life, lifecycle_params.max_lifetime) - lifecycle_params.time_step;
		if (p.state.life <= 0.0)
			prt_kill(p);
	}

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(p.pos, id);

#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>

	particle_positions[at]      = p.pos.x;
	particle_positions[at + 1u] = p.pos.y;
	particle_positions[at + 2u] = p.pos.z;
	particle_states[id]         = p.state;
}
