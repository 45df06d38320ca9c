// Subdivision of every triangle into SUBDIVIDE_SEGMENTS x SUBDIVIDE_SEGMENTS triangles: each edge is cut into
// SUBDIVIDE_SEGMENTS equal parts, shared by the two triangles on it through the edge hash map, and with three
// segments every triangle gets one more vertex at its centre. New points lie on Hermite curves through the edge's
// ends along their normals, so that a smooth mesh stays round; the factor of the injected chain, evaluated at the
// flat point, blends from the flat point (0) to the curve (1, also without a chain). Normals are interpolated and
// normalised, UVs and albedo interpolated, customs taken from the nearer corner.
//
// Output vertices: the source's, then (SUBDIVIDE_SEGMENTS - 1) per edge in the order the edges were found, then
// the centres. The Prepare pass finds the edges and counts, the Finalize pass turns the counts into the record,
// the Render pass writes vertices and triangles, surface i of the source into surface i of the output.

#include <shaders/geometry/geometry_node_commons.glsl>
#include <shaders/hashmap.glsl>

layout(local_size_x = 64) in;

uniform GeometrySubdivideParamsBuffer
{
    uint subdivideCpuTriangleCapacity;
    uint subdivideSurfaceCount;
    uint subdivideSurface; // 0xFFFFFFFF in the Finalize pass
    uint subdivideCopyMask;
    uint subdivideExportFactor;
    uint subdivideReserved0;
    uint subdivideReserved1;
    uint subdivideReserved2;
};

GPU_HASHMAP_KEYS_BLOCK(EdgeHashMapKeysBuffer, edgeMap);
buffer EdgeHashMapValuesBuffer { uint edgeIds[]; };

const uint S = SUBDIVIDE_SEGMENTS;
const uint kTrianglesPerSource = S * S;
const uint kEdgePoints = S - 1u;
const uint kCentres = (S - 1u) * (S - 2u) / 2u;

// The record's spare words (cleared with it every frame): the edges found so far, and the segments per edge of
// the Prepare program, which the Finalize program (built from one file for both schemes) reads.
#define EDGE_COUNT outRecord.reserved2.x
#define PREPARED_SEGMENTS outRecord.reserved2.y

#if !defined(MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE)
readonly buffer InIndexBuffer { uint inIndices[]; };
buffer OutIndexBuffer { uint outIndices[]; };

// The triangles of source surface s that its index buffer holds.
uint sourceTriangles(uint s)
{
    uint first = min(firstIndexOf(inRecord, s), uint(inIndices.length()));
    return min(inRecord.triangleCounts[s], (uint(inIndices.length()) - first) / 3u);
}

// Corners outside the source's vertices become vertex 0, in every pass alike.
uvec3 sourceTriangle(uint s, uint t)
{
    uint at = firstIndexOf(inRecord, s) + 3u * t;
    uvec3 corners;
    for (uint k = 0u; k < 3u; k++)
    {
        uint index = at + k < uint(inIndices.length()) ? inIndices[at + k] : 0u;
        corners[k] = index < inRecord.vertexCount ? index : 0u;
    }
    return corners;
}
#endif

#if defined(INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK)
#include <shaders/vertex_modifiers/vertex_modifier_types.glsl>
#inline <INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK>

float chainFactor(vec3 position, vec3 normal, vec4 color, uint id)
{
    VertexInput vtx_input;
    vtx_input.pos = position;
    vtx_input.normal = normal;
    vtx_input.color = color;
    vtx_input.uv0 = vec2(0.0);
    vtx_input.uv1 = vec2(0.0);
    vtx_input.vLocalPos = position;
    vtx_input.vCameraRelativeWorldPos = position;
    vtx_input.vertex_id = id;
    ModifierFactor modifier_factor = modifier_factor_init(position, id);
    modifier_factor.normal = normal;
    modifier_factor.color = color;
    CoordinateSystemTrasforms cs_transforms;
    cs_transforms.mat_local_to_model = mat_identity();
    cs_transforms.mat_local_to_instance = mat_identity();
    cs_transforms.mat_local_to_model_inv = mat_identity();
#inline <INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK>
    return modifier_factor.factor;
}
#else
float chainFactor(vec3 position, vec3 normal, vec4 color, uint id) { return 1.0; }
#endif

