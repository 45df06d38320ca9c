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

// The matrices that lead a transformable vertex modifier's parameters: W is the drawing renderer's world
// matrix, T the modifier's own frame.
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
	return (t.local_to_modifier * vec4(p, 1.0)).xyz;
}

vec3 vertex_modifier_from_modifier_space(VertexModifierTransforms t, vec3 p)
{
	return (t.local_to_modifier_inv * vec4(p, 1.0)).xyz;
}

// Falloff weight of a vertex in the modifier's frame: 1 at the centre, through the curve to 0 at the radius.
float vertex_modifier_falloff(VertexModifierTransforms t, vec3 pos, vec3 centre, vec3 radius, int falloff_row, int inverse)
{
	vec3 local = vertex_modifier_to_modifier_space(t, pos) - centre;
	return curve_falloff(falloff_row, length(local / max(abs(radius), vec3(1e-6))), inverse);
}

#endif
