// The instance buffer set every surface draw binds (the default set holds one instance).
#ifndef COMMONS_INSTANCING_GLSL
#define COMMONS_INSTANCING_GLSL

#include <shaders/materials/commons.glsl>

uniform InstanceParamsBuffer
{
    InstanceParams instance_params;
};

// Three rows of a row-major 3 x 4 transform per instance.
readonly buffer InstanceTransformBuffer { vec4 instance_transforms[]; };

mat4 instanceTransform(uint instance)
{
    vec4 r0 = instance_transforms[instance * 3u];
    vec4 r1 = instance_transforms[instance * 3u + 1u];
    vec4 r2 = instance_transforms[instance * 3u + 2u];
    // GLSL matrices are built column by column.
    return mat4(r0.x, r1.x, r2.x, 0.0, r0.y, r1.y, r2.y, 0.0, r0.z, r1.z, r2.z, 0.0, r0.w, r1.w, r2.w, 1.0);
}

// Four half floats per instance: r and g in the first word, b and a in the second.
readonly buffer InstanceColorBuffer { uvec2 instance_colors[]; };

vec4 instanceColour(uint instance)
{
    uvec2 c = instance_colors[instance];
    return vec4(unpackHalf2x16(c.x), unpackHalf2x16(c.y));
}

#endif
