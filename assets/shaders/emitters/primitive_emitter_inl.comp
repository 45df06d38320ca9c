#include <shaders/particles/particle_types.glsl>

// The record as the emitter writes it, its fields grouped into whole vectors: a device that reads storage buffers
// lane by lane pays for every member the step reads, so six vectors cost far less than a matrix and seven scalars.
struct ParticleEmitterPrimitive_Params
{
	vec4  transform_rows[4];   // the row-major transform
	vec4  color;
	vec4  half_size_perimeter; // xyz: half the size; w: "perimeter only" (0 or 1)
	vec4  shape;               // x: primitive (0 sphere, 1 cube), y: lifetime, z: its randomness, w: emission
	float seed;
	int   pending;
};

// Built column by column, so that the product with it is worked out exactly as with the matrix read whole.
mat4 particle_emitter_transform(ParticleEmitterPrimitive_Params params)
{
	vec4 r0 = params.transform_rows[0], r1 = params.transform_rows[1];
	vec4 r2 = params.transform_rows[2], r3 = params.transform_rows[3];
	return mat4(vec4(r0.x, r1.x, r2.x, r3.x), vec4(r0.y, r1.y, r2.y, r3.y), vec4(r0.z, r1.z, r2.z, r3.z),
	            vec4(r0.w, r1.w, r2.w, r3.w));
}

vec3 particle_emitter_half_size(ParticleEmitterPrimitive_Params params) { return params.half_size_perimeter.xyz; }

// A point in the unit sphere or cube (on its surface for the perimeter), scaled by the half size.
vec3 particle_emitter_primitive_point(ParticleEmitterPrimitive_Params params, uint s)
{
	vec3 r = random3(s) * 2.0 - 1.0;
	bool perimeter_only = params.half_size_perimeter.w != 0.0;
	if (int(params.shape.x) == 1)
	{
		if (perimeter_only)
		{
			int axis = int(hash_u32(s ^ 0xa511e9b3u) % 3u);
			r[axis]  = r[axis] < 0.0 ? -1.0 : 1.0;
		}
		return r * particle_emitter_half_size(params);
	}
	vec3 d = length(r) > 1e-6 ? normalize(r) : vec3(0.0, 1.0, 0.0);
	float radius = perimeter_only ? 1.0 : pow(hash_to_float(s ^ 0x63d83595u), 1.0 / 3.0);
	return d * radius * particle_emitter_half_size(params);
}

void particle_emitter_primitive_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	uint s     = hash_u32(id ^ floatBitsToUint(params.seed) ^ floatBitsToUint(lifecycle_params.time_step));
	vec3 local = particle_emitter_primitive_point(params, s);
	prt_spawn(p, id, (particle_emitter_transform(params) * vec4(local, 1.0)).xyz, params.color, params.shape.y, params.shape.z, params.seed);
}

// The screen emitter spawns over the transformed unit quad.
void particle_emitter_screen_emit(ParticleEmitterPrimitive_Params params, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	uint s     = hash_u32(id ^ floatBitsToUint(params.seed) ^ floatBitsToUint(lifecycle_params.time_step));
	vec2 q     = random3(s).xy * 2.0 - 1.0;
	vec3 local = vec3(q * particle_emitter_half_size(params).xy, 0.0);
	prt_spawn(p, id, (particle_emitter_transform(params) * vec4(local, 1.0)).xyz, params.color, params.shape.y, params.shape.z, params.seed);
}
