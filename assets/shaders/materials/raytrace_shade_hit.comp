#version 460
// The split path's second step: the hits of the primitive-id pass shaded by the frame's lights (with shadow
// rays), the environment where a ray met nothing, and zero for pixels that sent no ray. Reflections are
// weighted by the pixel's Fresnel term; transmitted light is written as it arrives.
#include <shaders/materials/raytrace_shading.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba32f) readonly uniform image2D imHitDirectionPrimitiveID;
layout(rgba16f) writeonly uniform image2D imTarget;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(imTarget))))
        return;
    vec4 sent = imageLoad(imHitDirectionPrimitiveID, pixel);
    RTPixel p = rt_read_pixel(pixel);
    if (!p.surface || dot(sent.xyz, sent.xyz) == 0.0)
    {
        imageStore(imTarget, pixel, vec4(0.0));
        return;
    }
    vec3 origin, direction;
    rt_pixel_ray(p, rt_reflection != 0, origin, direction);
    uint face = floatBitsToUint(sent.w);
    vec3 colour;
    RTHit hit;
    hit.t = rt_primary_range;
    hit.face = RT_NO_FACE;
    if (face == RT_HIT_NONE || !rt_intersect_face(face, origin, direction, 0.0, hit))
        colour = rt_environment(direction);
    else
    {
        RTSurface s = rt_surface_of(hit, direction);
        colour = (1.0 - clamp(s.transparency, 0.0, 1.0)) * rt_direct_light(s, -direction);
    }
    if (rt_reflection != 0)
        colour *= rt_reflection_weight(p, p.material.diffuse);
    imageStore(imTarget, pixel, vec4(colour, 1.0));
}
