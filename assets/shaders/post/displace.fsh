#version 460
// Samples the displaced image at coordinates moved radially from the centre and by the displacement image,
// blended in by the mask, with red and blue pulled apart along the radius.
#include <shaders/post/post_common.glsl>

struct DisplaceImageRecord
{
    int flip_y;
    float reserved0;
    float reserved1;
    float one;
};

layout(std140) uniform PostDisplaceParamsBuffer
{
    vec2 dsp_size;
    vec2 dsp_inv_size;
    vec2 dsp_offset_strength;
    vec2 dsp_radial_strength;
    float dsp_color_separation;
    uint dsp_tag_mask;
    vec2 dsp_pad;
    DisplaceImageRecord dsp_image;
    DisplaceImageRecord dsp_mask;
    DisplaceImageRecord dsp_displacement;
};

uniform sampler2D sImage;
uniform sampler2D sImageMask;
uniform sampler2D sImageDisplacement;
layout(location = 0) out vec4 outColor;

vec2 oriented(vec2 uv, DisplaceImageRecord record) { return record.flip_y != 0 ? vec2(uv.x, 1.0 - uv.y) : uv; }

vec4 image(vec2 uv) { return texture(sImage, oriented(uv, dsp_image)); }

void main()
{
    vec2 uv = gl_FragCoord.xy * dsp_inv_size;
    vec2 fromCentre = uv - 0.5;
    vec2 displacement = texture(sImageDisplacement, oriented(uv, dsp_displacement)).rg - 0.5;
    vec2 moved = 0.5 + fromCentre * dsp_radial_strength + displacement * dsp_offset_strength;
    float mask = texture(sImageMask, oriented(uv, dsp_mask)).r;
    vec2 target = mix(uv, moved, mask);
    vec2 separation = (target - 0.5) * dsp_color_separation * 0.01;
    vec4 centre = image(target);
    outColor = vec4(image(target + separation).r, centre.g, image(target - separation).b, centre.a);
}
