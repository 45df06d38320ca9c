// What the three lighting passes share: their parameter blocks and the G-buffer reads of one pixel.
#ifndef COMMONS_LIGHTING_PASS_GLSL
#define COMMONS_LIGHTING_PASS_GLSL

#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>
#include <shaders/materials/commons_lights.glsl>
#include <shaders/materials/commons_scene_settings.glsl>

layout(std140, row_major) uniform BasicDeferredParamsBuffer
{
    BasicDeferredParams basic_params;
};

// "DeferredRenderLightsParamsBuffer" (32 bytes).
uniform DeferredRenderLightsParamsBuffer
{
    vec2 lights_jitter;
    vec2 lights_target_size;
    int lights_count;
    float lights_envmap_intensity;
    float lights_raytrace_scale;
    float lights_raytrace_strength;
};

uniform sampler2D sDepth;
uniform usampler2D sNormalMaterial;
uniform sampler2D sAlbedo;

// The pixel's world position from its depth.
vec3 lightingWorldPosition(vec2 uv, float depth)
{
    vec3 view = deferredViewPosition(uv, depth, basic_params.vFovParams, basic_params.vClipParams, lights_jitter);
    return (basic_params.mCameraWorld * vec4(view, 1.0)).xyz;
}

#endif
