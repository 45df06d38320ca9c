#version 460
// Merges two sources: each is sampled at its own image scale, times its factor plus its base; "Replace" keeps the
// first, "Add" adds the second, "Multiply" multiplies by it. With the output as second source, the second is the
// output's previous contents at this pixel. OUTPUT_FORMAT is the output's format.
layout(local_size_x = 8, local_size_y = 8) in;

#include <shaders/materials/commons.glsl>

layout(std140, row_major) uniform TextureProcessParamsBuffer
{
    int width;
    int height;
    float width_inv;
    float height_inv;
    int operation;
    int output_as_source2;
    float source1_factor;
    float source2_factor;
    float source1_base;
    float source2_base;
    vec2 reserved;
    vec2 source1_scale;
    vec2 source2_scale;
    TextureResourceParams source1_params;
    TextureResourceParams source2_params;
};

uniform sampler2D sSource1;
uniform sampler2D sSource2;
layout(OUTPUT_FORMAT) uniform image2D imDest;

vec4 sampleSource(sampler2D source, vec2 uv, vec2 scale, TextureResourceParams params)
{
    uv *= scale;
    if (params.flip_y != 0)
        uv.y = 1.0 - uv.y;
    return textureLod(source, uv, 0.0);
}

void main()
{
    ivec2 pixel = ivec2(gl_GlobalInvocationID.xy);
    if (pixel.x >= width || pixel.y >= height)
        return;
    vec2 uv = (vec2(pixel) + 0.5) * vec2(width_inv, height_inv);
    vec4 a = sampleSource(sSource1, uv, source1_scale, source1_params) * source1_factor + source1_base;
    vec4 b = output_as_source2 != 0 ? imageLoad(imDest, pixel)
                                    : sampleSource(sSource2, uv, source2_scale, source2_params);
    b = b * source2_factor + source2_base;
    vec4 result = a;
    if (operation == 1)
        result = a + b;
    else if (operation == 2)
        result = a * b;
    imageStore(imDest, pixel, result);
}
