#ifndef VERTEX_MODIFIER_TYPES_GLSL
#define VERTEX_MODIFIER_TYPES_GLSL

#include <shaders/modifier_factor/modifier_factor_types.glsl>
#include <shaders/commons/noise.glsl>
#include <shaders/materials/commons_curves.glsl>

// The vertex a mesh program's modifier chain works on. The fragment stage fills vLocalPos and
// vCameraRelativeWorldPos from its inputs.
struct VertexInput
{
	vec3 pos;
	vec3 normal;
	vec4 color;
	vec2 uv0;
	vec2 uv1;
	vec3 vLocalPos;
	vec3 vCameraRelativeWorldPos;
	uint vertex_id;
};

// The matrices that lead a transformable vertex modifier's parameters: W is the matrix its item was handed,
// T the modifier's own frame. The modifier acts in the local space of every mesh it is linked to, placed there
// by T, so each renderer is deformed about its own frame.
struct VertexModifierTransforms
{
	mat4 world_inv;
	mat4 world;
	mat4 modifier;
	mat4 modifier_inv;
	mat4 local_to_modifier;     // T^-1 * W
	mat4 local_to_modifier_inv; // (T^-1 * W)^-1
};

vec3 vertex_modifier_to_modifier_space(VertexModifierTransforms t, vec3 p)
{
	return (t.modifier_inv * vec4(p, 1.0)).xyz;
}

vec3 vertex_modifier_from_modifier_space(VertexModifierTransforms t, vec3 p)
{
	return (t.modifier * vec4(p, 1.0)).xyz;
}

// A direction of the modifier's frame in the mesh's local space.
vec3 vertex_modifier_direction_from_modifier_space(VertexModifierTransforms t, vec3 d)
{
	return (t.modifier * vec4(d, 0.0)).xyz;
}

vec3 vertex_modifier_centre(VertexModifierTransforms t)
{
	return vertex_modifier_from_modifier_space(t, vec3(0.0));
}

// Away from the modifier's centre; along the normal where the vertex sits on the centre.
vec3 vertex_modifier_radial_direction(VertexModifierTransforms t, vec3 pos, vec3 normal)
{
	vec3 d = pos - vertex_modifier_centre(t);
	return dot(d, d) > 1e-12 ? normalize(d) : normal;
}

// Falloff weight of a vertex in the modifier's frame: 1 at the centre, through the curve to 0 at the radius.
float vertex_modifier_falloff(VertexModifierTransforms t, vec3 pos, vec3 centre, vec3 radius, int falloff_row, int inverse)
{
	vec3 local = vertex_modifier_to_modifier_space(t, pos) - centre;
	return curve_falloff(falloff_row, length(local / max(abs(radius), vec3(1e-6))), inverse);
}

#endif
