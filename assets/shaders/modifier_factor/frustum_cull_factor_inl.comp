#include <shaders/modifier_factor/modifier_factor_types.glsl>

struct ModifierFactorFrustumCull_Params
{
	mat4  inverse_frame;
	mat4  view;
	mat4  projection;
	float instance_radius;
};

// 1 inside the camera's frustum, 0 outside. The frustum rides on the node: the element is placed in the node's frame
// (the inverse frame takes the renderer's space to it when one renderer draws the instances, the world otherwise), so
// moving or turning the node moves or turns the culled region with it.
void modifier_factor_frustum_cull(ModifierFactorFrustumCull_Params params, inout ModifierFactor mf, CoordinateSystemTrasforms cs)
{
	vec4 framed = params.inverse_frame * (cs.mat_local_to_model * vec4(mf.position, 1.0));
	vec4 clip   = params.projection * (params.view * vec4(framed.xyz, 1.0));
	float w    = abs(clip.w) + params.instance_radius;
	bool inside = clip.w > 0.0 && all(lessThanEqual(abs(clip.xy), vec2(w))) && clip.z >= -w && clip.z <= w;
	mf.factor   = inside ? 1.0 : 0.0;
}
