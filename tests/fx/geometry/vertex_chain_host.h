#pragma once
// A mesh vertex stage's modifier chain as a compute program: the variables the modifier calls use, around the
// inline points, over vertices of four vec4 each (position, normal, colour, uv), written back in place.
inline const char* const kVertexChainHost = R"(#include <shaders/materials/commons.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
layout(local_size_x = 64) in;
layout(std430) buffer HostVertices { vec4 host_vertices[]; };
uniform HostParams { uint host_vertex_count; };
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
void main()
{
	uint v = gl_GlobalInvocationID.x;
	if (v >= host_vertex_count)
		return;
	VertexInput vtx_input;
	vtx_input.pos                     = host_vertices[v * 4u].xyz;
	vtx_input.normal                  = host_vertices[v * 4u + 1u].xyz;
	vtx_input.color                   = host_vertices[v * 4u + 2u];
	vtx_input.uv0                     = host_vertices[v * 4u + 3u].xy;
	vtx_input.uv1                     = vec2(0.0);
	vtx_input.vLocalPos               = vtx_input.pos;
	vtx_input.vCameraRelativeWorldPos = vtx_input.pos;
	vtx_input.vertex_id               = v;
	CoordinateSystemTrasforms cs_transforms;
	cs_transforms.mat_local_to_model     = mat_identity();
	cs_transforms.mat_local_to_instance  = mat_identity();
	cs_transforms.mat_local_to_model_inv = mat_identity();
	ModifierFactor modifier_factor = modifier_factor_init(vtx_input.pos, v);
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
	host_vertices[v * 4u]      = vec4(vtx_input.pos, 1.0);
	host_vertices[v * 4u + 1u] = vec4(vtx_input.normal, 0.0);
	host_vertices[v * 4u + 2u] = vtx_input.color;
	host_vertices[v * 4u + 3u] = vec4(vtx_input.uv0, 0.0, 0.0);
}
)";
