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

// Turns v about the vertical axis by the angle whose cosine and sine are c and s, the other way round.
vec3 face_unwrap_turn(vec3 v, float c, float s)
{
	return vec3(v.x * c - v.z * s, v.y, v.x * s + v.z * c);
}

// Unrolls the mesh about its vertical axis, face by face: a face turns about the axis until its normal faces +z,
// moves sideways by the arc it turned through at its plane's distance from the centre (times 1 + spacing), and is
// stretched about the foot of its plane. The factor blends from the mesh (0) to the unrolled band (1), so a small
// factor moves a face by a small part of the mesh's own size. The vertices of a separated face share its normal and
// its plane, so each face moves as one piece.
void vertex_modifier_face_unwrap_apply(VertexModifierFaceUnwrapParams params, inout ModifierFactor modifier_factor, inout VertexInput vtx_input)
{
	vec3  n      = dot(vtx_input.normal, vtx_input.normal) > 1e-12 ? normalize(vtx_input.normal) : vec3(0.0, 1.0, 0.0);
	float angle  = length(n.xz) > 1e-6 ? atan(n.x, n.z) : 0.0;
	float c      = cos(angle);
	float s      = sin(angle);
	float plane  = dot(vtx_input.pos, n);
	vec3  foot   = n * plane;
	vec3  target = face_unwrap_turn(foot + (vtx_input.pos - foot) * params.face_stretching, c, s);
	target.x    += angle * plane * (1.0 + params.unwrap_spacing);
	float w      = clamp(params.unwrap_factor * modifier_factor.factor, 0.0, 1.0);
	vtx_input.pos = mix(vtx_input.pos, target, w);
	vec3 turned   = mix(n, face_unwrap_turn(n, c, s), w);
	if (dot(turned, turned) > 1e-12)
		vtx_input.normal = normalize(turned);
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
