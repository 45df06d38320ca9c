#version 460
// Surfaces seen by the ray tracer: the material's colour lit directly by the frame's lights. The screen-pass
// variants of the ray tracer (PROXY_PASS_STENCIL_PRIMID) trace instead.
// Includes are resolved once whatever the conditions around them, so both variants include alike.
#include <shaders/materials/commons_material.glsl>
#include <shaders/materials/raytrace_shading.glsl>
#ifdef PROXY_PASS_STENCIL_PRIMID
#include <shaders/materials/raytrace_bounce_pass.glsl>
#else

layout(location = 0) in SurfaceVaryings
{
    SURFACE_VARYINGS_MEMBERS
} surface;

#ifndef SHADOWMAP_PASS
layout(location = 0) out vec4 outColor;

vec3 directLight(vec3 position, vec3 normal)
{
    vec3 sum = vec3(0.0);
    for (int i = 0; i < MAX_LIGHTS; i++)
    {
        LightPropertiesGPU light = lights[i];
        vec3 towards = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? -light.direction : light.position - position;
        float distanceSquared = (light.flags & LIGHT_FLAG_DIRECTIONAL) != 0u ? 1.0 : max(dot(towards, towards), 1e-4);
        sum += light.colour.rgb * light.intensity * max(dot(normal, normalize(towards)), 0.0) / distanceSquared;
    }
    return sum;
}
#endif

void main()
{
#ifndef SHADOWMAP_PASS
    MaterialPropertiesGPU material = drawMaterial();
    vec3 normal = normalize(surface.world_normal);
    vec3 albedo = surface.colour.rgb * material.diffuse;
    outColor = vec4(albedo * directLight(surface.world_position, normal) + material.emissive * material.emissive_factor,
                    1.0);
#endif
}
#endif
