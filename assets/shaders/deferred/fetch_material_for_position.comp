#version 460
// The frame-material-table index of the surface under the editor's cursor, for picking.

layout(local_size_x = 1, local_size_y = 1) in;

buffer FetchMaterialParamsBuffer
{
    ivec2 iPosition;
    int iResult;
    int iReserved;
};

// x metalness, y roughness, z material, w tags.
layout(rgba16ui) readonly uniform uimage2D imMetalnessRoughnessMaterialTags;

void main()
{
    uvec4 texel = imageLoad(imMetalnessRoughnessMaterialTags, iPosition);
    // A cleared texel names no material.
    iResult = texel == uvec4(0u) ? -1 : int(texel.z);
}
