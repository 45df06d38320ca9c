#version 460
// Places the colour image (and the alpha image) on screen through rotation, screen scale and translation,
// scales and offsets their values and combines the result with the source.
#include <shaders/post/post_common.glsl>

layout(std140) uniform PostprocessParamsBuffer
{
    int si_operation;
    int si_color_as_alpha;
    float si_color_scale;
    float si_color_base;
    float si_alpha_scale;
    float si_alpha_base;
    int si_color_repeat;
    int si_alpha_repeat;
    float si_color_rotation;
    float si_alpha_rotation;
    int si_color_present;
    int si_alpha_present;
    float si_color_aspect;
    float si_alpha_aspect;
    int si_color_flip_y;
    int si_alpha_flip_y;
    vec2 si_color_translation;
    vec2 si_color_screen_scale;
    vec2 si_alpha_translation;
    vec2 si_alpha_screen_scale;
    mat4 si_color_matrix;
    mat4 si_alpha_matrix;
    vec2 si_size;
    vec2 si_inv_size;
    float si_saturation;
};

uniform sampler2D sImageColor;
uniform sampler2D sImageAlpha;
uniform sampler2D sImageSource;
layout(location = 0) out vec4 outColor;

// Screen coordinates (0..1, y down) to image coordinates: the image fills the screen height at scale 1.
vec2 placeImage(vec2 uv, mat4 rotation, vec2 scale, vec2 translation, float aspect, int flipY)
{
    float screenAspect = si_size.x * si_inv_size.y;
    vec2 p = uv - 0.5 - translation;
    p.x *= screenAspect;
    // The rows of the block are the matrix rows: multiplying on the left applies it to a column vector.
    p = (vec4(p, 0.0, 0.0) * rotation).xy;
    p /= max(abs(scale), vec2(1e-4)) * sign(scale + 1e-8);
    p.x /= max(aspect, 1e-4);
    vec2 t = p + 0.5;
    return flipY != 0 ? vec2(t.x, 1.0 - t.y) : t;
}

bool inside(vec2 t) { return all(greaterThanEqual(t, vec2(0.0))) && all(lessThanEqual(t, vec2(1.0))); }

void main()
{
    vec2 uv = gl_FragCoord.xy * si_inv_size;
    vec4 source = texture(sImageSource, uv);
    vec2 colorUV = placeImage(uv, si_color_matrix, si_color_screen_scale, si_color_translation, si_color_aspect,
                              si_color_flip_y);
    vec2 alphaUV = placeImage(uv, si_alpha_matrix, si_alpha_screen_scale, si_alpha_translation, si_alpha_aspect,
                              si_alpha_flip_y);
    vec4 colorSample = texture(sImageColor, colorUV);
    vec3 color = colorSample.rgb * si_color_scale + si_color_base;
    float coverage = (si_color_repeat != 0 || inside(colorUV)) ? colorSample.a : 0.0;
    float alpha = si_color_as_alpha != 0 ? postLuminance(colorSample.rgb) : texture(sImageAlpha, alphaUV).r;
    alpha = clamp(alpha * si_alpha_scale + si_alpha_base, 0.0, 1.0) * coverage;
    if (si_alpha_present != 0 && si_alpha_repeat == 0 && !inside(alphaUV))
        alpha = 0.0;

    vec3 result;
    switch (si_operation)
    {
    case 1: result = source.rgb + color * alpha; break;
    case 2: result = source.rgb * mix(vec3(1.0), color, alpha); break;
    case 3: result = mix(source.rgb, color, alpha * 0.5); break;
    case 4: result = mix(source.rgb, max(vec3(1.0) - source.rgb, 0.0), alpha * clamp(postLuminance(color), 0.0, 1.0)); break;
    default: result = mix(source.rgb, color, alpha); break;
    }
    outColor = vec4(postSaturation(result, si_saturation), source.a);
}
