#version 460
// Reflects the source in the plane n . p = w: positions and normals are mirrored and every triangle's winding is
// turned, so that the reflection faces outwards like the source. The output holds the reflection only, with the
// source's counts, surface i into surface i.

#include <shaders/geometry/geometry_node_commons.glsl>

layout(local_size_x = 64) in;
#define MIRROR_THREADS (128u * 64u)

uniform GeometryMirrorParamsBuffer
{
    vec4 mirrorPlane; // n.x, n.y, n.z, w
    uint mirrorCpuTriangleCapacity;
    uint mirrorCpuVertexCount;
    uint mirrorSurfaceCount;
    uint mirrorSurface;
};

readonly buffer InIndexBuffer { uint inIndices[]; };
buffer OutIndexBuffer { uint outIndices[]; };

#if defined(MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS)
// Counts the surface: as many triangles as the source surface has indices for, all the source's vertices.
void MAIN_MIRROR_GEOMETRY_PREPARE_BUFFERS()
{
    if (gl_GlobalInvocationID.x != 0u)
        return;
    uint s = mirrorSurface;
    outDescribe(inRecord.vertexCount, mirrorSurfaceCount, inRecord.attributeMask & kCarriedSlots & ~(1u << SLOT_ALBEDO));
    if (s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    uint first = min(firstIndexOf(inRecord, s), uint(inIndices.length()));
    outRecord.triangleCounts[s] = min(inRecord.triangleCounts[s], (uint(inIndices.length()) - first) / 3u);
}
#endif

#if defined(MAIN_MIRROR_GEOMETRY)
vec3 reflectPoint(vec3 p) { return p - 2.0 * (dot(mirrorPlane.xyz, p) - mirrorPlane.w) * mirrorPlane.xyz; }
vec3 reflectDirection(vec3 d) { return d - 2.0 * dot(mirrorPlane.xyz, d) * mirrorPlane.xyz; }

void MAIN_MIRROR_GEOMETRY()
{
    uint vertices = outRecord.vertexCount;
    uint s = mirrorSurface;
    // No storage: the output did not fit the pool.
    if (vertices == 0u || s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    if (s == 0u)
        for (uint v = gl_GlobalInvocationID.x; v < vertices; v += MIRROR_THREADS)
        {
            outVec3(SLOT_COORDS, v, reflectPoint(inVec3(SLOT_COORDS, v)));
            if (outHas(SLOT_NORMALS))
                outVec3(SLOT_NORMALS, v, reflectDirection(inVec3(SLOT_NORMALS, v)));
            for (uint slot = SLOT_UV0; slot <= SLOT_CUSTOM1; slot++)
                if (outHas(slot))
                    copySlot(slot, v, v);
        }
    uint from = firstIndexOf(inRecord, s);
    uint to = firstIndexOf(outRecord, s);
    for (uint t = gl_GlobalInvocationID.x; t < outRecord.triangleCounts[s]; t += MIRROR_THREADS)
    {
        uvec3 triangle;
        for (uint k = 0u; k < 3u; k++)
        {
            uint at = from + 3u * t + k;
            uint index = at < uint(inIndices.length()) ? inIndices[at] : 0u;
            triangle[k] = index < vertices ? index : 0u;
        }
        uint at = to + 3u * t;
        if (at + 2u < uint(outIndices.length()))
        {
            outIndices[at] = triangle.x;
            outIndices[at + 1u] = triangle.z;
            outIndices[at + 2u] = triangle.y;
        }
    }
}
#endif
