#version 460
// Exposure, a tone curve, lift / gamma / gain grading, contrast and saturation, mixed with the source by blend.
#include <shaders/post/post_common.glsl>

layout(std140) uniform TonemapParamsBuffer
{
    vec2 tm_size;
    vec2 tm_inv_size;
    vec4 tm_lift;
    vec4 tm_exponent;
    vec4 tm_gain;
    vec4 tm_contrast;
    float tm_saturation;
    float tm_exposure;
    float tm_blend;
    int tm_type;
};

uniform sampler2D s_texture0;
layout(location = 0) out vec4 outColor;

vec3 uncharted(vec3 x)
{
    const float a = 0.15, b = 0.50, c = 0.10, d = 0.20, e = 0.02, f = 0.30;
    return ((x * (a * x + c * b) + d * e) / (x * (a * x + b) + d * f)) - e / f;
}

vec3 toneCurve(vec3 x)
{
    switch (tm_type)
    {
    case 1: // ACES fit
        return (x * (2.51 * x + 0.03)) / (x * (2.43 * x + 0.59) + 0.14);
    case 2:
        return uncharted(2.0 * x) / uncharted(vec3(11.2));
    case 3:
        return x / (1.0 + x);
    case 4: // Haarm-Peter Duiker's curve through the Hejl-Burgess-Dawson fit, display gamma included
    {
        vec3 y = max(vec3(0.0), x - 0.004);
        return (y * (6.2 * y + 0.5)) / (y * (6.2 * y + 1.7) + 0.06);
    }
    default:
        return 1.0 - exp(-x);
    }
}

void main()
{
    vec4 source = texture(s_texture0, gl_FragCoord.xy * tm_inv_size);
    vec3 c = clamp(postFinite(source.rgb), 0.0, 65504.0);
    vec3 mapped = clamp(toneCurve(c * tm_exposure), 0.0, 1.0);
    vec3 graded = pow(max(tm_lift.rgb + (tm_gain.rgb - tm_lift.rgb) * mapped, 0.0), tm_exponent.rgb);
    vec3 contrast = tm_contrast.rgb + tm_contrast.a;
    graded = (graded - 0.5) * contrast + 0.5;
    graded = clamp(postSaturation(graded, tm_saturation), 0.0, 1.0);
    vec3 result = mix(c, graded, tm_blend);
    outColor = vec4(clamp(postFinite(result), 0.0, 65504.0), 1.0);
}