#if defined(MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS)
void MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS()
{
    uint s = subdivideSurface;
    if (s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    uint triangles = sourceTriangles(s);
    // A surface whose output count passes 32 bits stays empty.
    if (triangles > 0xFFFFFFFFu / kTrianglesPerSource)
        return;
    if (gl_GlobalInvocationID.x == 0u)
    {
        outRecord.triangleCounts[s] = triangles * kTrianglesPerSource;
        PREPARED_SEGMENTS = S;
    }
    for (uint t = gl_GlobalInvocationID.x; t < triangles; t += GPU_THREADS_COUNT)
    {
        uvec3 c = sourceTriangle(s, t);
        for (uint k = 0u; k < 3u; k++)
        {
            uint a = c[k], b = c[(k + 1u) % 3u];
            uint slot;
            bool claimed;
            GPU_HASHMAP_INSERT2(edgeMap, min(a, b), max(a, b), slot, claimed);
            if (claimed && slot < uint(edgeIds.length()))
                edgeIds[slot] = atomicAdd(EDGE_COUNT, 1u);
        }
    }
}
#endif

#if defined(MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE)
void MAIN_SUBDIVIDE_GEOMETRY_PREPARE_BUFFERS_FINALIZE()
{
    if (gl_GlobalInvocationID.x != 0u)
        return;
    uint segments = clamp(PREPARED_SEGMENTS, 2u, 3u);
    uint edgePoints = segments - 1u;
    uint centres = (segments - 1u) * (segments - 2u) / 2u;
    uint surfaces = min(subdivideSurfaceCount, uint(GEOMETRY_MAX_SURFACES));
    uint faces = 0u;
    for (uint s = 0u; s < surfaces; s++)
        faces += outRecord.triangleCounts[s] / (segments * segments);
    // Counts past 32 bits make the output too big for the pool: the allocation empties it.
    uint vertices = inRecord.vertexCount;
    uint edges = EDGE_COUNT;
    bool fits = edges <= (0xFFFFFFFFu - vertices) / edgePoints;
    vertices += fits ? edges * edgePoints : 0u;
    fits = fits && (centres == 0u || faces <= (0xFFFFFFFFu - vertices) / max(centres, 1u));
    vertices += fits ? faces * centres : 0u;
    uint carried = inRecord.attributeMask & kCarriedSlots & subdivideCopyMask;
    uint mask = carried | 1u | (subdivideExportFactor != 0u ? 1u << SLOT_CUSTOM0 : 0u);
    outDescribe(fits ? vertices : 0xFFFFFFFFu, subdivideSurfaceCount, mask & 0xFFu);
}
#endif

#if defined(MAIN_SUBDIVIDE_GEOMETRY)
vec3 inVec3Or(uint slot, uint vertex, vec3 otherwise) { return inHas(slot) ? inVec3(slot, vertex) : otherwise; }

vec2 inVec2(uint slot, uint vertex)
{
    return uintBitsToFloat(uvec2(inWord(slot, vertex, 0u), inWord(slot, vertex, 1u)));
}

// The offset of the Hermite curve from p0 (normal n0) to p1 (n1) at t from the straight line: tangents are the
// edge projected into each end's tangent plane. Without normals the curve is the line.
vec3 curveOffset(vec3 p0, vec3 n0, vec3 p1, vec3 n1, float t)
{
    if (!inHas(SLOT_NORMALS))
        return vec3(0.0);
    vec3 d = p1 - p0;
    vec3 t0 = d - dot(d, n0) * n0;
    vec3 t1 = d - dot(d, n1) * n1;
    float t2 = t * t, t3 = t2 * t;
    vec3 curve = (2.0 * t3 - 3.0 * t2 + 1.0) * p0 + (t3 - 2.0 * t2 + t) * t0 + (3.0 * t2 - 2.0 * t3) * p1 + (t3 - t2) * t1;
    return curve - mix(p0, p1, t);
}

// Writes output vertex `to` from the source corners c weighted by w: the point is the flat blend moved by
// offset scaled by the chain's factor there.
void writePoint(uint to, uvec3 c, vec3 w, vec3 offset)
{
    vec3 flat_ = w.x * inVec3(SLOT_COORDS, c.x) + w.y * inVec3(SLOT_COORDS, c.y) + w.z * inVec3(SLOT_COORDS, c.z);
    vec3 normal = vec3(0.0, 1.0, 0.0);
    if (inHas(SLOT_NORMALS))
    {
        vec3 n = w.x * inVec3(SLOT_NORMALS, c.x) + w.y * inVec3(SLOT_NORMALS, c.y) + w.z * inVec3(SLOT_NORMALS, c.z);
        normal = length(n) > 0.0 ? normalize(n) : normal;
    }
    vec3 albedo = w.x * inVec3Or(SLOT_ALBEDO, c.x, vec3(1.0)) + w.y * inVec3Or(SLOT_ALBEDO, c.y, vec3(1.0)) +
                  w.z * inVec3Or(SLOT_ALBEDO, c.z, vec3(1.0));
    float factor = chainFactor(flat_, normal, vec4(albedo, 1.0), to);
    outVec3(SLOT_COORDS, to, flat_ + factor * offset);
    if (outHas(SLOT_NORMALS))
        outVec3(SLOT_NORMALS, to, normal);
    if (outHas(SLOT_ALBEDO))
        outVec3(SLOT_ALBEDO, to, albedo);
    for (uint slot = SLOT_UV0; slot <= SLOT_UV1; slot++)
        if (outHas(slot))
        {
            vec2 uv = w.x * inVec2(slot, c.x) + w.y * inVec2(slot, c.y) + w.z * inVec2(slot, c.z);
            outWord(slot, to, 0u, floatBitsToUint(uv.x));
            outWord(slot, to, 1u, floatBitsToUint(uv.y));
        }
    uint nearest = w.x >= w.y && w.x >= w.z ? c.x : (w.y >= w.z ? c.y : c.z);
    for (uint slot = SLOT_CUSTOM0; slot <= SLOT_CUSTOM1; slot++)
        if (outHas(slot))
            outWord(slot, to, 0u, inHas(slot) ? inWord(slot, nearest, 0u) : 0u);
}

// Output vertex of edge point q (1 .. S-1, counted from the lower corner) of the edge lo-hi, written on the way;
// the corner itself when the edge did not get into the map.
uint edgePoint(uint lo, uint hi, uint q, uint edgesBase)
{
    uint slot;
    GPU_HASHMAP_FIND2(edgeMap, lo, hi, slot);
    if (slot == GPU_HASHMAP_NOT_FOUND || slot >= uint(edgeIds.length()))
        return 2u * q <= S ? lo : hi;
    uint to = edgesBase + edgeIds[slot] * kEdgePoints + (q - 1u);
    float t = float(q) / float(S);
    vec3 p0 = inVec3(SLOT_COORDS, lo), p1 = inVec3(SLOT_COORDS, hi);
    vec3 offset = curveOffset(p0, inVec3Or(SLOT_NORMALS, lo, vec3(0.0)), p1, inVec3Or(SLOT_NORMALS, hi, vec3(0.0)), t);
    // Both triangles of an edge write the same values.
    writePoint(to, uvec3(lo, hi, lo), vec3(1.0 - t, t, 0.0), offset);
    return to;
}

// The output vertex of lattice point (i, j) of the triangle c: c0 + i/S (c1 - c0) + j/S (c2 - c0).
uint latticePoint(uvec3 c, uint i, uint j, uint edgesBase, uint centre)
{
    uint k = S - i - j;
    if (i == 0u && j == 0u)
        return c.x;
    if (i == S)
        return c.y;
    if (j == S)
        return c.z;
    uint a, b, p; // on the edge from a to b, p of S from a
    if (j == 0u)
    {
        a = c.x; b = c.y; p = i;
    }
    else if (k == 0u)
    {
        a = c.y; b = c.z; p = j;
    }
    else if (i == 0u)
    {
        a = c.z; b = c.x; p = k;
    }
    else
        return centre;
    return a <= b ? edgePoint(a, b, p, edgesBase) : edgePoint(b, a, S - p, edgesBase);
}

void MAIN_SUBDIVIDE_GEOMETRY()
{
    uint vertices = outRecord.vertexCount;
    uint s = subdivideSurface;
    // No storage: the output did not fit the pool.
    if (vertices == 0u || s >= uint(GEOMETRY_MAX_SURFACES))
        return;
    uint sourceVertices = inRecord.vertexCount;
    if (s == 0u)
        for (uint v = gl_GlobalInvocationID.x; v < sourceVertices; v += GPU_THREADS_COUNT)
            for (uint slot = 0u; slot < uint(GEOMETRY_SLOT_COUNT); slot++)
                if (outHas(slot))
                {
                    if (inHas(slot))
                        copySlot(slot, v, v);
                    else
                        for (uint k = 0u; k < kSlotWords[slot]; k++)
                            outWord(slot, v, k, 0u);
                }
    uint edgesBase = sourceVertices;
    uint centresBase = sourceVertices + EDGE_COUNT * kEdgePoints;
    uint faceBase = 0u;
    for (uint k = 0u; k < s; k++)
        faceBase += outRecord.triangleCounts[k] / kTrianglesPerSource;
    uint triangles = outRecord.triangleCounts[s] / kTrianglesPerSource;
    uint to = firstIndexOf(outRecord, s);
    uint end = to + 3u * outRecord.triangleCounts[s];
    for (uint t = gl_GlobalInvocationID.x; t < triangles; t += GPU_THREADS_COUNT)
    {
        uvec3 c = sourceTriangle(s, t);
        uint centre = c.x;
        if (kCentres > 0u)
        {
            centre = centresBase + faceBase + t;
            // The centre rises by the mean of its edges' curves at their middles.
            vec3 p0 = inVec3(SLOT_COORDS, c.x), p1 = inVec3(SLOT_COORDS, c.y), p2 = inVec3(SLOT_COORDS, c.z);
            vec3 n0 = inVec3Or(SLOT_NORMALS, c.x, vec3(0.0)), n1 = inVec3Or(SLOT_NORMALS, c.y, vec3(0.0)),
                 n2 = inVec3Or(SLOT_NORMALS, c.z, vec3(0.0));
            vec3 offset = (curveOffset(p0, n0, p1, n1, 0.5) + curveOffset(p1, n1, p2, n2, 0.5) +
                           curveOffset(p2, n2, p0, n0, 0.5)) / 3.0;
            if (centre < vertices)
                writePoint(centre, c, vec3(1.0 / 3.0), offset);
        }
        // Every lattice point once: index i * (S + 1) + j.
        uint points[(S + 1u) * (S + 1u)];
        for (uint i = 0u; i <= S; i++)
            for (uint j = 0u; i + j <= S; j++)
                points[i * (S + 1u) + j] = latticePoint(c, i, j, edgesBase, centre);
        uint written = 0u;
        for (uint i = 0u; i < S; i++)
            for (uint j = 0u; j + i < S; j++)
            {
                uint a = points[i * (S + 1u) + j];
                uint b = points[(i + 1u) * (S + 1u) + j];
                uint d = points[i * (S + 1u) + j + 1u];
                bool withDown = j + i + 1u < S;
                uvec3 down = uvec3(b, withDown ? points[(i + 1u) * (S + 1u) + j + 1u] : 0u, d);
                for (uint half_ = 0u; half_ < (withDown ? 2u : 1u); half_++)
                {
                    uvec3 triangle = half_ == 0u ? uvec3(a, b, d) : down;
                    uint at = to + 3u * (kTrianglesPerSource * t + written);
                    written++;
                    if (at + 2u < min(end, uint(outIndices.length())))
                    {
                        outIndices[at] = triangle.x < vertices ? triangle.x : 0u;
                        outIndices[at + 1u] = triangle.y < vertices ? triangle.y : 0u;
                        outIndices[at + 2u] = triangle.z < vertices ? triangle.z : 0u;
                    }
                }
            }
    }
}
#endif
