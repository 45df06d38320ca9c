#version 460
// The layer's final image: the lit colour with reflections, voxel light, the scene's fog, the volumetric fog and
// blended particles, tone mapped and sRGB encoded. The editor's build (no COMPOSITE_SIMPLE) adds the wireframe
// overlay and the views of the intermediate results. Compiled as a compute program.
// The player's build leaves out the inputs its frame leaves neutral (COMPOSITE_WITHOUT_VOXEL_LIGHT, _PARTICLES,
// _SCENE_FOG, _SSR): on a CPU driver a branch spares nothing, every lane runs both sides.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>
#include <shaders/materials/commons_material.glsl>
#include <shaders/materials/commons_scene_settings.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// "CompositeParamsBuffer" (16 bytes).
uniform CompositeParamsBuffer
{
    float composite_one;
    int composite_view;
    float composite_raytrace_scale;
    float composite_reserved;
};

uniform sampler2D sAlbedo;
uniform sampler2D sEmissive;
uniform sampler2D sTextureDepth;
uniform usampler2D sNormalMaterial;
uniform usampler2D sMetalnessRoughnessMaterialTags;
uniform sampler2D sShadow;
uniform sampler2D sScreenSpaceOcclusion;
uniform sampler2D sSSR;
uniform sampler2D sVoxelLighting;
uniform sampler2D sVoxelOcclusion;
uniform sampler2D sRaytrace;
uniform sampler2D sVolumetricFog;
uniform sampler2D sParticles;
#ifndef COMPOSITE_SIMPLE
uniform sampler2D sWireframeColor;
uniform sampler2D sWireframeDepth;
uniform sampler2D sDebug;
#endif
writeonly uniform image2D imTarget;

// Filmic curve (fitted ACES), then the sRGB transfer function.
vec3 toneMap(vec3 colour)
{
    colour = max(colour, vec3(0.0));
    vec3 mapped = clamp((colour * (2.51 * colour + 0.03)) / (colour * (2.43 * colour + 0.59) + 0.14), 0.0, 1.0);
    return mix(mapped * 12.92, 1.055 * pow(mapped, vec3(1.0 / 2.4)) - 0.055, step(vec3(0.0031308), mapped));
}

