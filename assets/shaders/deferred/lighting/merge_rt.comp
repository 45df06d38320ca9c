#version 460
// Adds the ray tracer's results to the lit image where the surface asks for them: the resolved "Raytrace" target
// of the single-pass tracer and the shaded hits of the split passes. What a transparent surface lets through
// replaces the lit colour by the material's transparency.
// It runs only on frames a ray tracer traced; otherwise the lit image stays as it is.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/deferred/lighting/commons_lighting_pass.glsl>
#include <shaders/materials/commons_material.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

uniform sampler2D sRaytrace;
uniform sampler2D sRaytraceReflection;
uniform sampler2D sRaytraceTransparency;
layout(rgba16f) uniform image2D imTarget;
layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    ivec2 size = imageSize(imTarget);
    if (any(greaterThanEqual(pixel, size)))
        return;
    uint index = imageLoad(imMetalnessRoughnessMaterialTags, pixel).z;
    MaterialPropertiesGPU material = materials[min(index, uint(MAX_MATERIALS - 1))];
    uint flags = material.flags;
    if ((flags & (MATERIAL_FLAG_REFLECT | MATERIAL_FLAG_TRANSPARENT)) == 0u)
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    vec4 lit = imageLoad(imTarget, pixel);
    vec4 traced = textureLod(sRaytrace, uv * lights_raytrace_scale, 0.0);
    vec4 reflection = textureLod(sRaytraceReflection, uv, 0.0);
    vec4 transparency = textureLod(sRaytraceTransparency, uv, 0.0);
    vec3 merged = lit.rgb;
    bool transparent = (flags & MATERIAL_FLAG_TRANSPARENT) != 0u;
    if ((flags & MATERIAL_FLAG_REFLECT) != 0u)
        merged += (reflection.rgb + (transparent ? vec3(0.0) : traced.rgb)) * lights_raytrace_strength;
    if (transparent)
    {
        float through = clamp(material.transparency, 0.0, 1.0);
        merged = mix(merged, traced.rgb + transparency.rgb, through);
    }
    imageStore(imTarget, pixel, vec4(merged, lit.a));
}
