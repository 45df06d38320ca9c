#version 460
// A copy of the source with the attributes asked for: coordinates always, each attribute whose create bit is set
// and, with the copy flag, every attribute the source has but its skinning weights. An attribute the source has keeps its values; one it
// lacks starts at a default (normal up, white albedo, zero UVs and customs). The output draws the source's
// triangles. One work group places the output in the pool and fills it.

#include <shaders/geometry/geometry_node_commons.glsl>
#include <shaders/geometry_pool.glsl>

layout(local_size_x = 256) in;

uniform GeometryCreateAttributeParamsBuffer
{
    uint createMask;
    uint copyPresent;
    uint reserved0;
    uint reserved1;
};

shared bool placed;

uint defaultWord(uint slot, uint k)
{
    if (slot == SLOT_NORMALS && k == 1u)
        return floatBitsToUint(1.0);
    if (slot == SLOT_ALBEDO)
        return floatBitsToUint(1.0);
    return 0u;
}

#if defined(MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE)
void MAIN_CREATE_ATTRIBUTE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
    if (gl_LocalInvocationIndex == 0u)
    {
        uint copied = copyPresent != 0u ? inRecord.attributeMask & kCarriedSlots : 0u;
        uint mask = (createMask | copied | 1u) & 0xFFu;
        outDescribe(inRecord.vertexCount, inRecord.surfaceCount, mask);
        outShareTopology();
        placed = geometryPoolReserve(outRecord, false);
        if (!placed)
            outRecord.indexInPool = 0u;
    }
    memoryBarrierBuffer();
    barrier();
    if (!placed)
        return;
    for (uint v = gl_LocalInvocationIndex; v < outRecord.vertexCount; v += 256u)
        for (uint slot = 0u; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
        {
            if (!outHas(slot))
                continue;
            if (inHas(slot))
                copySlot(slot, v, v);
            else
                for (uint k = 0u; k < kSlotWords[slot]; k++)
                    outWord(slot, v, k, defaultWord(slot, k));
        }
}
#endif
