#version 460
// The frame-material-table index of the surface under the editor's cursor, for picking.
#include <shaders/materials/commons_gbuffer.glsl>

layout(local_size_x = 1, local_size_y = 1) in;

buffer FetchMaterialParamsBuffer
{
    ivec2 iPosition;
    int iResult;
    int iReserved;
};

layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

void main()
{
    // Index 0 is the table's empty entry: the picker reports it like any other.
    iResult = gbufferMaterialIndex(imageLoad(imMetalnessRoughnessMaterialTags, iPosition));
}
