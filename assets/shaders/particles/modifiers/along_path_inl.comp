#extension GL_EXT_buffer_reference_uvec2 : require
#include <shaders/particles/particle_types.glsl>

// 3 x 4 row-major samples of the path, five per second.
layout(buffer_reference, scalar) readonly buffer ParticlePathSamples
{
	vec4 rows[];
};

// Scalar layout; the path is the device address of its samples (a reference type here would not survive
// the cross-compilation round trip).
struct ParticleModifierAlongPath_Params
{
	float velocity;
	float attraction;
	int   samples_per_second;
	int   sample_count;
	uvec2 path_address;
};

vec3 particle_path_point(ParticleModifierAlongPath_Params params, int sample_index)
{
	ParticlePathSamples path = ParticlePathSamples(params.path_address);
	int i                    = clamp(sample_index, 0, params.sample_count - 1) * 3;
	return vec3(path.rows[i].w, path.rows[i + 1].w, path.rows[i + 2].w);
}

// Moves particles along the path by their age and attracts them towards it.
void particle_modifier_along_path(ParticleModifierAlongPath_Params params, inout ModifierFactor mf, ParticleLifecycleParams lifecycle_params, inout Particle p, uint id)
{
	if (params.sample_count < 2)
		return;
	float lived = (p.state.max_life - p.state.life) * params.velocity * float(params.samples_per_second);
	int i       = int(floor(lived));
	vec3 target = mix(particle_path_point(params, i), particle_path_point(params, i + 1), fract(lived));
	p.pos       = mix(p.pos, target, clamp(params.attraction * mf.factor, 0.0, 1.0));
}
