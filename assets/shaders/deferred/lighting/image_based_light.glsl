// Image-based light of a G-buffer pixel: diffuse irradiance from the environment map's widest mip and split-sum
// GGX reflection (prefiltered mips and the BRDF table), plus the scene's ambient colour. The diffuse and the
// specular part each take their ambient occlusion here.
#ifndef IMAGE_BASED_LIGHT_GLSL
#define IMAGE_BASED_LIGHT_GLSL

#include <shaders/deferred/lighting/commons_lighting_pass.glsl>

uniform samplerCube sEnviromentMap;
uniform sampler2D s_BRDF;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sVoxelOcclusion;

vec3 imageBasedLight(vec2 uv, vec3 position, vec3 normal, vec3 albedo, uvec4 material)
{
    float metalness = gbufferMetalness(material);
    float roughness = clamp(gbufferRoughness(material), 0.04, 1.0);

    vec3 view = normalize(basic_params.vCameraPosition.xyz - position);
    float n_dot_v = clamp(dot(normal, view), 1e-4, 1.0);
    vec2 occlusion = sceneIndirectOcclusion(gbufferNearest(sScreenSpaceOcclusion, uv).r,
                                            gbufferNearest(sVoxelOcclusion, uv).rg, n_dot_v, roughness);

    vec3 diffuse = ambient_colour.rgb * albedo * (1.0 - metalness);
    vec3 specular = vec3(0.0);
    // The cube-map terms add nothing at zero intensity; their lookups are most of this term.
    if (lights_envmap_intensity != 0.0)
    {
        float max_mip = float(textureQueryLevels(sEnviromentMap) - 1);
        vec3 irradiance = textureLod(sEnviromentMap, normal, max_mip).rgb;
        vec3 prefiltered = textureLod(sEnviromentMap, reflect(-view, normal), roughness * max_mip).rgb;
        vec2 brdf = textureLod(s_BRDF, vec2(n_dot_v, roughness), 0.0).rg;
        vec3 f0 = mix(vec3(0.04), albedo, metalness);
        vec3 f = fresnelSchlick(f0, n_dot_v);
        diffuse += irradiance * albedo * (1.0 - metalness) * (1.0 - f) * lights_envmap_intensity;
        specular = prefiltered * (f0 * brdf.x + brdf.y) * lights_envmap_intensity;
    }
    return diffuse * occlusion.x + specular * occlusion.y;
}

#endif
