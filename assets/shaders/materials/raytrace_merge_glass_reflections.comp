#version 460
// The default path's result: what the bounce pass traced plus what the glass-reflection pass reflected.
// Pixels outside the target (the edge groups of a rounded-up dispatch) are skipped.
layout(local_size_x = 8, local_size_y = 8) in;

layout(rgba16f) writeonly uniform image2D imTarget;
layout(rgba16f) readonly uniform image2D imRaytrace;
layout(rgba16f) readonly uniform image2D imRaytraceGlassReflection;

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (any(greaterThanEqual(pixel, imageSize(imTarget))))
        return;
    imageStore(imTarget, pixel, imageLoad(imRaytrace, pixel) + imageLoad(imRaytraceGlassReflection, pixel));
}
