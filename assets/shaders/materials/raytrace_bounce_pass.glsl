// The single-pass tracer of the ray tracer's default path, drawn full screen where the stencil marks traced
// materials. The bounce variant (MAX_BOUNCES) writes what a reflecting pixel reflects, weighted by its
// Fresnel term, and what a transparent pixel lets through; the glass variant (GLASS_REFLECTION_PASS) writes
// what transparent pixels reflect. Colour 1 records whether the ray met the scene and after how many bounces.
#include <shaders/materials/raytrace_shading.glsl>

#ifndef MAX_BOUNCES
#define MAX_BOUNCES 2
#endif

layout(rgba16f) readonly uniform image2D imAlbedo;

layout(location = 0) out vec4 outRaytrace;
layout(location = 1) out uvec4 outHitInfo;

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    outRaytrace = vec4(0.0);
    outHitInfo = uvec4(0u);
    RTPixel p = rt_read_pixel(pixel);
    if (!p.surface)
        return;
    uint flags = p.material.flags;
    bool transparent = (flags & MATERIAL_FLAG_TRANSPARENT) != 0u;
    bool reflecting = (flags & MATERIAL_FLAG_REFLECT) != 0u;
    vec3 albedo = imageLoad(imAlbedo, pixel).rgb;
    vec3 origin, direction;
#ifdef GLASS_REFLECTION_PASS
    if (!transparent)
        return;
    rt_pixel_ray(p, true, origin, direction);
    vec3 colour = rt_reflection_weight(p, albedo) *
                  rt_trace_colour(origin, direction, rt_primary_range, RT_NO_FACE, p.material_index, false, MAX_BOUNCES);
#else
    if (!transparent && !reflecting)
        return;
    rt_pixel_ray(p, !transparent, origin, direction);
    vec3 colour =
        rt_trace_colour(origin, direction, rt_primary_range, RT_NO_FACE, p.material_index, transparent, MAX_BOUNCES);
    if (!transparent)
        colour *= rt_reflection_weight(p, albedo);
#endif
    outRaytrace = vec4(colour, 1.0);
    outHitInfo = uvec4(255u, uint(MAX_BOUNCES), 0u, 255u);
}
