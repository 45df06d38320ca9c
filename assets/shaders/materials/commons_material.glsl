// What every material draw binds, the values passed between the surface stages, and the material override.
#ifndef COMMONS_MATERIAL_GLSL
#define COMMONS_MATERIAL_GLSL

#include <shaders/materials/commons.glsl>

layout(std140, row_major) uniform TransformParamsBuffer
{
    EntityTransformParams transform_params;
};

// The CPU data of a draw: the draw colour, three unused words, the record in the frame material table and the
// component's tag mask.
uniform BaseMaterialPropertiesBuffer
{
    vec4 base_colour;
    int base_reserved0;
    int base_reserved1;
    int base_reserved2;
    int base_material_index;
    uint base_tag_mask;
};

#ifdef MATERIAL_PROPERTIES_BINDING
layout(std140) uniform MaterialPropertiesDataBuffer
{
    MaterialPropertiesGPU materials[MAX_MATERIALS];
};

MaterialPropertiesGPU drawMaterial() { return materials[clamp(base_material_index, 0, MAX_MATERIALS - 1)]; }
#endif

#ifdef LIGHT_PROPERTIES_BINDING
#include <shaders/materials/commons_lights.glsl>
#endif

// Stage interface of the surface programs: vertex -> (geometry) -> fragment.
#define SURFACE_VARYINGS_MEMBERS                                                                                      \
    vec3 world_position;                                                                                              \
    vec3 world_normal;                                                                                                \
    vec3 local_position;                                                                                              \
    vec3 local_normal;                                                                                                \
    vec4 colour;                                                                                                      \
    vec2 uv0;                                                                                                         \
    vec4 custom; /* the custom attributes that factor chains read (x: Custom0 as a float) */                          \
    flat uint instance;

// Copies the inputs of one vertex to the outputs (geometry stages).
#define SURFACE_VARYINGS_COPY(source)                                                                                 \
    surface.world_position = source.world_position;                                                                   \
    surface.world_normal = source.world_normal;                                                                       \
    surface.local_position = source.local_position;                                                                   \
    surface.local_normal = source.local_normal;                                                                       \
    surface.colour = source.colour;                                                                                   \
    surface.uv0 = source.uv0;                                                                                         \
    surface.custom = source.custom;                                                                                   \
    surface.instance = source.instance;

// The user's material override: hook functions that replace the defaults of the fragment stage.
#if defined(SHADER_TYPE_FRAGMENT) && defined(INLINE_MATERIAL_OVERRIDE)
#inline <INLINE_MATERIAL_OVERRIDE>
#endif

#endif
