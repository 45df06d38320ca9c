#version 460
// The source deformed by the injected vertex modifier chain and, with the copy flag, a copy of the triangles
// whose three corners the injected copy factor chain keeps (factor above one half), undeformed, carrying the
// attributes of the mask. With the export flag every output vertex carries, in Custom0, the copy chain's factor
// at its source vertex (1 without a chain), the output gaining the attribute where the source lacks it. Output vertices 0 to V - 1 are the deformed source; the copies of surface s follow, in
// the order the prepare entry flagged them. Each surface flags its vertices in its own region of
// "VertexCopyFlagBuffer" (0: not copied, else 1 + the vertex's place among the surface's copies); the words
// before the regions count, per surface, the flagged vertices and triangles and where the copies start.

#include <shaders/geometry/geometry_node_commons.glsl>
#include <shaders/geometry_pool.glsl>

layout(local_size_x = 64) in;
#define COPY_THREADS uint(GPU_THREADS_COUNT)

uniform GeometryCopyDeformParamsBuffer
{
    int copySurfaceCount;
    int copySurface; // -1 in the finalize stage
    uint copyMask;
    int copyFlag;
    int copyExportFactor;
    uint copyReserved0;
    uint copyReserved1;
    uint copyReserved2;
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

buffer VertexCopyFlagBuffer { uint remap[]; };

#define COUNTER_WORDS 256u
uint flaggedVertices(uint s) { return s; }          // vertices flagged by surface s
uint flaggedTriangles(uint s) { return 64u + s; }   // triangles copied from surface s
uint copyBase(uint s) { return 128u + s; }          // first output vertex of surface s's copies
uint placedTriangles(uint s) { return 192u + s; }   // copied triangles written so far

// Surface s's region, or false when it lies past the buffer: that surface is not copied.
bool regionOf(uint s, out uint base)
{
    uint vertices = inRecord.vertexCount;
    uint length = uint(remap.length());
    base = COUNTER_WORDS + s * vertices;
    return s < uint(GEOMETRY_MAX_SURFACES) && length >= COUNTER_WORDS &&
           (vertices == 0u || (s < (length - COUNTER_WORDS) / vertices));
}

#if defined(INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK) || defined(INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#endif

#if defined(INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK) || defined(INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
VertexInput vertexInput(vec3 position, vec3 normal, uint id)
{
    VertexInput vtx_input;
    vtx_input.pos = position;
    vtx_input.normal = normal;
    vtx_input.color = vec4(1.0);
    vtx_input.uv0 = vec2(0.0);
    vtx_input.uv1 = vec2(0.0);
    vtx_input.vLocalPos = position;
    vtx_input.vCameraRelativeWorldPos = (mModel * vec4(position, 1.0)).xyz - vCameraPosition;
    vtx_input.vertex_id = id;
    return vtx_input;
}
#endif

#if defined(INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>
void deformVertex(inout vec3 position, inout vec3 normal, uint id)
{
    VertexInput vtx_input = vertexInput(position, normal, id);
    ModifierFactor modifier_factor = modifier_factor_init(position, id);
    modifier_factor.normal = normal;
    modifier_factor.color = vtx_input.color;
    CoordinateSystemTrasforms cs_transforms;
    cs_transforms.mat_local_to_model = mModel;
    cs_transforms.mat_local_to_instance = mat_identity();
    cs_transforms.mat_local_to_model_inv = mat_identity();
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    position = vtx_input.pos;
    normal = vtx_input.normal;
}
#else
void deformVertex(inout vec3 position, inout vec3 normal, uint id) {}
#endif

#if defined(INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
#inline <INLINE_COPY_MODIFIERS_PARAMS_BLOCK>
float copyFactor(vec3 position, vec3 normal, uint id)
{
    VertexInput vtx_input = vertexInput(position, normal, id);
    ModifierFactor modifier_factor = modifier_factor_init(position, id);
    modifier_factor.normal = normal;
    modifier_factor.color = vtx_input.color;
    CoordinateSystemTrasforms cs_transforms;
    cs_transforms.mat_local_to_model = mModel;
    cs_transforms.mat_local_to_instance = mat_identity();
    cs_transforms.mat_local_to_model_inv = mat_identity();
#inline <INLINE_COPY_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    return modifier_factor.factor;
}
#else
float copyFactor(vec3 position, vec3 normal, uint id) { return 1.0; }
#endif

#if defined(MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS) || defined(MAIN_COPY_DEFORM_GEOMETRY_RENDER)
readonly buffer InIndexBuffer { uint inIndices[]; };
buffer OutIndexBuffer { uint outIndices[]; };

// Triangles of source surface s that its bound index range holds.
uint sourceTriangles(uint s)
{
    uint available = uint(inIndices.length());
    uint first = min(firstIndexOf(inRecord, s), available);
    return min(inRecord.triangleCounts[s], (available - first) / 3u);
}

uvec3 sourceTriangle(uint s, uint t)
{
    uint at = firstIndexOf(inRecord, s) + 3u * t;
    uvec3 corners;
    for (uint k = 0u; k < 3u; k++)
    {
        uint index = inIndices[at + k];
        corners[k] = index < inRecord.vertexCount ? index : 0u;
    }
    return corners;
}
#endif

#if defined(MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS)
void MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS()
{
    uint s = uint(copySurface);
    uint base;
    if (copyFlag == 0 || !regionOf(s, base))
        return;
    uint triangles = sourceTriangles(s);
    for (uint t = gl_GlobalInvocationID.x; t < triangles; t += COPY_THREADS)
    {
        uvec3 corners = sourceTriangle(s, t);
        bool kept = true;
        for (uint k = 0u; k < 3u && kept; k++)
            kept = copyFactor(inVec3(SLOT_COORDS, corners[k]), inVec3(SLOT_NORMALS, corners[k]), corners[k]) > 0.5;
        if (!kept)
            continue;
        atomicAdd(remap[flaggedTriangles(s)], 1u);
        for (uint k = 0u; k < 3u; k++)
            if (atomicCompSwap(remap[base + corners[k]], 0u, 0xFFFFFFFFu) == 0u)
                remap[base + corners[k]] = 1u + atomicAdd(remap[flaggedVertices(s)], 1u);
    }
}
#endif

#if defined(MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE)
void MAIN_COPY_DEFORM_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
    if (gl_GlobalInvocationID.x != 0u)
        return;
    uint surfaces = min(uint(max(copySurfaceCount, 0)), uint(GEOMETRY_MAX_SURFACES));
    uint vertices = inRecord.vertexCount;
    for (uint s = 0u; s < uint(GEOMETRY_MAX_SURFACES); s++)
        outRecord.triangleCounts[s] = s < surfaces ? inRecord.triangleCounts[s] : 0u;
    for (uint s = 0u; s < surfaces; s++)
    {
        uint base;
        bool copied = copyFlag != 0 && regionOf(s, base);
        remap[copyBase(s)] = vertices;
        remap[placedTriangles(s)] = 0u;
        if (!copied)
            continue;
        vertices += remap[flaggedVertices(s)];
        outRecord.triangleCounts[s] += remap[flaggedTriangles(s)];
    }
    uint triangles[GEOMETRY_MAX_SURFACES] = outRecord.triangleCounts;
    uint mask = inRecord.attributeMask & kCarriedSlots;
    outDescribe(vertices, surfaces, copyExportFactor != 0 ? mask | (1u << SLOT_CUSTOM0) : mask);
    outRecord.triangleCounts = triangles;
    geometryPoolReserve(outRecord, true);
}
#endif

