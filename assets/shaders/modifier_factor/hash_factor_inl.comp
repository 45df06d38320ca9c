#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/commons/noise.glsl>

struct ModifierFactorHash_Params
{
	int   function;
	float multiplier;
	float range;
	float base;
};

void modifier_factor_hash(ModifierFactorHash_Params params, inout ModifierFactor mf)
{
	float v = hash_to_float(mf.element_id) * params.multiplier;
	if (params.range != 0.0)
		v = mod(v, params.range);
	mf.factor = modifier_factor_combine(mf.factor, v + params.base, params.function);
}
