#version 460
// Marks in the stencil the pixels whose material has the ray-tracing property: fragments that survive write the
// reference through the pass's stencil state.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons_material.glsl>

// "CopyRTMaterialPropertyToStencilParamsBuffer" (16 bytes): the property is a bit of the material flags.
uniform CopyRTMaterialPropertyToStencilParamsBuffer
{
    int copy_enabled;
    int copy_property;
    int copy_reserved0;
    int copy_reserved1;
};

uniform usampler2D imMetalnessRoughnessMaterialTags;

void main()
{
    uint index = texelFetch(imMetalnessRoughnessMaterialTags, ivec2(gl_FragCoord.xy), 0).z;
    uint flags = materials[min(index, uint(MAX_MATERIALS - 1))].flags;
    if (copy_enabled == 0 || copy_property < 0 || copy_property > 31 || (flags & (1u << uint(copy_property))) == 0u)
        discard;
}
