#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorWrap_Params
{
	float min_value;
	float max_value;
};

void modifier_factor_wrap(ModifierFactorWrap_Params params, inout ModifierFactor mf)
{
	float range = params.max_value - params.min_value;
	if (range != 0.0)
		mf.factor = params.min_value + mod(mf.factor - params.min_value, range);
	else
		mf.factor = params.min_value;
}
