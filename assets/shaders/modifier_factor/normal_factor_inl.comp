#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorNormal_Params
{
	vec3 direction;
	int  wrap_around;
	int  function;
	int  influence_scope;
};

void modifier_factor_normal(ModifierFactorNormal_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec3 n = mf.normal;
	if (params.influence_scope == 1)
		n = normalize(mat3(cs.mat_local_to_model) * n);
	vec3 d  = length(params.direction) > 0.0 ? normalize(params.direction) : vec3(0.0, 1.0, 0.0);
	float c = dot(normalize(n), d);
	// Wrap around maps the whole sphere to 0..1 instead of the facing half only.
	float v   = params.wrap_around != 0 ? c * 0.5 + 0.5 : max(c, 0.0);
	mf.factor = modifier_factor_combine(mf.factor, v, params.function);
}
