#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorRangeRemap_Params
{
	float input_min;
	float input_max;
	float output_min;
	float output_max;
	int   min_out_of_bounds; // 0 clamp, 1 wrap, 2 keep, 3 set to zero, 4 set to one
	int   max_out_of_bounds;
};

float modifier_factor_range_remap_bound(float t, int rule)
{
	if (rule == 0)
		return clamp(t, 0.0, 1.0);
	if (rule == 1)
		return fract(t);
	if (rule == 3)
		return 0.0;
	if (rule == 4)
		return 1.0;
	return t;
}

void modifier_factor_range_remap(ModifierFactorRangeRemap_Params params, inout ModifierFactor mf)
{
	float range = params.input_max - params.input_min;
	float t     = range != 0.0 ? (mf.factor - params.input_min) / range : 0.0;
	if (t < 0.0)
		t = modifier_factor_range_remap_bound(t, params.min_out_of_bounds);
	else if (t > 1.0)
		t = modifier_factor_range_remap_bound(t, params.max_out_of_bounds);
	mf.factor = mix(params.output_min, params.output_max, t);
}
