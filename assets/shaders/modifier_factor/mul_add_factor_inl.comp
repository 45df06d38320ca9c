#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorMulAdd_Params
{
	float multiply;
	float add;
};

void modifier_factor_mul_add(ModifierFactorMulAdd_Params params, inout ModifierFactor mf)
{
	mf.factor = mf.factor * params.multiply + params.add;
}
