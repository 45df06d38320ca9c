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

// The occlusion of the indirect light, diffuse in x and specular in y. The screen-space term occludes the
// specular light as it occludes the diffuse light, or, by "SSAO Specular From Diffuse", by the specular
// occlusion derived from it: a smooth surface seen head-on keeps more of its reflection, a grazing view less.
// The voxel grid's own diffuse and specular occlusion (1 open) join by their strength. Neither term falls below
// the scene's base.
vec2 sceneIndirectOcclusion(float ssao, vec2 voxel_occlusion, float n_dot_v, float roughness)
{
    float diffuse = sceneAmbientOcclusion(ssao);
    float derived = clamp(pow(n_dot_v + diffuse, exp2(-16.0 * roughness - 1.0)) - 1.0 + diffuse, 0.0, 1.0);
    float specular = mix(diffuse, derived, clamp(ssao_specular_from_diffuse, 0.0, 1.0));
    vec2 voxel = mix(vec2(1.0), clamp(voxel_occlusion, 0.0, 1.0), clamp(vx_occlusion_strength, 0.0, 1.0));
    return max(vec2(diffuse, specular) * voxel, vec2(clamp(occlusion_base_strength, 0.0, 1.0)));
}

// How much of a surface the scene's fog hides, 0 to 1, seen from a camera at height camera_y over a view ray of
// length distance that ends at height point_y. The distance fog hides a surface almost fully at "fog range";
// the height fog adds a layer whose density ("fog height density" per fog range at height 0) falls by a factor e
// with every "fog height" above, integrated along the ray.
float sceneFogAmount(float distance, float camera_y, float point_y)
{
    // A block that carries no fog range (zero) has no fog.
    if (fog_range <= 0.0)
        return 0.0;
    float range = fog_range;
    float scale = max(fog_height, 1e-3);
    float d = distance / range;
    float a = max(camera_y, 0.0) / scale, b = max(point_y, 0.0) / scale;
    // The mean of exp(-y / fog height) along the ray; its limit exp(-a) for a level ray.
    float layer = abs(b - a) < 1e-4 ? exp(-a) : (exp(-a) - exp(-b)) / (b - a);
    float depth = 3.0 * d * d + max(fog_height_density, 0.0) * d * layer;
    return 1.0 - exp(-depth);
}

#endif
