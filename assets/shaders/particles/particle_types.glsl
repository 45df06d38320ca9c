#ifndef PARTICLE_TYPES_GLSL
#define PARTICLE_TYPES_GLSL

#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/commons/noise.glsl>

// The 16 state bytes of a particle: packed colour, remaining life, total life, spawn seed.
struct ParticleState
{
	uint  color;
	float life;
	float max_life;
	uint  seed;
};

struct Particle
{
	vec3          pos;
	ParticleState state;
};

struct ParticleLifecycleParams
{
	float time_step;
	float max_lifetime;
	int   reset;
	int   capacity; // particles stepped; the buffers may hold more
};

bool prt_is_alive(ParticleState state)
{
	return state.life > 0.0;
}

void prt_kill(inout Particle p)
{
	p.state.life = 0.0;
}

ParticleState prt_unpack_state(uvec4 state)
{
	return ParticleState(state.x, uintBitsToFloat(state.y), uintBitsToFloat(state.z), state.w);
}

// The ageing that opens every step, before any emitter or modifier: a reset clears the population, and the total
// life is capped with the remaining one, so that the age the modifiers read stays true. The slots dead after it
// are the ones the step's emitters may fill.
void prt_step_age(inout Particle p, ParticleLifecycleParams params)
{
	if (params.reset != 0)
		prt_kill(p);
	if (prt_is_alive(p.state))
	{
		p.state.max_life = min(p.state.max_life, params.max_lifetime);
		p.state.life     = min(p.state.life, params.max_lifetime) - params.time_step;
		if (p.state.life <= 0.0)
			prt_kill(p);
	}
}

vec4 prt_color(ParticleState state)
{
	return unpackUnorm4x8(state.color);
}

void prt_set_color(inout ParticleState state, vec4 color)
{
	state.color = packUnorm4x8(clamp(color, 0.0, 1.0));
}

// Starts a particle in a dead slot; the lifetime is randomised by the given fraction.
void prt_spawn(inout Particle p, uint id, vec3 position, vec4 color, float lifetime, float randomness, float seed)
{
	uint s           = hash_u32(id ^ floatBitsToUint(seed));
	float life       = max(lifetime * (1.0 - randomness * hash_to_float(s)), 1e-3);
	p.pos            = position;
	p.state.life     = life;
	p.state.max_life = life;
	p.state.seed     = s;
	prt_set_color(p.state, color);
}

// 0 at birth, 1 at death.
float prt_age(ParticleState state)
{
	return state.max_life > 0.0 ? 1.0 - state.life / state.max_life : 1.0;
}

#endif
