#version 460
// One texel of a reduced shadow map: the nearest depth of the source block it covers, so that a blocker
// found in the reduced map is never farther than the full-resolution one.
#include <shaders/materials/commons_deferred.glsl>

// "DownscaleDepthParamsBuffer" (20 bytes).
uniform DownscaleDepthParamsBuffer
{
    vec2 downscale_inv_source_size;
    float downscale_factor;     // source texels per target texel along an axis
    float downscale_inv_factor;
    float downscale_reserved;
};

uniform sampler2D sDepth;

void main()
{
    ivec2 source_size = textureSize(sDepth, 0);
    ivec2 origin = ivec2(gl_FragCoord.xy) * int(downscale_factor);
    float nearest = 1.0;
    for (int y = 0; y < int(downscale_factor); y++)
        for (int x = 0; x < int(downscale_factor); x++)
            nearest = min(nearest, texelFetch(sDepth, min(origin + ivec2(x, y), source_size - 1), 0).r);
    gl_FragDepth = nearest;
}
