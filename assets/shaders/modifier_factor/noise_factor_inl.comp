#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/commons/noise.glsl>

struct ModifierFactorNoise_Params
{
	mat4  inverse_frame;
	vec3  domain_scale;
	int   function;
	vec3  domain_offset;
	float value_scale;
	float value_offset;
	int   influence_scope;
};

vec3 modifier_factor_noise_domain(ModifierFactorNoise_Params params, ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec3 p = modifier_factor_scope_position(mf, cs, params.influence_scope);
	return (params.inverse_frame * vec4(p, 1.0)).xyz * params.domain_scale + params.domain_offset;
}

void modifier_factor_noise_store(ModifierFactorNoise_Params params, inout ModifierFactor mf, float noise)
{
	mf.factor = modifier_factor_combine(mf.factor, noise * params.value_scale + params.value_offset, params.function);
}

void modifier_factor_noise_default(ModifierFactorNoise_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	modifier_factor_noise_store(params, mf, simplex_noise(modifier_factor_noise_domain(params, mf, cs)));
}

void modifier_factor_noise_simplex2(ModifierFactorNoise_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	modifier_factor_noise_store(params, mf, simplex_noise2(modifier_factor_noise_domain(params, mf, cs)));
}

void modifier_factor_noise_voronoi(ModifierFactorNoise_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	modifier_factor_noise_store(params, mf, voronoi_noise(modifier_factor_noise_domain(params, mf, cs)));
}
