#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierFaceUnwrapParams
{
	float unwrap_factor;
	float face_stretching;
	float unwrap_spacing;
};

struct ModifierFactorFaceUnwrapFaceIdxParams
{
	int function;
};

struct ModifierFactorFaceUnwrapFactorParams
{
	int   function;
	float unwrap_factor;
	float unwrap_spacing;
};

// Separated meshes have three vertices per face.
uint face_unwrap_face_index(uint vertex_id)
{
	return vertex_id / 3u;
}

// Moves every face towards its own cell of a flat grid, by the factor.
void vertex_modifier_face_unwrap_apply(VertexModifierFaceUnwrapParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input)
{
	uint face   = face_unwrap_face_index(vtx_input.vertex_id);
	uint corner = vtx_input.vertex_id % 3u;
	vec2 cell   = vec2(float(face % 256u), float(face / 256u)) * (1.0 + params.unwrap_spacing);
	vec2 flat_corner = corner == 0u ? vec2(0.0) : corner == 1u ? vec2(1.0, 0.0) : vec2(0.0, 1.0);
	vec3 target = vec3(cell + flat_corner * params.face_stretching, 0.0);
	vtx_input.pos = mix(vtx_input.pos, target, clamp(params.unwrap_factor * modifier_factor.factor, 0.0, 1.0));
}

void modifier_factor_face_unwrap_face_idx(ModifierFactorFaceUnwrapFaceIdxParams params, inout ModifierFactor modifier_factor)
{
	modifier_factor.factor = modifier_factor_combine(modifier_factor.factor, float(face_unwrap_face_index(modifier_factor.element_id)), params.function);
}

void modifier_factor_face_unwrap_factor(ModifierFactorFaceUnwrapFactorParams params, inout ModifierFactor modifier_factor)
{
	float face = float(face_unwrap_face_index(modifier_factor.element_id));
	float v    = fract(face * params.unwrap_spacing) * params.unwrap_factor;
	modifier_factor.factor = modifier_factor_combine(modifier_factor.factor, v, params.function);
}
