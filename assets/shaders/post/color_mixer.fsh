#version 460
// Each output channel is a row of the 3 x 3 mix applied to the source colour; then the hue turns.
#include <shaders/post/post_common.glsl>

layout(std140) uniform ColorMixerParamsBuffer
{
    vec2 mix_size;
    vec2 mix_inv_size;
    vec4 mix_red;
    vec4 mix_green;
    vec4 mix_blue;
    float mix_hue_shift;
};

uniform sampler2D s_texture0;
layout(location = 0) out vec4 outColor;

void main()
{
    vec4 source = texture(s_texture0, gl_FragCoord.xy * mix_inv_size);
    vec3 mixed = vec3(dot(source.rgb, mix_red.rgb), dot(source.rgb, mix_green.rgb), dot(source.rgb, mix_blue.rgb));
    if (mix_hue_shift != 0.0)
        mixed = postHueRotate(mixed, mix_hue_shift);
    outColor = vec4(mixed, source.a);
}
