#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierTwistParams
{
	VertexModifierTransforms transforms;
	vec3  twist_axis;
	float angle; // radians per unit along the axis
	vec3  position;
	int   blend_mode;
	vec3  radius;
	int   falloff_row;
	int   inverse_falloff;
};

void vertex_modifier_twist_apply(VertexModifierTwistParams params, inout VertexInput vtx_input)
{
	vec3 axis  = length(params.twist_axis) > 0.0 ? normalize(params.twist_axis) : vec3(0.0, 0.0, 1.0);
	vec3 local = vertex_modifier_to_modifier_space(params.transforms, vtx_input.pos);
	float w    = vertex_modifier_falloff(params.transforms, vtx_input.pos, vec3(0.0), params.radius, params.falloff_row, params.inverse_falloff);
	// Blend mode 1 twists by the falloff weight alone; 0 by the distance along the axis, weighted.
	float a = params.blend_mode != 0 ? params.angle * w : params.angle * dot(local, axis) * w;
	float c = cos(a);
	float s = sin(a);
	vec3 rotated  = local * c + cross(axis, local) * s + axis * dot(axis, local) * (1.0 - c);
	vec3 normal   = vtx_input.normal * c + cross(axis, vtx_input.normal) * s + axis * dot(axis, vtx_input.normal) * (1.0 - c);
	vtx_input.pos = vertex_modifier_from_modifier_space(params.transforms, rotated);
	vtx_input.normal = normal;
}
