#version 460
// Adds the ray tracer's shaded reflection and transparency to the lit image where the surface asks for them.
// Without a ray tracer both read as zero and the lit image passes through unchanged.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/deferred/lighting/commons_lighting_pass.glsl>
#include <shaders/materials/commons_material.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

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
    uint flags = materials[min(index, uint(MAX_MATERIALS - 1))].flags;
    if ((flags & (MATERIAL_FLAG_REFLECT | MATERIAL_FLAG_TRANSPARENT)) == 0u)
        return;
    vec2 uv = (vec2(pixel) + 0.5) / vec2(size);
    vec4 lit = imageLoad(imTarget, pixel);
    vec4 reflection = textureLod(sRaytraceReflection, uv, 0.0);
    vec4 transparency = textureLod(sRaytraceTransparency, uv, 0.0);
    vec3 merged = lit.rgb;
    if ((flags & MATERIAL_FLAG_REFLECT) != 0u)
        merged += reflection.rgb * lights_raytrace_strength;
    if ((flags & MATERIAL_FLAG_TRANSPARENT) != 0u)
        merged = mix(merged, transparency.rgb, clamp(transparency.a, 0.0, 1.0));
    imageStore(imTarget, pixel, vec4(merged, lit.a));
}
