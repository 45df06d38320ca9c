// The frame's material records, one per entry of the frame material table (entry 0: no material), for
// programs that read a material outside the material draws.
#ifndef COMMONS_MATERIAL_RECORDS_GLSL
#define COMMONS_MATERIAL_RECORDS_GLSL

#include <shaders/materials/commons.glsl>

// Programs built with MATERIAL_PROPERTIES_BINDING get the same block from commons_material.glsl.
#ifndef MATERIAL_PROPERTIES_BINDING
layout(std140) uniform MaterialPropertiesDataBuffer
{
    MaterialPropertiesGPU materials[MAX_MATERIALS];
};
#endif

#endif
