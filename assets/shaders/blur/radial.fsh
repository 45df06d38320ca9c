#version 460
// Radial chromatic aberration: red and blue are gathered along the line to the screen centre, outwards and
// inwards, over a length that grows with the distance from the centre; green stays.
#include <shaders/post/post_common.glsl>

layout(std140) uniform PostAberrationParamsBuffer
{
    vec2 ab_size;
    vec2 ab_inv_size;
    vec2 ab_jitter;
    vec2 ab_pad0;
    float ab_strength;
    float ab_spread;
    uint ab_tag_mask;
    float ab_pad1;
};

uniform sampler2D s_texture0;
layout(location = 0) out vec4 outColor;

const int kTaps = 8;

void main()
{
    vec2 uv = gl_FragCoord.xy * ab_inv_size;
    vec2 fromCentre = uv - 0.5;
    vec2 shift = fromCentre * length(fromCentre) * ab_strength * 0.05;
    vec4 centre = texture(s_texture0, uv);
    float red = 0.0, blue = 0.0;
    for (int i = 0; i < kTaps; i++)
    {
        float t = 1.0 + ab_spread * (float(i) / float(kTaps - 1) - 0.5);
        red += texture(s_texture0, postClampUV(uv - shift * t, ab_inv_size)).r;
        blue += texture(s_texture0, postClampUV(uv + shift * t, ab_inv_size)).b;
    }
    outColor = vec4(red / float(kTaps), centre.g, blue / float(kTaps), centre.a);
}
