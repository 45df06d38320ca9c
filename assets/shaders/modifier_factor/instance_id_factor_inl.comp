#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorInstanceID_Params
{
	int   function;
	float multiplier;
	float range;
	float base;
};

// v = ((instance_id * multiplier) % range) + base
void modifier_factor_instance_id(ModifierFactorInstanceID_Params params, inout ModifierFactor mf)
{
	float v = float(mf.element_id) * params.multiplier;
	if (params.range != 0.0)
		v = mod(v, params.range);
	mf.factor = modifier_factor_combine(mf.factor, v + params.base, params.function);
}
