#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorDistanceRadial_Params
{
	mat4 inverse_frame; // includes 1 / radius per axis
	int  falloff_row;
	int  inverse_falloff;
	int  repeat_domain_x;
	int  repeat_domain_y;
	int  repeat_domain_z;
	int  influence_scope;
	int  function;
};

void modifier_factor_distance_radial(ModifierFactorDistanceRadial_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec3 p = (params.inverse_frame * vec4(modifier_factor_scope_position(mf, cs, params.influence_scope), 1.0)).xyz;
	// A repeated axis tiles the unit sphere every two units.
	vec3 tiled = mod(p + 1.0, 2.0) - 1.0;
	p          = mix(p, tiled, vec3(params.repeat_domain_x != 0, params.repeat_domain_y != 0, params.repeat_domain_z != 0));
	float v    = curve_falloff(params.falloff_row, length(p), params.inverse_falloff);
	mf.factor  = modifier_factor_combine(mf.factor, v, params.function);
}
