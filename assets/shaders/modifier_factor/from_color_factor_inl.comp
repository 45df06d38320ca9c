#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorFromColor_Params
{
	vec4 color_factor;
	int  function;
};

void modifier_factor_from_color(ModifierFactorFromColor_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	mf.factor = modifier_factor_combine(mf.factor, dot(mf.color, params.color_factor), params.function);
}
