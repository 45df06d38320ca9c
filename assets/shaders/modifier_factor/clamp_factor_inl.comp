#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorClamp_Params
{
	float lower_bound;
	float upper_bound;
	int   lower_bound_enable;
	int   upper_bound_enable;
};

void modifier_factor_clamp(ModifierFactorClamp_Params params, inout ModifierFactor mf)
{
	if (params.lower_bound_enable != 0)
		mf.factor = max(mf.factor, params.lower_bound);
	if (params.upper_bound_enable != 0)
		mf.factor = min(mf.factor, params.upper_bound);
}
