// What the G-buffer texture generators share: the size fields that open every parameter block and the depth
// reading of the depth generators.
#ifndef GBUFFER_GENERATORS_GLSL
#define GBUFFER_GENERATORS_GLSL

#include <shaders/materials/commons_deferred.glsl>
#include <shaders/materials/commons_gbuffer.glsl>

layout(local_size_x = 8, local_size_y = 8) in;

// The pixel of this invocation, or false past the output's edge (the last work groups are partial).
bool generatorPixel(ivec2 size, out ivec2 pixel)
{
    pixel = ivec2(gl_GlobalInvocationID.xy);
    return all(lessThan(pixel, size));
}

// The depth texel under an output pixel, whatever the two sizes are.
float generatorDepth(sampler2D depth, ivec2 pixel, ivec2 size)
{
    ivec2 source = textureSize(depth, 0);
    ivec2 at = min(ivec2((vec2(pixel) + 0.5) * vec2(source) / vec2(size)), source - 1);
    return texelFetch(depth, at, 0).r;
}

// Depth between the camera's near (0) and far (1) planes, linear in distance.
float generatorLinearDepth(float depth)
{
    vec4 clip = deferred_params.vClipParams;
    return clamp((deferredViewDepth(depth, clip) - clip.x) / max(clip.y - clip.x, 1e-6), 0.0, 1.0);
}

#endif
