/*
 * Holds GLSL texts and block names for custom materials, post effects, texture generators and
 * texture processors. The pointers refer to string literals, so they stay valid for the whole run
 * and nobody frees them. Fragment texts read vTexcoord0, which the matching vertex text writes
 * from storage buffers indexed by vertex. The post fragment and texture processor texts hold a
 * placeholder that must be replaced before they compile.
 */
#include "shaders/template_texts.h"

const char* const ProcessInstanceModifiersParamsBuffer = "ProcessInstanceModifiersParamsBuffer";
const char* const InstancingGeneratorParamsBuffer = "InstancingGeneratorParamsBuffer";
const char* const InstancingTraceBouncesParamsBuffer = "InstancingTraceBouncesParamsBuffer";
// Spelled like the uniform block in TexGenCustomDefaultProgram; a lookup by this name finds that
// block only while both agree.
const char* const TexGenCustomParamsBuffer = "TexGenCustomParamsBuffer";
const char* const CustomPostprocessParamsBuffer = "CustomPostprocessParamsBuffer";

// Macro and function of a hook sit inside the same #if, so they go on together. Unedited,
// metalness has no incoming value and returns 1.0, discard answers false, and the others hand back
// what they got. The pieces join without a separator, so the space that ends a piece must stay.
const char* const MaterialOverrideTemplate =
    "\n\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ALBEDO 1\n"
    "vec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn albedo;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_EMISSIVE 1\n"
    "vec3 getMaterialEmissive(MaterialPropertiesGPU material, vec3 emissive, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn emissive;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_ROUGHNESS 1\n"
    "float getMaterialRoughness(MaterialPropertiesGPU material, float roughness, vec3 worldCoords, vec3 localCoords, "
    "vec3 worldNormal, vec3 localNormal)\n"
    "{\n\treturn roughness;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_METALNESS 1\n"
    "float getMaterialMetalness(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, "
    "vec3 localNormal)\n"
    "{\n\treturn 1.0;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_NORMAL 1\n"
    "vec3 getMaterialNormal(MaterialPropertiesGPU material, vec3 normal, vec3 worldCoords, vec3 localCoords, vec3 "
    "worldNormal, vec3 localNormal)\n"
    "{\n\treturn normal;\n}\n#endif\n"
    "\n"
    "#if 0\n#define MATERIAL_OVERRIDE_DISCARD 1\n"
    "bool getMaterialDiscard(MaterialPropertiesGPU material, vec3 worldCoords, vec3 localCoords, vec3 worldNormal, "
    "vec3 localNormal)\n"
    "{\n\treturn false;\n}\n#endif\n"
    "\n\n";

// Has the signature of the template's albedo hook but no #if 0, so it is active wherever the text
// is inserted. The incoming albedo is ignored and alpha becomes 1 too.
const char* const VoxelizerAlbedoOverride =
    "\n\n#define MATERIAL_OVERRIDE_ALBEDO 1\nvec4 getMaterialAlbedo(MaterialPropertiesGPU material, vec4 albedo, vec3 "
    "worldCoords, vec3 localCoords, vec3 worldNormal, vec3 localNormal)\n{\n\t//return vec4(vtx_input.vColor.rgb, "
    "1.0);\n\treturn vec4(1.0);\n}\n\n";

// At the #inline line outColor already holds the s_texture0 sample, so an empty block passes the
// picture through. A flip flag mirrors only its own coordinate: y 0.25 becomes 0.75. In std140
// param1 lies at byte 32 and txt1_flip_y at 48, 64 bytes in all; code that fills the buffer needs
// the same offsets.
const char* const PostCustomFragmentTemplate = R"(in vec2 vTexcoord0;

uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;

struct PostprocessParams
{
	vec2  resolution;
	vec2  inv_resolution;
	vec2  frustum_shift;
	vec2  _pad0;
	float param1;
	float param2;
	float _pad1;
	float _pad2;
	int   txt1_flip_y;
	int   txt2_flip_y;
	int   txt3_flip_y;
	int   _pad3;
};

layout (std140, row_major) uniform PostprocessParamsBuffer
{
	PostprocessParams params;
};

layout(location = 0) out vec4 outColor;

void main()
{
	outColor = texture(s_texture0, vTexcoord0);
	vec2 vTexcoord1 = vTexcoord0;
	vec2 vTexcoord2 = vTexcoord0;
	vec2 vTexcoord3 = vTexcoord0;
	if (params.txt1_flip_y != 0)
		vTexcoord1.y = 1.0 - vTexcoord1.y;
	if (params.txt2_flip_y != 0)
		vTexcoord2.y = 1.0 - vTexcoord2.y;
	if (params.txt3_flip_y != 0)
		vTexcoord3.y = 1.0 - vTexcoord3.y;
#inline <INLINE_POSTPROCESS_BLOCK>
}
)";

