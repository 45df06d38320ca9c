#version 460
// The lighting pass as it was before shadow maps were picked once per light: the shadow-map switch runs for
// every filter tap. Kept only as the benchmark's reference; otherwise the same as
// shaders/deferred/lighting/basic_multilight_defered.fsh.
#define LIGHT_SAMPLERS
#include <shaders/deferred/lighting/image_based_light.glsl>

float lightShadowmapDepth(int slot, vec2 uv)
{
    switch (slot)
    {
    case 0: return textureLod(LightShadowmapSamplers[0], uv, 0.0).r;
    case 1: return textureLod(LightShadowmapSamplers[1], uv, 0.0).r;
    case 2: return textureLod(LightShadowmapSamplers[2], uv, 0.0).r;
    case 3: return textureLod(LightShadowmapSamplers[3], uv, 0.0).r;
    case 4: return textureLod(LightShadowmapSamplers[4], uv, 0.0).r;
    case 5: return textureLod(LightShadowmapSamplers[5], uv, 0.0).r;
    case 6: return textureLod(LightShadowmapSamplers[6], uv, 0.0).r;
    case 7: return textureLod(LightShadowmapSamplers[7], uv, 0.0).r;
    }
    return 1.0;
}

ivec2 lightShadowmapSize(int slot)
{
    switch (slot)
    {
    case 0: return textureSize(LightShadowmapSamplers[0], 0);
    case 1: return textureSize(LightShadowmapSamplers[1], 0);
    case 2: return textureSize(LightShadowmapSamplers[2], 0);
    case 3: return textureSize(LightShadowmapSamplers[3], 0);
    case 4: return textureSize(LightShadowmapSamplers[4], 0);
    case 5: return textureSize(LightShadowmapSamplers[5], 0);
    case 6: return textureSize(LightShadowmapSamplers[6], 0);
    case 7: return textureSize(LightShadowmapSamplers[7], 0);
    }
    return ivec2(1);
}

float lightShadowPerTap(LightPropertiesGPU light, vec3 world_position, vec3 normal, float bias)
{
    if ((light.flags & LIGHT_FLAG_CASTS_SHADOWS) == 0u)
        return 1.0;
    int slot = light.shadowmap_slots.x;
    ivec2 size = max(lightShadowmapSize(slot), ivec2(1));
    float distance_to_light = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u
                                  ? 1.0
                                  : length(light.position - world_position);
    float texel_world = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u
                            ? 2.0 / max(light.shadow_matrices[0][0][0], 1e-6) / float(size.x)
                            : 2.0 * distance_to_light / max(light.shadow_matrices[0][0][0], 1e-6) / float(size.x);
    vec3 coords = lightShadowCoords(light, world_position + normal * texel_world * 1.5);
    if (any(lessThan(coords.xy, vec2(0.0))) || any(greaterThan(coords.xy, vec2(1.0))) || coords.z >= 1.0)
        return 1.0;
    float reference = coords.z - 0.0005 - bias;
    vec2 texel = 1.0 / vec2(size);
    float lit = 0.0;
    for (int y = -1; y <= 1; y++)
        for (int x = -1; x <= 1; x++)
            lit += reference <= lightShadowmapDepth(slot, coords.xy + vec2(x, y) * texel) ? 1.0 : 0.0;
    return lit / 9.0;
}

uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sEmissive;

layout(location = 0) out vec4 outColour;

void main()
{
    vec2 uv = gl_FragCoord.xy / lights_target_size;
    float depth = textureLod(sDepth, uv, 0.0).r;
    vec4 albedo = textureLod(sAlbedo, uv, 0.0);
    if (gbufferIsBackground(depth))
    {
        // The background keeps what the G-buffer holds there.
        outColour = vec4(albedo.rgb, 1.0);
        return;
    }
    uvec4 material = textureLod(sMetalnessRoughnessMaterialTags, uv, 0.0);
    SurfacePoint s;
    s.position = lightingWorldPosition(uv, depth);
    s.normal = gbufferDecodeNormal(textureLod(sNormalMaterial, uv, 0.0).r);
    s.view = normalize(basic_params.vCameraPosition.xyz - s.position);
    s.albedo = albedo.rgb;
    s.metalness = gbufferMetalness(material);
    s.roughness = gbufferRoughness(material);
    uint tags = material.w;

    vec3 direct = vec3(0.0);
    int count = clamp(lights_count, 0, MAX_LIGHTS);
    for (int i = 0; i < count; i++)
    {
        LightPropertiesGPU light = lights[i];
        if ((light.lighting_exclusion_mask & tags) != 0u)
            continue;
        vec3 to_light;
        vec3 radiance = lightIncoming(light, s.position, to_light);
        if (all(equal(radiance, vec3(0.0))))
            continue;
        if ((light.flags & LIGHT_FLAG_PROJECTED_IMAGE) != 0u)
        {
            vec3 coords = lightShadowCoords(light, s.position);
            radiance *= lightProjectorSample(light.projector_slot, coords.xy) * light.projected_image_intensity;
        }
        radiance *= lightShadowPerTap(light, s.position, s.normal, 0.0);
        direct += shadeLight(s, to_light, radiance, light.roughness_modifier);
    }
    vec3 indirect = imageBasedLight(uv, s.position, s.normal, s.albedo, material);
    vec3 emissive = textureLod(sEmissive, uv, 0.0).rgb;
    outColour = vec4(direct + indirect + emissive, 1.0);
}