vec3 finalColour(vec2 uv, float depth, uint flags)
{
    vec3 colour = gbufferNearest(sShadow, uv).rgb;
    bool geometry = !gbufferIsBackground(depth);
#ifndef COMPOSITE_WITHOUT_SSR
    if (geometry && (flags & MATERIAL_FLAG_SSR) != 0u)
        colour += gbufferNearest(sSSR, uv).rgb * ssr_strength;
#endif
    if (geometry)
    {
        // The voxel grid's light by its strength, never below the scene's base; without voxel light the
        // base alone.
#ifdef COMPOSITE_WITHOUT_VOXEL_LIGHT
        vec3 voxel = vec3(max(vx_illumination_base_strength, 0.0));
#else
        vec3 voxel = max(gbufferNearest(sVoxelLighting, uv).rgb * vx_illumination_strength,
                         vec3(vx_illumination_base_strength));
#endif
        colour += voxel * gbufferNearest(sAlbedo, uv).rgb;
        // Distance and height fog over the surfaces. The fog colour takes over a fully fogged surface as far as
        // it takes over the sky ("fog color blend"), so that the two meet at the horizon; without that blend the
        // fog changes nothing and is not worked out.
#ifndef COMPOSITE_WITHOUT_SCENE_FOG
        float blend = clamp(fog_colour_blend, 0.0, 1.0);
        if (blend > 0.0)
        {
            vec3 view = deferredDispatchViewPosition(uv, depth);
            vec3 world = (deferred_params.mViewInverse * vec4(view, 1.0)).xyz;
            float fog = sceneFogAmount(length(view), deferred_params.vCameraPosition.y, world.y);
            colour = mix(colour, fog_colour, fog * blend);
        }
#endif
    }
    // The fog target holds the mean light of the fog along the view ray and the transmittance: white is no fog.
    // It takes part by its strength only.
    vec4 fog = gbufferNearest(sVolumetricFog, uv);
    vec3 fogged = colour * fog.a + fog.rgb * (1.0 - fog.a) * volumetric_fog_intensity;
    colour = mix(colour, fogged, clamp(volumetric_fog_strength, 0.0, 1.0));
#ifndef COMPOSITE_WITHOUT_PARTICLES
    // Blended particles: added light over the remaining transmittance in alpha. The target is cleared to alpha 1
    // and the particles are drawn additively, alpha too: what they pile up above 1 is their coverage, which hides
    // the scene behind them with the "Alpha Blend" mode and is left out with "Additive".
    vec4 particles = gbufferNearest(sParticles, uv);
    float transmittance = clamp(particles.a, 0.0, 1.0);
    if (transparency_blend_mode >= 1)
        transmittance *= 1.0 - clamp(particles.a - 1.0, 0.0, 1.0);
    colour = colour * transmittance + particles.rgb;
#endif
    return colour;
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    float depth = gbufferNearest(sTextureDepth, uv).r;
    uvec4 material = gbufferNearest(sMetalnessRoughnessMaterialTags, uv);
    uint flags = materials[min(material.z, uint(MAX_MATERIALS - 1))].flags;
    vec3 colour = finalColour(uv, depth, flags);
    // Nothing that is not a number reaches the history.
    if (any(isnan(colour)) || any(isinf(colour)))
        colour = vec3(0.0);
    vec3 result = toneMap(colour);
#ifndef COMPOSITE_SIMPLE
    vec4 wire = gbufferNearest(sWireframeColor, uv);
    if (wire.a > 0.0 && gbufferNearest(sWireframeDepth, uv).r <= depth)
        result = mix(result, wire.rgb, wire.a);
    float ssao = gbufferNearest(sScreenSpaceOcclusion, uv).r;
    vec3 normal = gbufferDecodeNormal(gbufferNearest(sNormalMaterial, uv).r);
    switch (composite_view)
    {
    case 1: result = gbufferNearest(sAlbedo, uv).rgb; break;
    case 2: result = textureLod(sEmissive, uv, 0.0).rgb; break;
    case 3: result = normal * 0.5 + 0.5; break;
    case 4: result = vec3(gbufferRoughness(material)); break;
    case 5: result = toneMap(gbufferNearest(sShadow, uv).rgb); break;
    case 6: result = gbufferNearest(sVoxelLighting, uv).rgb; break;
    case 7: result = toneMap(gbufferNearest(sShadow, uv).rgb + gbufferNearest(sVoxelLighting, uv).rgb); break;
    case 8: result = vec3(gbufferNearest(sVoxelOcclusion, uv).r); break;
    case 9: result = vec3(gbufferNearest(sVoxelOcclusion, uv).g); break;
    case 10: result = vec3(ssao); break;
    case 11: result = vec3(ssao * gbufferNearest(sVoxelOcclusion, uv).r); break;
    case 12: result = vec3(float(material.z % 7u) / 6.0, float(material.z % 5u) / 4.0, float(material.z % 3u) / 2.0); break;
    case 13: result = vec3((flags & MATERIAL_FLAG_REFLECT) != 0u ? 1.0 : 0.0); break;
    case 14: result = textureLod(sRaytrace, uv * composite_raytrace_scale, 0.0).rgb; break;
    case 15: result = textureLod(sRaytrace, uv * composite_raytrace_scale, 0.0).aaa; break;
    case 16: result = gbufferNearest(sVolumetricFog, uv).rgb; break;
    case 17: result = gbufferNearest(sParticles, uv).rgb; break;
    case 18: result = vec3(float(material.w & 0xffu) / 255.0, float((material.w >> 8) & 0xffu) / 255.0, 0.0); break;
    case 19: result = gbufferNearest(sDebug, uv).rgb; break;
    }
#endif
    imageStore(imTarget, pixel, vec4(result, 1.0));
}