// The braces keep its locals apart from those of main. Alpha is scaled too: param1 of 0.5 halves
// all four channels.
const char* const PostCustomDefaultBlock = "\n{\n    outColor *= params.param1;\n}\n";

// Positions are plain floats because a vec3 array in std430 has a stride of 16 bytes, not 12.
// Vertex 2 reads coords 6, 7, 8 and uv0 4, 5. With SPIRV_VULKAN defined, v 0.25 becomes 0.75.
const char* const PostCustomVertexTemplate = R"(#version 430
#include <shaders/materials/commons.glsl>
#include <shaders/materials/commons_deferred.glsl>

layout(std430) buffer VTXCoords
{
	float coords[];
} vtx_coords;

layout(std430) buffer VTXUV0
{
	float uv0[];
} vtx_uv0;

vec3 vtx_coords_load(uint idx)
{
	return vec3(vtx_coords.coords[idx * 3u], vtx_coords.coords[idx * 3u + 1u], vtx_coords.coords[idx * 3u + 2u]);
}

vec2 vtx_uv0_load(uint idx)
{
	return vec2(vtx_uv0.uv0[idx * 2u], vtx_uv0.uv0[idx * 2u + 1u]);
}

#ifndef SPIRV_ENABLED
uniform int vtx_builtin_buffers = 0;
#else
#define vtx_builtin_buffers geometry_information.builtin_attribute_mask
#endif

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
	BasicDeferredParams basic_params;
};

out vec2 vTexcoord0;

void main()
{
	uint idx    = uint(SYS_VertexIndex);
	gl_Position = basic_params.mProjection * basic_params.mModelview * vec4(vtx_coords_load(idx), 1.0);
	vTexcoord0  = vtx_uv0_load(idx).xy;
#ifdef SPIRV_VULKAN
	vTexcoord0.y = 1.0 - vTexcoord0.y;
#endif
}
)";

// Paints one fixed colour and leaves params unread; the block is declared so that edited code can
// use it.
const char* const TexGenCustomDefaultProgram = R"(#include <shaders/materials/commons.glsl>

struct TexGenCustomParams
{
	vec2  resolution;
	vec2  resolutionInv;
	float param1;
	float param2;
	float _pad0;
	float _pad1;
};

in vec2 vTexcoord0;
layout(location = 0) out vec4 outColor;

layout (std140, row_major) uniform TexGenCustomParamsBuffer
{
	TexGenCustomParams params;
};

void main()
{
	outColor = vec4(1.0, 0.0, 0.5, 1.0);
}
)";

// Fetches vertices like PostCustomVertexTemplate, but coords and uv0 are global names here and v
// is not flipped.
const char* const TexGenCustomVertexTemplate = R"(#include <shaders/materials/commons.glsl>

layout (std140, row_major) uniform TransformParamsBuffer
{
	EntityTransformParams transform_params;
};

layout(std430) buffer VTXCoords
{
	float coords[];
};

layout(std430) buffer VTXUV0
{
	float uv0[];
};

out vec2 vTexcoord0;

void main()
{
	uint idx    = uint(SYS_VertexIndex);
	vec3 pos    = vec3(coords[idx * 3u], coords[idx * 3u + 1u], coords[idx * 3u + 2u]);
	gl_Position = transform_params.mProjection * transform_params.mModelView * vec4(pos, 1.0);
	vTexcoord0  = vec2(uv0[idx * 2u], uv0[idx * 2u + 1u]);
}
)";

// Each group covers 8 by 8 pixels: group (2, 1) with local invocation (3, 5) writes pixel (19,
// 13). Only the source's red channel is used, unfiltered from level 0, and spread over all four
// outputs. The eight scalars fill 32 bytes, so param_color starts at 32 in std140.
const char* const TexProcessCustomDefaultProgram = R"(#version 460
layout (local_size_x = 8, local_size_y = 8) in;

#include <shaders/materials/commons.glsl>

struct TextureProcessParams
{
	int   width;
	int   height;
	float width_inv;
	float height_inv;
	float param1;
	float param2;
	float param3;
	float param4;
	vec4  param_color;
	TextureResourceParams txt_params;
};

layout (std140, row_major) uniform TextureProcessParamsBuffer
{
	TextureProcessParams texture_process_params;
};

uniform sampler2D sSource;
// The caller replaces the format by that of the output texture.
layout(OUTPUT_FORMAT) uniform image2D imDest;

void main()
{
	ivec2 pixel = ivec2(gl_WorkGroupID.xy * gl_WorkGroupSize.xy + gl_LocalInvocationID.xy);
	float value = texelFetch(sSource, pixel, 0).r;
	imageStore(imDest, pixel, vec4(value));
}
)";
