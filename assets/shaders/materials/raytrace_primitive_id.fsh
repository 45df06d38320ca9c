#version 460
// The split path's first step: the ray a traced pixel sends (reflection or transmission, by the pass selector)
// and the face it meets first, written as (direction, face id bits); RT_HIT_NONE where it meets nothing.
#include <shaders/materials/raytrace_shading.glsl>

layout(location = 0) out vec4 outHitDirectionPrimitiveID;

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    outHitDirectionPrimitiveID = vec4(0.0, 0.0, 0.0, uintBitsToFloat(RT_HIT_NONE));
    RTPixel p = rt_read_pixel(pixel);
    if (!p.surface)
        return;
    vec3 origin, direction;
    rt_pixel_ray(p, rt_reflection != 0, origin, direction);
    RTHit hit;
    bool found =
        rt_trace_off_surface(origin, direction, rt_primary_range, RT_NO_FACE, p.material_index, rt_reflection == 0, hit);
    outHitDirectionPrimitiveID = vec4(direction, uintBitsToFloat(found ? hit.face : RT_HIT_NONE));
}
