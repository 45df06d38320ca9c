// "DeferredCompositeSetupBuffer": the scene-wide shading settings (136 bytes).
#ifndef COMMONS_SCENE_SETTINGS_GLSL
#define COMMONS_SCENE_SETTINGS_GLSL

uniform DeferredCompositeSetupBuffer
{
    vec4 ambient_colour;
    vec4 fill_colour;
    vec3 fog_colour;
    float fog_colour_blend;
    float fog_range;
    float fog_height;
    float fog_height_density;
    float vx_occlusion_strength;
    float ssao_specular_from_diffuse;
    float vx_illumination_strength;
    float vx_illumination_base_strength;
    float occlusion_base_strength;
    float ssr_strength;
    float ssao_intensity;
    float volumetric_fog_strength;
    float volumetric_fog_intensity;
    float raytrace_strength;
    float envmap_intensity;
    int transparency_blend_mode;
    float taa_blend_factor;
    float taa_clamp_gamma;
    float reserved_settings0;
    float reserved_settings1;
    float reserved_settings2;
    vec2 camera_jitter;
};

// Screen-space occlusion weighted by the scene's intensity: 1 leaves the light alone.
float sceneAmbientOcclusion(float ssao) { return mix(1.0, clamp(ssao, 0.0, 1.0), clamp(ssao_intensity, 0.0, 1.0)); }

#endif
