// Helpers of the post-effect shaders.
#ifndef POST_COMMON_GLSL
#define POST_COMMON_GLSL

float postLuminance(vec3 c) { return dot(c, vec3(0.2126, 0.7152, 0.0722)); }

vec3 postSaturation(vec3 c, float amount) { return mix(vec3(postLuminance(c)), c, amount); }

// NaN and infinity become 0: one bad pixel must not spread through blurs and grading.
vec3 postFinite(vec3 c) { return mix(c, vec3(0.0), bvec3(uvec3(isnan(c)) | uvec3(isinf(c)))); }

// View distance of a depth sample in the renderer's convention.
float postViewDepth(float depth, float n, float f) { return 2.0 * n * f / max((f + n) - (f - n) * depth, 1e-6); }

// Rotation about the grey axis by `turns` of a full circle.
vec3 postHueRotate(vec3 c, float turns)
{
    const vec3 k = vec3(0.57735027);
    float a = turns * 6.28318531;
    float ca = cos(a), sa = sin(a);
    return c * ca + cross(k, c) * sa + k * dot(k, c) * (1.0 - ca);
}

// Texture coordinates of the pixel centre, kept half a texel inside so that repeating samplers do not wrap.
vec2 postClampUV(vec2 uv, vec2 texel) { return clamp(uv, 0.5 * texel, 1.0 - 0.5 * texel); }

#endif
