#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorCurveTransfer_Params
{
	int   curve_row;
	float input_min;
	float input_max;
	float output_amplitude;
	float output_base;
};

void modifier_factor_curve_transfer(ModifierFactorCurveTransfer_Params params, inout ModifierFactor mf)
{
	float range = params.input_max - params.input_min;
	float x     = range != 0.0 ? (mf.factor - params.input_min) / range : 0.0;
	mf.factor   = params.output_base + params.output_amplitude * curve_sample(params.curve_row, x);
}
