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
	// The angle grows with the distance along the axis. Blend mode 0 weighs the angle by the falloff; mode 1
	// twists fully and blends the untwisted and twisted positions by it.
	float a = params.angle * dot(local, axis) * (params.blend_mode != 0 ? 1.0 : w);
	float c = cos(a);
	float s = sin(a);
	vec3 rotated = local * c + cross(axis, local) * s + axis * dot(axis, local) * (1.0 - c);
	if (params.blend_mode != 0)
		rotated = mix(local, rotated, w);
	// The normal turns in the modifier's frame, the same way as the position.
	vec3 n = (params.transforms.modifier_inv * vec4(vtx_input.normal, 0.0)).xyz;
	n = n * c + cross(axis, n) * s + axis * dot(axis, n) * (1.0 - c);
	vtx_input.pos    = vertex_modifier_from_modifier_space(params.transforms, rotated);
	vtx_input.normal = normalize(vertex_modifier_direction_from_modifier_space(params.transforms, n));
}
