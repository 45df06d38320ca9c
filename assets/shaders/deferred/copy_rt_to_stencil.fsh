#version 460
// Marks in the stencil the pixels whose material has the ray-tracing property: fragments that survive write the
// reference through the pass's stencil state.
#define MATERIAL_PROPERTIES_BINDING
#include <shaders/materials/commons_material.glsl>

// "CopyRTMaterialPropertyToStencilParamsBuffer" (16 bytes). Properties: 1 traced at all (reflecting or
// transparent), 33 reflecting, 32 transparent; any other selects nothing.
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
    uint wanted = copy_property == 1    ? (MATERIAL_FLAG_REFLECT | MATERIAL_FLAG_TRANSPARENT)
                  : copy_property == 33 ? MATERIAL_FLAG_REFLECT
                  : copy_property == 32 ? MATERIAL_FLAG_TRANSPARENT
                                        : 0u;
    if (copy_enabled == 0 || (flags & wanted) == 0u)
        discard;
}
