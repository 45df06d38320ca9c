#version 460
// One step of a particle population: ages the live particles, then runs the linked emitters, modifiers and
// factors in chain order on every particle.
#include <shaders/particles/particle_types.glsl>
#include <shaders/particles/particle_emission.glsl>

layout(local_size_x = 64) in;

// Read and written as whole vectors: the device may pay for each access of each lane, so one vec3 and one uvec4
// per particle cost far less than seven scalars.
layout(scalar) buffer ParticlePositionsData { vec3 particle_positions[]; };
// The positions the step starts from: the previous step's with position history, else the same buffer.
layout(scalar) readonly buffer ParticlePrevPositionsData { vec3 particle_prev_positions[]; };
layout(std430) buffer ParticleStatesData { uvec4 particle_states[]; };

uniform ParticleLifecycleParamsBuffer { ParticleLifecycleParams lifecycle_params; };

#inline <INLINE_PARTICLE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	// Large populations spread their groups over y.
	uint id = gl_GlobalInvocationID.y * gl_NumWorkGroups.x * gl_WorkGroupSize.x + gl_GlobalInvocationID.x;
	if (id >= uint(lifecycle_params.capacity))
		return;

	Particle p;
	p.pos   = particle_prev_positions[id];
	p.state = prt_unpack_state(particle_states[id]);
	prt_step_age(p, lifecycle_params);
	ParticleEmission emission = ParticleEmission(id, !prt_is_alive(p.state), 0);

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(p.pos, id);

#inline <INLINE_PARTICLE_MODIFIERS_TRANSFORM_BLOCK>

	particle_positions[id] = p.pos;
	particle_states[id]    = uvec4(p.state.color, floatBitsToUint(p.state.life), floatBitsToUint(p.state.max_life),
	                               p.state.seed);
}
