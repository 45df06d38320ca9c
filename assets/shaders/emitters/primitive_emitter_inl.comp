#include <shaders/particles/particle_types.glsl>

struct ParticleEmitterPrimitive_Params
{
	mat4  transform;
	vec4  color;
	vec3  half_size;
	int   perimeter_only;
	int   primitive; // 0 sphere, 1 cube
	float lifetime;
	float lifetime_randomness;
	float emission;
	float seed;
	int   pending;
};

// A point in the unit sphere or cube (on its surface for the perimeter), scaled by the half size.
vec3 particle_emitter_primitive_point(ParticleEmitterPrimitive_Params params, uint s)
{
	vec3 r = random3(s) * 2.0 - 1.0;
	if (params.primitive == 1)
	{
		if (params.perimeter_only != 0)
		{
			int axis = int(hash_u32(s ^ 0xa511e9b3u) % 3u);
			r[axis]  = r[axis] < 0.0 ? -1.0 : 1.0;
		}
		return r * params.half_size;
	}
	vec3 d = length(r) > 1e-6 ? normalize(r) : vec3(0.0, 1.0, 0.0);
	float radius = params.perimeter_only != 0 ? 1.0 : pow(hash_to_float(s ^ 0x63d83595u), 1.0 / 3.0);
	return d * radius * params.half_size;
}

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	uint s     = hash_u32(id ^ floatBitsToUint(params.seed) ^ floatBitsToUint(lifecycle_params.time_step));
	vec3 local = particle_emitter_primitive_point(params, s);
	prt_spawn(p, id, (params.transform * vec4(local, 1.0)).xyz, params.color, params.lifetime, params.lifetime_randomness, params.seed);
}

// The screen emitter spawns over the transformed unit quad.
void particle_emitter_screen_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	uint s     = hash_u32(id ^ floatBitsToUint(params.seed) ^ floatBitsToUint(lifecycle_params.time_step));
	vec2 q     = random3(s).xy * 2.0 - 1.0;
	vec3 local = vec3(q * params.half_size.xy, 0.0);
	prt_spawn(p, id, (params.transform * vec4(local, 1.0)).xyz, params.color, params.lifetime, params.lifetime_randomness, params.seed);
}
