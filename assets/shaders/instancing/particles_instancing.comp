// Particles instancing: one invocation per selected particle of a container; a live one emits an instance at
// its position in its colour, grown in at its birth and shrunk away at its end over "Fade InOut Lifetime"
// seconds.
#define INSTANCE_BUFFERS_WRITABLE
#include <shaders/instancing/instance_buffers.glsl>
#include <shaders/instance_modifiers/instance_modifier_types.glsl>
#include <shaders/instancing/generator_commons.glsl>
#include <shaders/particles/particle_types.glsl>

layout(local_size_x = 64) in;

layout(std140) uniform InstancingGeneratorParamsBuffer
{
	int   instancing_seed;
	int   first_particle;
	int   skip_particle;
	int   particle_capacity;
	float fade_in_out_lifetime;
};

readonly buffer ParticlePositionsData { float particle_positions[]; };
readonly buffer ParticleStatesData { ParticleState particle_states[]; };

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

void main()
{
	uint id       = generator_thread_index();
	uint particle = uint(max(first_particle, 0)) + id * uint(max(skip_particle, 1));
	if (particle >= uint(particle_capacity) || particle >= uint(particle_states.length()))
		return;
	ParticleState state = particle_states[particle];
	if (!prt_is_alive(state))
		return;

	vec3 position = vec3(particle_positions[particle * 3u], particle_positions[particle * 3u + 1u],
	                     particle_positions[particle * 3u + 2u]);
	float age     = max(state.max_life - state.life, 0.0);
	float fade    = fade_in_out_lifetime > 0.0 ? clamp(min(age, state.life) / fade_in_out_lifetime, 0.0, 1.0) : 1.0;

	InstanceData instance;
	instance_set(instance, mat3(fade), position);
	instance.color         = prt_color(state);
	instance.hash          = hash_u32(particle ^ uint(instancing_seed) * 0x9e3779b9u);
	instance.flipbook_card = 0u;

	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(position, particle);

#inline <INLINE_MODIFIERS_PRE_SPAWN_TRANSFORM_BLOCK>
#inline <INLINE_MODIFIERS_POST_SPAWN_TRANSFORM_BLOCK>

	generator_emit(instance);
}
