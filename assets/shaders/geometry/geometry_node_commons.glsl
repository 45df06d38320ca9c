// What the geometry nodes' programs share: the source ("In") and output ("Out") records, reads of the source's
// attributes wherever they are stored, and writes of the output's attributes, which always live in the GPU-only
// pool and are placed by the output record's offsets.
#ifndef GEOMETRY_NODE_COMMONS_GLSL
#define GEOMETRY_NODE_COMMONS_GLSL

#include <shaders/geometry_information.glsl>

#define SLOT_COORDS 0u
#define SLOT_NORMALS 1u
#define SLOT_ALBEDO 2u
#define SLOT_UV0 3u
#define SLOT_UV1 4u
#define SLOT_BONES_WEIGHTS 5u
#define SLOT_CUSTOM0 6u
#define SLOT_CUSTOM1 7u

// The slots an output can carry over from its source: skinning weights are not carried.
const uint kCarriedSlots = ~(1u << SLOT_BONES_WEIGHTS);

// 32-bit words per vertex of each attribute slot.
const uint kSlotWords[GEOMETRY_SLOT_COUNT] = uint[](3u, 3u, 3u, 2u, 2u, 4u, 1u, 1u);

readonly buffer InGeometryInformationBuffer
{
    GeometryRecord inRecord;
};

buffer OutGeometryInformationBuffer
{
    GeometryRecord outRecord;
};

readonly buffer InVTXCoords { uint inCoords[]; };
readonly buffer InVTXNormals { uint inNormals[]; };
readonly buffer InVTXAlbedo { uint inAlbedo[]; };
readonly buffer InVTXUV0 { uint inUV0[]; };
readonly buffer InVTXUV1 { uint inUV1[]; };
readonly buffer InVTXCustom0 { uint inCustom0[]; };
readonly buffer InVTXCustom1 { uint inCustom1[]; };

// Every attribute of an output is the pool, so one binding reaches them all.
buffer OutVTXCoords { uint outWords[]; };

bool inHas(uint slot) { return (inRecord.attributeMask & (1u << slot)) != 0u; }
bool outHas(uint slot) { return (outRecord.attributeMask & (1u << slot)) != 0u; }

// A word of the source's attribute; 0 outside the bound buffer. A source of its own buffers has offset 0.
uint inWord(uint slot, uint vertex, uint k)
{
    uint at = inRecord.slots[slot].x + vertex * kSlotWords[slot] + k;
    switch (slot)
    {
    case SLOT_COORDS: return at < uint(inCoords.length()) ? inCoords[at] : 0u;
    case SLOT_NORMALS: return at < uint(inNormals.length()) ? inNormals[at] : 0u;
    case SLOT_ALBEDO: return at < uint(inAlbedo.length()) ? inAlbedo[at] : 0u;
    case SLOT_UV0: return at < uint(inUV0.length()) ? inUV0[at] : 0u;
    case SLOT_UV1: return at < uint(inUV1.length()) ? inUV1[at] : 0u;
    case SLOT_CUSTOM0: return at < uint(inCustom0.length()) ? inCustom0[at] : 0u;
    default: return at < uint(inCustom1.length()) ? inCustom1[at] : 0u;
    }
}

vec3 inVec3(uint slot, uint vertex)
{
    return uintBitsToFloat(uvec3(inWord(slot, vertex, 0u), inWord(slot, vertex, 1u), inWord(slot, vertex, 2u)));
}

void outWord(uint slot, uint vertex, uint k, uint value)
{
    uint at = outRecord.slots[slot].x + vertex * kSlotWords[slot] + k;
    if (at < uint(outWords.length()))
        outWords[at] = value;
}

void outVec3(uint slot, uint vertex, vec3 value)
{
    uvec3 bits = floatBitsToUint(value);
    outWord(slot, vertex, 0u, bits.x);
    outWord(slot, vertex, 1u, bits.y);
    outWord(slot, vertex, 2u, bits.z);
}

// Copies every word of the slot from the source vertex to the output vertex.
void copySlot(uint slot, uint from, uint to)
{
    for (uint k = 0u; k < kSlotWords[slot]; k++)
        outWord(slot, to, k, inWord(slot, from, k));
}

// The output's counts and attributes, one card, every slot of the mask with its stride and no place yet.
void outDescribe(uint vertexCount, uint surfaceCount, uint mask)
{
    outRecord.vertexCount = vertexCount;
    outRecord.surfaceCount = min(surfaceCount, uint(GEOMETRY_MAX_SURFACES));
    outRecord.attributeMask = mask;
    outRecord.cardCount = 1u;
    for (uint slot = 0u; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
        outRecord.slots[slot] = uvec4(0u, (mask & (1u << slot)) != 0u ? kSlotWords[slot] : 0u, 0u, 0u);
}

// The output draws the source's triangles: same counts, same index storage.
void outShareTopology()
{
    for (int s = 0; s < GEOMETRY_MAX_SURFACES; s++)
        outRecord.triangleCounts[s] = uint(s) < outRecord.surfaceCount ? inRecord.triangleCounts[s] : 0u;
    outRecord.indexBase = inRecord.indexBase;
    outRecord.indexInPool = inRecord.indexInPool;
}

// Where a surface's indices start in the buffer bound for it.
uint firstIndexOf(GeometryRecord record, uint surface)
{
    if (record.indexInPool == 0u)
        return 0u;
    uint first = record.indexBase;
    for (uint s = 0u; s < min(surface, uint(GEOMETRY_MAX_SURFACES)); s++)
        first += record.triangleCounts[s] * 3u;
    return first;
}

#endif
