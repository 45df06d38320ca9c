#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorFromCustom_Params
{
	int function;
	int component;
};

void modifier_factor_from_custom(ModifierFactorFromCustom_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	mf.factor = modifier_factor_combine(mf.factor, mf.custom[clamp(params.component, 0, 3)], params.function);
}
