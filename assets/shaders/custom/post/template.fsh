#version 460
// A starting point for external post shaders: the source, three user images, four parameters and two colours,
// and the layer's G-buffer. This one tints the picture from Color 1 in the centre to Color 2 at the edges,
// Param 1 sets the strength of the vignette; Param 2, 3 and 4 above 1 lay Texture 1, 2 and 3 over it.
in vec2 vTexcoord0;

uniform sampler2D s_texture0;
uniform sampler2D sImage1;
uniform sampler2D sImage2;
uniform sampler2D sImage3;
uniform sampler2D sAlbedo;
uniform sampler2D sTextureDepth;
uniform sampler2D sNormalMaterial;
uniform sampler2D sShadow;

layout(std140) uniform CustomPostprocessParamsBuffer
{
    vec4 params;
    vec4 color1;
    vec4 color2;
    ivec4 flip_y;
};

layout(location = 0) out vec4 outColor;

vec2 imageUV(vec2 uv, int flip) { return flip != 0 ? vec2(uv.x, 1.0 - uv.y) : uv; }

void main()
{
    vec4 source = texture(s_texture0, vTexcoord0);
    float edge = clamp(length(vTexcoord0 - 0.5) * 1.4142 * params.x, 0.0, 1.0);
    vec3 tint = mix(color1.rgb, color2.rgb, edge * edge);
    vec4 overlays[3] = vec4[3](texture(sImage1, imageUV(vTexcoord0, flip_y.x)),
                               texture(sImage2, imageUV(vTexcoord0, flip_y.y)),
                               texture(sImage3, imageUV(vTexcoord0, flip_y.z)));
    vec3 amounts = clamp(params.yzw - 1.0, 0.0, 1.0);
    vec3 result = source.rgb * tint;
    for (int i = 0; i < 3; i++)
        result = mix(result, result * overlays[i].rgb, amounts[i] * overlays[i].a);
    outColor = vec4(result, source.a);
}
