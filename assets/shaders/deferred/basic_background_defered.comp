#version 460
// The environment map behind the scene: every pixel that no surface covered (depth 1) gets the map's colour
// in its view direction, blended towards the fog colour. The dispatch rounds up; pixels past the edge are
// skipped.

#include <shaders/materials/commons_deferred.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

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
    ivec2 size = ivec2(deferred_params.vResolution);
    if (pixel.x >= size.x || pixel.y >= size.y)
        return;
    if (texelFetch(sTextureDepth, pixel, 0).r < 1.0)
        return;

    // View space looks along +z; (x, y) spans the frustum at unit distance. Rows map to clip space as in every
    // other deferred pass, so that the sky lies on the same side of the horizon as the geometry.
    vec2 clip = deferredClipXY((vec2(pixel) + 0.5) * deferred_params.vInvResolution);
    vec3 viewRay = vec3(clip.x * deferred_params.vFovParams.z, clip.y * deferred_params.vFovParams.w, 1.0);
    vec3 direction = normalize(mat3(deferred_params.mCameraWorld) * viewRay);
    vec3 environment = textureLod(sEnviromentMap, direction, 0.0).rgb;
    imageStore(imTarget, pixel, vec4(mix(environment, vFogColor, fFogColorBlend), 1.0));

    // The lighting pass leaves background pixels as they are: no normal, no material.
    imageStore(imNormalMaterial, pixel, uvec4(0x80000000u, 0u, 0u, 0u));
    imageStore(imMetalnessRoughnessMaterialTags, pixel, uvec4(0u));
}
