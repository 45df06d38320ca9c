#version 460
// Evaluates the injected factor chain at every vertex of the "In" geometry and stores the factor, as a float, in
// its "VTXCustom0". A geometry without that attribute is left as it is.

#include <shaders/geometry_information.glsl>
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>

layout(local_size_x = 64) in;

uniform EvaluateAndStoreModifierParamsBuffer
{
    uvec4 evaluateParams; // x: 0
};

readonly buffer InGeometryInformationBuffer
{
    GeometryRecord inRecord;
};

readonly buffer InVTXCoords { uint inCoords[]; };
readonly buffer InVTXNormals { uint inNormals[]; };
readonly buffer InVTXAlbedo { uint inAlbedo[]; };
buffer InVTXCustom0 { uint inCustom0[]; };

#inline <INLINE_MODIFIERS_PARAMS_BLOCK>

// Three floats of a slot's vertex; `otherwise` without the attribute or outside the bound buffer.
#define READ_VEC3(BUFFER, SLOT, VERTEX, OTHERWISE, OUT)                                                          \
    {                                                                                                            \
        uint at_ = inRecord.slots[SLOT].x + (VERTEX) * inRecord.slots[SLOT].y;                                   \
        bool has_ = (inRecord.attributeMask & (1u << SLOT)) != 0u && at_ + 2u < uint(BUFFER.length());           \
        OUT = has_ ? uintBitsToFloat(uvec3(BUFFER[at_], BUFFER[at_ + 1u], BUFFER[at_ + 2u])) : OTHERWISE;        \
    }

void main()
{
    if ((inRecord.attributeMask & (1u << 6)) == 0u)
        return;
    uint vertices = inRecord.vertexCount;
    for (uint v = gl_GlobalInvocationID.x; v < vertices; v += GPU_THREADS_COUNT)
    {
        uint at = inRecord.slots[6].x + v * inRecord.slots[6].y;
        if (at >= uint(inCustom0.length()))
            break;
        vec3 position, normal, albedo;
        READ_VEC3(inCoords, 0, v, vec3(0.0), position);
        READ_VEC3(inNormals, 1, v, vec3(0.0, 1.0, 0.0), normal);
        READ_VEC3(inAlbedo, 2, v, vec3(1.0), albedo);
        VertexInput vtx_input;
        vtx_input.pos = position;
        vtx_input.normal = normal;
        vtx_input.color = vec4(albedo, 1.0);
        vtx_input.uv0 = vec2(0.0);
        vtx_input.uv1 = vec2(0.0);
        vtx_input.vLocalPos = position;
        vtx_input.vCameraRelativeWorldPos = position;
        vtx_input.vertex_id = v;
        ModifierFactor modifier_factor = modifier_factor_init(position, v);
        modifier_factor.normal = normal;
        modifier_factor.color = vtx_input.color;
        CoordinateSystemTrasforms cs_transforms;
        cs_transforms.mat_local_to_model = mat_identity();
        cs_transforms.mat_local_to_instance = mat_identity();
        cs_transforms.mat_local_to_model_inv = mat_identity();
#inline <INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
        inCustom0[at] = floatBitsToUint(modifier_factor.factor);
    }
}
