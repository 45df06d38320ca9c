// The geometry record "GeometryInformationBuffer" (432 bytes) and vertex pulling from the attribute buffers.
#ifndef COMMONS_GEOMETRY_GLSL
#define COMMONS_GEOMETRY_GLSL

#include <shaders/geometry_information.glsl>

// Programs that fill the record on the GPU define GEOMETRY_INFORMATION_WRITABLE before including this.
#ifdef GEOMETRY_INFORMATION_WRITABLE
buffer GeometryInformationBuffer
#else
readonly buffer GeometryInformationBuffer
#endif
{
    GeometryRecord geometry_information;
};

#define GEOMETRY_SLOT_COORDS 0u
#define GEOMETRY_SLOT_NORMALS 1u
#define GEOMETRY_SLOT_ALBEDO 2u
#define GEOMETRY_SLOT_UV0 3u
#define GEOMETRY_SLOT_UV1 4u

readonly buffer VTXCoords { float vtx_coords[]; };
readonly buffer VTXNormals { float vtx_normals[]; };
readonly buffer VTXAlbedo { float vtx_albedo[]; };
readonly buffer VTXUV0 { float vtx_uv0[]; };

// Where a surface's indices start in the buffer bound for them: 0 for a surface with an index buffer of its own.
uint geometryFirstIndex(uint surface)
{
    if (geometry_information.indexInPool == 0u)
        return 0u;
    uint first = geometry_information.indexBase;
    for (uint s = 0u; s < min(surface, uint(GEOMETRY_MAX_SURFACES)); s++)
        first += geometry_information.triangleCounts[s] * 3u;
    return first;
}

bool geometryHasAttribute(uint slot) { return (geometry_information.attributeMask & (1u << slot)) != 0u; }

// Vertex `vertex` of card `card`: a geometry with several cards holds them one after another; a card past the
// last shows the last.
uint geometryCardVertex(uint vertex, uint card)
{
    uint cards = max(geometry_information.cardCount, 1u);
    return min(card, cards - 1u) * geometry_information.vertexCount + vertex;
}

uint geometryElement(uint slot, uint vertex)
{
    uvec4 entry = geometry_information.slots[slot];
    return entry.x + vertex * entry.y;
}

vec3 vertexPosition(uint vertex)
{
    uint e = geometryElement(GEOMETRY_SLOT_COORDS, vertex);
    return vec3(vtx_coords[e], vtx_coords[e + 1u], vtx_coords[e + 2u]);
}

vec3 vertexNormal(uint vertex)
{
    if (!geometryHasAttribute(GEOMETRY_SLOT_NORMALS))
        return vec3(0.0, 1.0, 0.0);
    uint e = geometryElement(GEOMETRY_SLOT_NORMALS, vertex);
    return vec3(vtx_normals[e], vtx_normals[e + 1u], vtx_normals[e + 2u]);
}

vec3 vertexAlbedo(uint vertex)
{
    if (!geometryHasAttribute(GEOMETRY_SLOT_ALBEDO))
        return vec3(1.0);
    uint e = geometryElement(GEOMETRY_SLOT_ALBEDO, vertex);
    return vec3(vtx_albedo[e], vtx_albedo[e + 1u], vtx_albedo[e + 2u]);
}

vec2 vertexUV0(uint vertex)
{
    if (!geometryHasAttribute(GEOMETRY_SLOT_UV0))
        return vec2(0.0);
    uint e = geometryElement(GEOMETRY_SLOT_UV0, vertex);
    return vec2(vtx_uv0[e], vtx_uv0[e + 1u]);
}

#endif
