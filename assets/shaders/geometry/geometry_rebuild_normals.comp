#version 460
// Normals computed anew from the triangles: the Prepare pass adds every source triangle's unit normal to its
// three vertices' sums, the Render pass writes the source's vertices with the normalised sums. The output draws
// the source's triangles. A sum is three 32-bit fixed-point numbers; vertices past what the accumulation buffer
// holds get no sum and a zero normal.

#include <shaders/geometry/geometry_node_commons.glsl>
#include <shaders/geometry_pool.glsl>

layout(local_size_x = 64) in;

uniform GeometryRebuildNormalsParamsBuffer
{
    uint paramsSurfaceCount;
    uint paramsSurface;
    uint reserved0;
    uint reserved1;
};

buffer AccumulationBuffer { int accumulated[]; };

const float kFixedPoint = 65536.0;

uint servedVertices() { return uint(accumulated.length()) / 3u; }

#if defined(MAIN_REBUILD_NORMALS_PREPARE_BUFFERS)
readonly buffer InIndexBuffer { uint inIndices[]; };

void MAIN_REBUILD_NORMALS_PREPARE_BUFFERS()
{
    uint s = paramsSurface;
    // The first surface's pass describes and places the output before anything reads it.
    if (gl_GlobalInvocationID.x == 0u && s == 0u)
    {
        outDescribe(inRecord.vertexCount, paramsSurfaceCount, (inRecord.attributeMask & kCarriedSlots & ~(1u << SLOT_ALBEDO)) | 3u);
        outShareTopology();
        if (!geometryPoolReserve(outRecord, false))
            outRecord.indexInPool = 0u;
    }
    if (s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    uint vertices = inRecord.vertexCount;
    uint served = servedVertices();
    uint first = firstIndexOf(inRecord, s);
    uint triangles = inRecord.triangleCounts[s];
    for (uint t = gl_GlobalInvocationID.x; t < triangles; t += GPU_THREADS_COUNT)
    {
        uint at = first + 3u * t;
        if (at + 2u >= uint(inIndices.length()))
            break;
        uvec3 index = uvec3(inIndices[at], inIndices[at + 1u], inIndices[at + 2u]);
        if (any(greaterThanEqual(index, uvec3(vertices))))
            continue;
        vec3 p0 = inVec3(SLOT_COORDS, index.x);
        vec3 n = cross(inVec3(SLOT_COORDS, index.y) - p0, inVec3(SLOT_COORDS, index.z) - p0);
        float len = length(n);
        // A face without area has no direction.
        if (!(len > 0.0))
            continue;
        ivec3 q = ivec3(round(n / len * kFixedPoint));
        for (uint k = 0u; k < 3u; k++)
            if (index[k] < served)
                for (uint c = 0u; c < 3u; c++)
                    atomicAdd(accumulated[3u * index[k] + c], q[c]);
    }
}
#endif

#if defined(MAIN_REBUILD_NORMALS)
void MAIN_REBUILD_NORMALS()
{
    uint vertices = outRecord.vertexCount;
    uint served = servedVertices();
    for (uint v = gl_GlobalInvocationID.x; v < vertices; v += GPU_THREADS_COUNT)
    {
        for (uint slot = 0u; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
            if (slot != SLOT_NORMALS && outHas(slot))
                copySlot(slot, v, v);
        vec3 sum = v < served ? vec3(accumulated[3u * v], accumulated[3u * v + 1u], accumulated[3u * v + 2u]) : vec3(0.0);
        outVec3(SLOT_NORMALS, v, length(sum) > 0.0 ? normalize(sum) : vec3(0.0));
    }
}
#endif
