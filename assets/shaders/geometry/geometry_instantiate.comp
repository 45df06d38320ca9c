#version 460
// The source once per live instance of the set: instance k's copy of vertex v is output vertex k * V + v, placed
// by the instance's transform, and surface i holds the copies of source surface i one instance after another.
// The finalize entry sizes and places the output in the pool; the render entry fills one surface.

#include <shaders/geometry/geometry_node_commons.glsl>
#include <shaders/geometry_pool.glsl>
#include <shaders/instancing/instance_buffers.glsl>

layout(local_size_x = 64) in;

uniform GeometryInstantiateParamsBuffer
{
    int instantiateSurfaceCount;
    int instantiateSurface; // -1 in the finalize stage
    uint instantiateReserved0;
    uint instantiateReserved1;
};

layout(std140, row_major) uniform TransformParamsBuffer
{
    mat4 mModel;
    mat4 mView;
    mat4 mNormal;
    mat4 mModelView;
    mat4 mModelViewInverseTransposed;
    mat4 mProjection;
    mat4 mModelInverse;
    mat4 mCameraWorld;
    vec3 vCameraPosition;
};

readonly buffer InIndexBuffer { uint inIndices[]; };
buffer OutIndexBuffer { uint outIndices[]; };

// Live instances that the transform buffer holds.
uint instanceCount()
{
    uint count = uint(max(instance_params.instance_count, 0));
    return min(count, uint(instance_transforms.length()) / 3u);
}

// Triangles of source surface s that its bound index range holds.
uint sourceTriangles(uint s, uint available)
{
    uint first = min(firstIndexOf(inRecord, s), available);
    return min(inRecord.triangleCounts[s], (available - first) / 3u);
}

#if defined(MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE)
void MAIN_INSTANTIATE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
    if (gl_GlobalInvocationID.x != 0u)
        return;
    uint surfaces = min(uint(max(instantiateSurfaceCount, 0)), uint(GEOMETRY_MAX_SURFACES));
    uint count = instanceCount();
    uint vertices = inRecord.vertexCount;
    // Counts that do not fit 32 bits give an empty output.
    bool fits = vertices == 0u || count <= 0xFFFFFFFFu / vertices;
    for (uint s = 0u; s < surfaces && fits; s++)
        fits = inRecord.triangleCounts[s] == 0u || count <= 0xFFFFFFFFu / (3u * inRecord.triangleCounts[s]);
    outDescribe(fits ? vertices * count : 0u, surfaces, inRecord.attributeMask & kCarriedSlots & ~(1u << SLOT_ALBEDO));
    for (uint s = 0u; s < uint(GEOMETRY_MAX_SURFACES); s++)
        outRecord.triangleCounts[s] = fits && s < surfaces ? inRecord.triangleCounts[s] * count : 0u;
    geometryPoolReserve(outRecord, true);
}
#endif

#if defined(MAIN_INSTANTIATE_GEOMETRY_RENDER)
#define INSTANTIATE_THREADS uint(GPU_THREADS_COUNT)

void MAIN_INSTANTIATE_GEOMETRY_RENDER()
{
    uint s = uint(instantiateSurface);
    uint vertices = inRecord.vertexCount;
    uint count = instanceCount();
    // No storage: the output did not fit the pool.
    if (outRecord.vertexCount == 0u || s >= uint(GEOMETRY_MAX_SURFACES) || vertices * count != outRecord.vertexCount)
        return;
    if (s == 0u)
        for (uint at = gl_GlobalInvocationID.x; at < outRecord.vertexCount; at += INSTANTIATE_THREADS)
        {
            uint k = at / vertices;
            uint v = at - k * vertices;
            outVec3(SLOT_COORDS, at, instance_transform_point(k, inVec3(SLOT_COORDS, v)));
            if (outHas(SLOT_NORMALS))
            {
                vec3 n = inVec3(SLOT_NORMALS, v);
                vec3 turned = vec3(dot(instance_transforms[3u * k].xyz, n), dot(instance_transforms[3u * k + 1u].xyz, n),
                                   dot(instance_transforms[3u * k + 2u].xyz, n));
                outVec3(SLOT_NORMALS, at, length(turned) > 0.0 ? normalize(turned) : n);
            }
            for (uint slot = SLOT_UV0; slot <= SLOT_CUSTOM1; slot++)
                if (outHas(slot))
                    copySlot(slot, v, at);
        }
    uint triangles = sourceTriangles(s, uint(inIndices.length()));
    if (triangles == 0u || outRecord.triangleCounts[s] != inRecord.triangleCounts[s] * count)
        return;
    uint from = firstIndexOf(inRecord, s);
    uint to = firstIndexOf(outRecord, s);
    uint total = triangles * count;
    for (uint t = gl_GlobalInvocationID.x; t < total; t += INSTANTIATE_THREADS)
    {
        uint k = t / triangles;
        uint local = t - k * triangles;
        for (uint c = 0u; c < 3u; c++)
        {
            uint index = inIndices[from + 3u * local + c];
            uint at = to + 3u * t + c;
            if (at < uint(outIndices.length()))
                outIndices[at] = (index < vertices ? index : 0u) + k * vertices;
        }
    }
}
#endif
