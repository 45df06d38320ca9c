// The frame's material records and their textures, for programs that read a material outside the
// material draws (vertex modifiers, effect programs).
#ifndef COMMONS_MATERIAL_TEXTURES_GLSL
#define COMMONS_MATERIAL_TEXTURES_GLSL

#include <shaders/materials/commons_material_records.glsl>

#define MATERIAL_TEXTURE_SLOTS 16
uniform sampler2D material_textures[MATERIAL_TEXTURE_SLOTS];

// Sampler arrays are indexed with constants only; -1 and indices beyond the slots give 0.
vec4 materialTextureSampleLod(int texture_index, vec2 uv, float lod)
{
    switch (texture_index)
    {
    case 0: return textureLod(material_textures[0], uv, lod);
    case 1: return textureLod(material_textures[1], uv, lod);
    case 2: return textureLod(material_textures[2], uv, lod);
    case 3: return textureLod(material_textures[3], uv, lod);
    case 4: return textureLod(material_textures[4], uv, lod);
    case 5: return textureLod(material_textures[5], uv, lod);
    case 6: return textureLod(material_textures[6], uv, lod);
    case 7: return textureLod(material_textures[7], uv, lod);
    case 8: return textureLod(material_textures[8], uv, lod);
    case 9: return textureLod(material_textures[9], uv, lod);
    case 10: return textureLod(material_textures[10], uv, lod);
    case 11: return textureLod(material_textures[11], uv, lod);
    case 12: return textureLod(material_textures[12], uv, lod);
    case 13: return textureLod(material_textures[13], uv, lod);
    case 14: return textureLod(material_textures[14], uv, lod);
    case 15: return textureLod(material_textures[15], uv, lod);
    }
    return vec4(0.0);
}

MaterialPropertiesGPU materialRecord(int material_index)
{
    return materials[clamp(material_index, 0, MAX_MATERIALS - 1)];
}

#endif
