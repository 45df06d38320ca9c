#version 460
// Light of every G-buffer pixel: each light of the frame with its shadow map and projected image, the
// image-based term and the emission.
#define LIGHT_SAMPLERS
#include <shaders/deferred/lighting/image_based_light.glsl>
#include <shaders/materials/commons_material_records.glsl>

uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sEmissive;

layout(location = 0) out vec4 outColour;

void main()
{
    vec2 uv = gl_FragCoord.xy / lights_target_size;
    float depth = gbufferNearest(sDepth, uv).r;
    // Albedo and emission are read at texel centres: the texel itself, fetched for less than a filtered lookup.
    vec4 albedo = gbufferNearest(sAlbedo, uv);
    // LIGHTING_BACKGROUND_ONLY: the build drawn only where the depth test found the background.
#ifndef LIGHTING_BACKGROUND_ONLY
    if (gbufferIsBackground(depth))
#endif
    {
        // The background keeps what the G-buffer holds there.
        outColour = vec4(albedo.rgb, 1.0);
        return;
    }
    uvec4 material = gbufferNearest(sMetalnessRoughnessMaterialTags, uv);
    SurfacePoint s;
    s.position = lightingWorldPosition(uv, depth);
    s.normal = gbufferDecodeNormal(gbufferNearest(sNormalMaterial, uv).r);
    s.view = normalize(basic_params.vCameraPosition.xyz - s.position);
    s.albedo = albedo.rgb;
    s.metalness = gbufferMetalness(material);
    s.roughness = gbufferRoughness(material);
    uint tags = material.w;

    vec3 direct = vec3(0.0);
    // The program is built for the frame's number of lights (LIGHT_COUNT): the loop unrolls and reads each
    // record at fixed offsets.
    const int count = LIGHT_COUNT;
#ifdef LIGHT_KINDS
    const uint light_kinds[] = uint[](LIGHT_KINDS);
#endif
    float shadows[MAX_LIGHTS];
    // The surface's own shadow bias, from its record in the frame material table.
    float shadow_bias = materials[clamp(gbufferMaterialIndex(material), 0, MAX_MATERIALS - 1)].shadowmap_bias;
    lightShadows(s.position, s.normal, shadow_bias, count, shadows);
    for (int i = 0; i < count; i++)
    {
        LightPropertiesGPU light = lights[i];
#ifdef LIGHT_KINDS
        // The kind bits as the program was built for: the branches on them are settled at build.
        light.flags = light_kinds[i];
#endif
        if ((light.lighting_exclusion_mask & tags) != 0u)
            continue;
        vec3 to_light;
        vec3 radiance = lightIncoming(light, s.position, to_light);
        // Only a local light's radiance varies over the pixels: a test of a directional one's would test the
        // records alone.
        if ((light.flags & LIGHT_FLAG_DIRECTIONAL) == 0u && all(equal(radiance, vec3(0.0))))
            continue;
        if ((light.flags & LIGHT_FLAG_PROJECTED_IMAGE) != 0u)
        {
            vec3 coords = lightShadowCoords(light, s.position);
            radiance *= lightProjectorSample(light.projector_slot, coords.xy) * light.projected_image_intensity;
        }
        radiance *= shadows[i];
        direct += shadeLight(s, to_light, radiance, light.roughness_modifier);
    }
    vec3 indirect = imageBasedLight(uv, s.position, s.normal, s.albedo, material);
    // Cut to half precision towards zero, as the lighting's half-float images store it: the term adds exactly
    // what a stored copy of it would.
    indirect = uintBitsToFloat(floatBitsToUint(clamp(indirect, -65504.0, 65504.0)) & 0xffffe000u);
    vec3 emissive = gbufferNearest(sEmissive, uv).rgb;
    outColour = vec4(direct + indirect + emissive, 1.0);
}
