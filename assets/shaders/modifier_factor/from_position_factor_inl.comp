#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorPosition_Params
{
	mat4 frame;
	int  function;
};

// The factor is the element's height in the node's frame.
void modifier_factor_from_position(ModifierFactorPosition_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec3 p    = (params.frame * vec4(mf.position, 1.0)).xyz;
	mf.factor = modifier_factor_combine(mf.factor, p.y, params.function);
}
