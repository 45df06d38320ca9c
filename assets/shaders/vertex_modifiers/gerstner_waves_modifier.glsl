#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierGerstnerWavesParams
{
	VertexModifierTransforms transforms;
	uvec4 directions[16]; // 64 words: half sine in bits 0-15, half cosine in bits 16-31
	vec4  phase;
	vec3  domain_scale;
	vec3  strength;
	vec3  position;
	float _zero0;
	float _zero1;
	float _zero2;
	float _zero3;
	float wave_length;
	float wave_steepness;
	int   octave_count;
	float octave_scale;
};

vec2 vertex_modifier_gerstner_direction(VertexModifierGerstnerWavesParams params, int i)
{
	uint word = params.directions[(i >> 2) & 15][i & 3];
	vec2 sc   = unpackHalf2x16(word);
	return vec2(sc.y, sc.x);
}

// A sum of trochoidal waves in the modifier's xz plane, one per octave.
void vertex_modifier_gerstner_waves_apply(VertexModifierGerstnerWavesParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input)
{
	vec3 local  = vertex_modifier_to_modifier_space(params.transforms, vtx_input.pos) * params.domain_scale;
	vec3 offset = vec3(0.0);
	float len   = max(params.wave_length, 1e-4);
	float amp   = 1.0;
	// Up to 128 octaves over the 64 directions: octave i takes direction i mod 64.
	for (int i = 0; i < clamp(params.octave_count, 1, 128); i++)
	{
		vec2 d  = vertex_modifier_gerstner_direction(params, i & 63);
		float k = 6.28318530718 / len;
		float f = k * dot(d, local.xz) - params.phase.x * sqrt(9.81 * k);
		float a = amp / k;
		offset += vec3(d.x * params.wave_steepness * a * cos(f), a * sin(f), d.y * params.wave_steepness * a * cos(f));
		len *= params.octave_scale;
		amp *= params.octave_scale;
	}
	vtx_input.pos += vertex_modifier_direction_from_modifier_space(params.transforms, offset * params.strength) * modifier_factor.factor;
}
