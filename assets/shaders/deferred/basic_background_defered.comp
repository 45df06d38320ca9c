#version 460
// The environment map behind the scene: every pixel that no surface covered (depth 1) gets the map's colour
// in its view direction, blended towards the fog colour. The dispatch rounds up; pixels past the edge are
// skipped.

layout(local_size_x = 8, local_size_y = 8) in;

layout(std140, row_major) uniform DeferredParams
{
    mat4 mProjection;
    mat4 mPrevProjection;
    mat4 mCameraWorld;
    mat4 mPrevCameraWorld;
    mat4 mViewInverse;
    mat4 mPrevView;
    vec4 vCameraPosition;
    vec4 vFovParams;
    vec4 vFovParamsCopy;
    vec4 vClipParams;
    vec4 vViewport; // (width, height, 1 / width, 1 / height)
    vec2 vJitter;
};

layout(std140) uniform RenderBackgroundParamsBuffer
{
    vec3 vFogColor;
    float fFogColorBlend;
};

uniform samplerCube sEnviromentMap;
uniform sampler2D sTextureDepth;
layout(r32ui) uniform uimage2D imNormalMaterial;
layout(rgba16ui) uniform uimage2D imMetalnessRoughnessMaterialTags;
layout(rgba16f) uniform image2D imTarget;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = ivec2(vViewport.xy);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    if (texelFetch(sTextureDepth, pixel, 0).r < 1.0)
        return;

    // View space looks along +z; (x, y) spans the frustum at unit distance.
    vec2 ndc = (vec2(pixel) + 0.5) * vViewport.zw * 2.0 - 1.0;
    vec3 viewRay = vec3(ndc.x * vFovParams.z, ndc.y * vFovParams.w, 1.0);
    vec3 direction = normalize(mat3(mCameraWorld) * viewRay);
    vec3 environment = textureLod(sEnviromentMap, direction, 0.0).rgb;
    imageStore(imTarget, pixel, vec4(mix(environment, vFogColor, fFogColorBlend), 1.0));

    // The lighting pass leaves background pixels as they are: no normal, no material.
    imageStore(imNormalMaterial, pixel, uvec4(0x80000000u, 0u, 0u, 0u));
    imageStore(imMetalnessRoughnessMaterialTags, pixel, uvec4(0u));
}
