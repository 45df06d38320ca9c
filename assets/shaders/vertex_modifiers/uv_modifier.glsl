#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

struct VertexModifierUVParams
{
	mat4 uv_transform;
	uint override_original; // the first byte is the flag
	int  override_mode;     // 0 x-y, 1 y-z, 2 x-z, 3 radial
};

void vertex_modifier_uv_apply(VertexModifierUVParams params, inout VertexInput vtx_input)
{
	vec2 uv = vtx_input.uv0;
	if ((params.override_original & 0xffu) != 0u)
	{
		vec3 p = vtx_input.pos;
		if (params.override_mode == 1)
			uv = p.yz;
		else if (params.override_mode == 2)
			uv = p.xz;
		else if (params.override_mode == 3)
			uv = vec2(atan(p.z, p.x) / 6.28318530718 + 0.5, length(p.xz));
		else
			uv = p.xy;
	}
	vtx_input.uv0 = (params.uv_transform * vec4(uv, 0.0, 1.0)).xy;
}
