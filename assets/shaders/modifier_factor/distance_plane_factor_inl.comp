#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/materials/commons_curves.glsl>

struct ModifierFactorDistancePlane_Params
{
	mat4 inverse_frame; // includes 1 / range
	int  falloff_row;
	int  inverse_falloff;
	int  mirror_domain;
	int  repeat_domain;
	int  influence_scope;
	int  function;
};

void modifier_factor_distance_plane(ModifierFactorDistancePlane_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	float d = (params.inverse_frame * vec4(modifier_factor_scope_position(mf, cs, params.influence_scope), 1.0)).z;
	if (params.mirror_domain != 0)
		d = abs(d);
	if (params.repeat_domain != 0)
		d = fract(d);
	// Behind the plane is outside the range.
	float v   = d < 0.0 ? 0.0 : curve_sample(params.falloff_row, clamp(d, 0.0, 1.0));
	v         = params.inverse_falloff != 0 ? 1.0 - v : v;
	mf.factor = modifier_factor_combine(mf.factor, v, params.function);
}