#if defined(MAIN_COPY_DEFORM_GEOMETRY_RENDER)
// With the export flag: the copy chain's factor at source vertex `from` into output vertex `to`'s Custom0.
void exportFactor(uint from, uint to)
{
    if (copyExportFactor != 0)
        outWord(SLOT_CUSTOM0, to, 0u,
                floatBitsToUint(copyFactor(inVec3(SLOT_COORDS, from), inVec3(SLOT_NORMALS, from), from)));
}

// A copied vertex: the source's, undeformed, with the attributes of the mask; the others zero.
void writeCopy(uint from, uint to)
{
    for (uint slot = 0u; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
        if (outHas(slot))
        {
            bool carried = slot == SLOT_COORDS || (copyMask & (1u << slot)) != 0u;
            for (uint k = 0u; k < kSlotWords[slot]; k++)
                outWord(slot, to, k, carried ? inWord(slot, from, k) : 0u);
        }
    exportFactor(from, to);
}

void MAIN_COPY_DEFORM_GEOMETRY_RENDER()
{
    uint s = uint(copySurface);
    uint vertices = inRecord.vertexCount;
    // No storage: the output did not fit the pool.
    if (outRecord.vertexCount == 0u || s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    if (s == 0u)
        for (uint v = gl_GlobalInvocationID.x; v < vertices; v += COPY_THREADS)
        {
            vec3 position = inVec3(SLOT_COORDS, v);
            vec3 normal = inVec3(SLOT_NORMALS, v);
            deformVertex(position, normal, v);
            outVec3(SLOT_COORDS, v, position);
            if (outHas(SLOT_NORMALS))
                outVec3(SLOT_NORMALS, v, normal);
            for (uint slot = SLOT_ALBEDO; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
                if (outHas(slot))
                    copySlot(slot, v, v);
            exportFactor(v, v);
        }
    uint base;
    bool copied = regionOf(s, base) && outRecord.triangleCounts[s] > inRecord.triangleCounts[s];
    if (copied)
        for (uint v = gl_GlobalInvocationID.x; v < vertices; v += COPY_THREADS)
            if (remap[base + v] != 0u)
                writeCopy(v, remap[copyBase(s)] + remap[base + v] - 1u);
    uint triangles = sourceTriangles(s);
    uint to = firstIndexOf(outRecord, s);
    uint length = uint(outIndices.length());
    for (uint t = gl_GlobalInvocationID.x; t < triangles; t += COPY_THREADS)
    {
        uvec3 corners = sourceTriangle(s, t);
        if (to + 3u * t + 2u < length)
            for (uint k = 0u; k < 3u; k++)
                outIndices[to + 3u * t + k] = corners[k];
        if (!copied || remap[base + corners.x] == 0u || remap[base + corners.y] == 0u || remap[base + corners.z] == 0u)
            continue;
        uint slot = inRecord.triangleCounts[s] + atomicAdd(remap[placedTriangles(s)], 1u);
        if (to + 3u * slot + 2u >= length)
            continue;
        for (uint k = 0u; k < 3u; k++)
            // Without the copy flag the flagged triangles stay in the counts but draw nothing.
            outIndices[to + 3u * slot + k] =
                copyFlag != 0 ? remap[copyBase(s)] + remap[base + corners[k]] - 1u : 0u;
    }
}
#endif
