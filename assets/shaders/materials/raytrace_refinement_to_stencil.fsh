#version 460
// Marks for a full-rate redraw the pixels of traced materials where a subsampled primitive-id pass left
// neighbours that met different faces: edges between hits, where the coarse rate shows. Other pixels are
// discarded and keep stencil 0.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons_material.glsl>

// "RaytraceRefinementToStencilParamsBuffer": 16 bytes, unused.
uniform RaytraceRefinementToStencilParamsBuffer
{
    uvec4 refinement_reserved;
};

layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;
layout(rgba32f) readonly uniform image2D imHitDirectionPrimitiveIDReflection;
layout(rgba32f) readonly uniform image2D imHitDirectionPrimitiveIDTransparency;

// Images cannot be passed to functions: one function per hit image.
#define NEIGHBOURS_DIFFER(name, hits)                                                                            \
    bool name(ivec2 pixel, ivec2 size)                                                                           \
    {                                                                                                            \
        uint face = floatBitsToUint(imageLoad(hits, pixel).w);                                                   \
        for (int y = -1; y <= 1; y++)                                                                            \
            for (int x = -1; x <= 1; x++)                                                                        \
                if (floatBitsToUint(imageLoad(hits, clamp(pixel + ivec2(x, y), ivec2(0), size - 1)).w) != face) \
                    return true;                                                                                 \
        return false;                                                                                            \
    }
NEIGHBOURS_DIFFER(reflectionDiffers, imHitDirectionPrimitiveIDReflection)
NEIGHBOURS_DIFFER(transparencyDiffers, imHitDirectionPrimitiveIDTransparency)

void main()
{
    ivec2 pixel = ivec2(gl_FragCoord.xy);
    ivec2 size = imageSize(imMetalnessRoughnessMaterialTags);
    uint index = imageLoad(imMetalnessRoughnessMaterialTags, pixel).z;
    uint flags = materials[min(index, uint(MAX_MATERIALS - 1))].flags;
    if ((flags & (MATERIAL_FLAG_REFLECT | MATERIAL_FLAG_TRANSPARENT)) == 0u)
        discard;
    if (!reflectionDiffers(pixel, size) && !transparencyDiffers(pixel, size))
        discard;
}
