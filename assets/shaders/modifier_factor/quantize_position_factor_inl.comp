#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorQuantizePosition_Params
{
	vec3 step_size;
	vec3 offset;
	int  quantize_x;
	int  quantize_y;
	int  quantize_z;
};

// Snaps the position later factors see to the grid.
void modifier_factor_quantize_position(ModifierFactorQuantizePosition_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec3 step    = max(abs(params.step_size), vec3(1e-6));
	vec3 snapped = floor((mf.position - params.offset) / step + 0.5) * step + params.offset;
	mf.position  = mix(mf.position, snapped, vec3(params.quantize_x != 0, params.quantize_y != 0, params.quantize_z != 0));
}
