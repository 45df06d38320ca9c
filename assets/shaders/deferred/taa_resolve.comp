#version 460
// Temporal resolve: the new frame blended into its reprojected history, the history clipped to the new frame's
// neighbourhood (mean +- gamma standard deviations in YCoCg) so that stale colours do not ghost.
// TAA_LUMINANCE_WEIGHTING weights both by inverse luminance, which keeps bright sparks from flickering.
// TAA_WITHOUT_DEBUG leaves the debug image alone, for callers whose debug image nothing shows.
#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "TAAResolveParamsBuffer" (16 bytes).
uniform TAAResolveParamsBuffer
{
    float taa_new_frame_blend;
    float taa_gamma;
    float taa_reserved0;
    float taa_reserved1;
};

uniform sampler2D sTargetCurrent;
uniform sampler2D sTargetPrevious;
uniform sampler2D sTextureDepth;
writeonly uniform image2D imTarget;
#ifndef TAA_WITHOUT_DEBUG
writeonly uniform image2D imDebug;
#endif

vec3 toYCoCg(vec3 c) { return vec3(0.25 * c.r + 0.5 * c.g + 0.25 * c.b, 0.5 * c.r - 0.5 * c.b, -0.25 * c.r + 0.5 * c.g - 0.25 * c.b); }
vec3 fromYCoCg(vec3 c) { return vec3(c.x + c.y - c.z, c.x + c.z, c.x - c.y - c.z); }

// Clips the history towards the neighbourhood's centre until it lies inside its box.
vec3 clipToBox(vec3 history, vec3 centre, vec3 extent)
{
    vec3 offset = history - centre;
    vec3 units = abs(offset / max(extent, vec3(1e-5)));
    float largest = max(units.x, max(units.y, units.z));
    return largest > 1.0 ? centre + offset / largest : history;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);

    // The new frame is read at texel centres: the neighbourhood's middle tap is the pixel itself.
    vec3 current = vec3(0.0);
    vec3 mean = vec3(0.0), square = vec3(0.0);
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
        {
            vec3 c = toYCoCg(texelFetch(sTargetCurrent, clamp(pixel + ivec2(x, y), ivec2(0), size - 1), 0).rgb);
            if (x == 0 && y == 0)
                current = c;
            mean += c;
            square += c * c;
        }
    mean /= 9.0;
    vec3 deviation = sqrt(max(square / 9.0 - mean * mean, vec3(0.0)));

    // Where this pixel was in the previous frame: its world position through the previous camera.
    // The depth is sampled nearest: the fetch of the texel under the pixel's centre reads the same.
    ivec2 depth_size = textureSize(sTextureDepth, 0);
    float depth = texelFetch(sTextureDepth, min(ivec2(uv * vec2(depth_size)), depth_size - 1), 0).r;
    vec2 previous_uv = uv;
    if (depth < 1.0)
    {
        vec3 view = deferredDispatchViewPosition(uv, depth);
        vec4 world = deferred_params.mViewInverse * vec4(view, 1.0);
        vec4 clip = deferred_params.mProjectionPrevious * (deferred_params.mViewPrevious * world);
        if (clip.w > 1e-6)
            previous_uv = deferredUVFromClip(clip.xy / clip.w);
    }
    bool inside = all(greaterThanEqual(previous_uv, vec2(0.0))) && all(lessThanEqual(previous_uv, vec2(1.0)));
    vec3 history = toYCoCg(textureLod(sTargetPrevious, previous_uv, 0.0).rgb);
    if (!inside || any(isnan(history)) || any(isinf(history)))
        history = current;
    history = clipToBox(history, mean, deviation * max(taa_gamma, 0.0) + 1e-4);

    float blend = clamp(taa_new_frame_blend, 0.0, 1.0);
#ifdef TAA_LUMINANCE_WEIGHTING
    float weight_current = blend / (1.0 + current.x);
    float weight_history = (1.0 - blend) / (1.0 + history.x);
    vec3 resolved = (current * weight_current + history * weight_history) / max(weight_current + weight_history, 1e-6);
#else
    vec3 resolved = mix(history, current, blend);
#endif
    imageStore(imTarget, pixel, vec4(fromYCoCg(resolved), 1.0));
#ifndef TAA_WITHOUT_DEBUG
    imageStore(imDebug, pixel, vec4(abs(previous_uv - uv) * vec2(size) * 0.1, 0.0, 1.0));
#endif
}
