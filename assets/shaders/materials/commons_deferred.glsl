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

#endif
