#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#include <shaders/materials/commons_material_textures.glsl>

struct VertexModifierTextureDisplaceParams
{
	VertexModifierTransforms transforms;
	vec3  strength;
	float base;
	vec3  scale;
	int   inverse_falloff;
	vec3  position;
	int   displacement_mode; // 0 along the normal, 1 radial
	vec3  radius;
	int   absolute_value;
	int   falloff_row;
	int   material_index; // the record whose albedo texture is displaced with
	int   radial_mapping;
	int   smooth_displacement;
	int   mapping_plane; // 0 yz, 1 xz, 2 xy
	int   _pad0;
	int   _pad1;
	int   _pad2;
	int   texture_flag;
	int   _zero0;
	int   _zero1;
	float texture_scale;
};

vec2 vertex_modifier_texture_displace_uv(VertexModifierTextureDisplaceParams params, vec3 local)
{
	vec2 plane = params.mapping_plane == 0 ? local.yz : params.mapping_plane == 1 ? local.xz : local.xy;
	if (params.radial_mapping != 0)
		plane = vec2(atan(plane.y, plane.x) / 6.28318530718 + 0.5, length(plane));
	return plane * params.scale.xy * params.texture_scale + 0.5;
}

void vertex_modifier_texture_displace_apply(VertexModifierTextureDisplaceParams params, inout VertexInput vtx_input)
{
	if (params.texture_flag == 0)
		return;
	vec3 local = vertex_modifier_to_modifier_space(params.transforms, vtx_input.pos);
	vec2 uv    = vertex_modifier_texture_displace_uv(params, local);
	int index  = materialRecord(params.material_index).albedo_texture;
	// Smooth displacement reads a blurred mip.
	float value = materialTextureSampleLod(index, uv, params.smooth_displacement != 0 ? 2.0 : 0.0).r - params.base;
	if (params.absolute_value != 0)
		value = abs(value);
	float w  = vertex_modifier_falloff(params.transforms, vtx_input.pos, vec3(0.0), params.radius, params.falloff_row, params.inverse_falloff);
	vec3 dir = params.displacement_mode == 1 ? normalize(vtx_input.pos + vec3(1e-6)) : vtx_input.normal;
	vtx_input.pos += dir * params.strength * value * w;
}
