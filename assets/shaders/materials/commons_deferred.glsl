// The camera block of the deferred passes and of the full-screen draws.
#ifndef COMMONS_DEFERRED_GLSL
#define COMMONS_DEFERRED_GLSL

// "BasicDeferredParamsBuffer" (304 bytes): without a camera the matrices are identities and the ortho
// projection of the full-screen quad.
struct BasicDeferredParams
{
    mat4 mCameraWorld;
    mat4 mModelview;
    mat4 mViewInverse;
    mat4 mProjection;
    vec4 vFovParams; // (2 tan(fov/2) a, 2 tan(fov/2), tan(fov/2) a, tan(fov/2))
    vec4 vClipParams; // (near, far, 2 near far, far - near)
    vec4 vCameraPosition;
};

// "DeferredParams" (472 bytes), written by every deferred dispatch: C the frame camera, P the previous one.
struct DeferredParamsBlock
{
    mat4 mProjection; // jitter removed
    mat4 mProjectionPrevious;
    mat4 mCameraWorld;
    mat4 mCameraWorldPrevious;
    mat4 mViewInverse;
    mat4 mViewPrevious;
    vec3 vCameraPosition;
    float reserved0;
    vec4 vFovParams;
    vec4 vFovParams2;
    vec4 vClipParams;
    vec2 vResolution;
    vec2 vInvResolution;
    vec2 vJitter;
};

// Targets are stored top row first: row 0 is clip-space y = +1.
vec2 deferredClipXY(vec2 uv) { return vec2(uv.x * 2.0 - 1.0, 1.0 - uv.y * 2.0); }
vec2 deferredUVFromClip(vec2 clip) { return vec2(clip.x * 0.5 + 0.5, 0.5 - clip.y * 0.5); }

// The stored depth of a perspective camera (clip z over w) as the distance along the view axis.
float deferredViewDepth(float depth, vec4 clip_params)
{
    float n = clip_params.x, f = clip_params.y;
    return 2.0 * n * f / max((f + n) - (f - n) * depth, 1e-6);
}

// View-space position of a pixel: the camera looks along +z; fov_params (z, w) = tan(fov/2) a, tan(fov/2).
vec3 deferredViewPosition(vec2 uv, float depth, vec4 fov_params, vec4 clip_params, vec2 jitter)
{
    float z = deferredViewDepth(depth, clip_params);
    vec2 clip = deferredClipXY(uv) - jitter;
    return vec3(clip.x * fov_params.z * z, clip.y * fov_params.w * z, z);
}

#ifdef SHADER_TYPE_COMPUTE
layout(std140, row_major) uniform DeferredParams
{
    DeferredParamsBlock deferred_params;
};

// View-space position of a pixel of a deferred dispatch.
vec3 deferredDispatchViewPosition(vec2 uv, float depth)
{
    return deferredViewPosition(uv, depth, deferred_params.vFovParams, deferred_params.vClipParams,
                                deferred_params.vJitter);
}
#endif

#endif
