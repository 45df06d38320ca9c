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
	int   texture_flag; // the texture is stored upside down
	int   _zero0;
	int   _zero1;
	float texture_scale;
};

vec2 vertex_modifier_texture_displace_uv(VertexModifierTextureDisplaceParams params, vec3 local)
{
	vec2 plane = params.mapping_plane == 0 ? local.yz : params.mapping_plane == 1 ? local.xz : local.xy;
	if (params.radial_mapping != 0)
		plane = vec2(atan(plane.y, plane.x) / 6.28318530718 + 0.5, length(plane));
	vec2 uv = plane * params.scale.xy * params.texture_scale;
	// On a plane v grows towards -y (or -z), as on the primitives: the image lies upright, as its albedo does.
	uv = params.radial_mapping != 0 ? uv + 0.5 : vec2(uv.x + 0.5, 0.5 - uv.y);
	return params.texture_flag != 0 ? vec2(uv.x, 1.0 - uv.y) : uv;
}

// The smoothed lookup averages a small cross around the point.
float vertex_modifier_texture_displace_value(int index, vec2 uv, bool smooth_lookup)
{
	float value = materialTextureSampleLod(index, uv, 0.0).r;
	if (!smooth_lookup)
		return value;
	const float d = 1.0 / 64.0;
	value += materialTextureSampleLod(index, uv + vec2(d, 0.0), 0.0).r;
	value += materialTextureSampleLod(index, uv - vec2(d, 0.0), 0.0).r;
	value += materialTextureSampleLod(index, uv + vec2(0.0, d), 0.0).r;
	value += materialTextureSampleLod(index, uv - vec2(0.0, d), 0.0).r;
	return value * 0.2;
}

void vertex_modifier_texture_displace_apply(VertexModifierTextureDisplaceParams params, inout VertexInput vtx_input)
{
	// Entry 0 of the material table stands for no texture.
	if (params.material_index == 0)
		return;
	vec3 local = vertex_modifier_to_modifier_space(params.transforms, vtx_input.pos);
	vec2 uv    = vertex_modifier_texture_displace_uv(params, local);
	int index  = materialRecord(params.material_index).albedo_texture;
	float value = vertex_modifier_texture_displace_value(index, uv, params.smooth_displacement != 0) - params.base;
	if (params.absolute_value != 0)
		value = abs(value);
	float w  = vertex_modifier_falloff(params.transforms, vtx_input.pos, vec3(0.0), params.radius, params.falloff_row, params.inverse_falloff);
	vec3 dir = params.displacement_mode == 1 ? vertex_modifier_radial_direction(params.transforms, vtx_input.pos, vtx_input.normal) : vtx_input.normal;
	vtx_input.pos += dir * params.strength * value * w;
}
