/*
 * Measures how many steps across shared edges separate each face of a mesh's first surface from a
 * seed face, then builds a mesh coloured by that distance. separationFacesOf makes a view of the
 * source's CPU buffers, separationFaceValues runs a breadth-first search over an edge map of that
 * view, and separationBuildGeometry copies the triangles together with their values. The view
 * holds raw pointers and owns nothing, so the source buffers must outlive it. Values are keyed by
 * face number, so the map and the geometry have to come from the same source.
 */
#include "fx/geometry/mesh_piece_separation.h"

#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "scene/geometry_information.h"

#include <tsl/robin_set.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <utility>

const VertexAttributeDesc vtxTweenIdxDesc = {6, 1, 1, "VTXTweenIdx"};

namespace
{
using FaceSet = tsl::robin_set<uint32_t>;

constexpr uint32_t kNoFace = 0xffffffffu;

// The face's three vertex indices; null past the list, or when one of them is not below the vertex count.
const uint32_t* faceIndices(const SeparationFaces& faces, uint32_t face)
{
    if (face >= faces.faceCount)
        return nullptr;
    const uint32_t* index = faces.indices + 3 * size_t(face);
    const uint32_t n = faces.vertexCount;
    return index[0] < n && index[1] < n && index[2] < n ? index : nullptr;
}

// The position in the array is the edge number. Ring slot 3f + i and the low two bits of a face
// value both rely on this order.
std::array<uint64_t, 3> edgeKeys(const uint32_t* index)
{
    return {separationEdgeKey(index[0], index[1]), separationEdgeKey(index[1], index[2]),
            separationEdgeKey(index[2], index[0])};
}

bool hasBrightVertex(const SeparationFaces& faces, const uint32_t* index)
{
    // The test takes the length of the whole colour, not a single channel: a grey of 0.55 has
    // length 0.953 and passes, while a pure red of 0.9 does not. One such vertex is enough.
    for (int k = 0; k < 3; ++k)
    {
        const float* c = faces.albedo + 3 * size_t(index[k]);
        if (sqrtf(c[0] * c[0] + c[1] * c[1] + c[2] * c[2]) > 0.95f)
            return true;
    }
    return false;
}

// Triangles the CPU can read: a GPU-built mesh keeps its counts and indices on the GPU only.
uint32_t readableTriangles(const Surface* surface)
{
    return surface->indexBuffer && surface->indexBuffer->shadow ? surface->triangleCount : 0;
}

// The triangle number t must be below readableTriangles(surface). Both callers loop to that bound,
// so the indices are on the CPU when they are read here.
bool keepsTriangle(const Surface* surface, uint32_t t, uint32_t vertexCount)
{
    const uint32_t* index = surfaceTrianglePtr(surface, t);
    return index[0] < vertexCount && index[1] < vertexCount && index[2] < vertexCount;
}

// The stride is fixed at three floats whatever the buffer's own layout, so this fits only tightly
// packed three-float attributes that have a CPU copy.
float* floatsOf(GpuBufferHandle* buffer, uint32_t vertex)
{
    return reinterpret_cast<float*>(buffer->shadow.get()) + 3 * size_t(vertex);
}
} // namespace

// Sorting the pair makes the key independent of winding: (7, 3) and (3, 7) both give 3 << 32 | 7,
// so two triangles that run along an edge in opposite directions still meet.
uint64_t separationEdgeKey(uint32_t a, uint32_t b) { return uint64_t(std::min(a, b)) << 32 | std::max(a, b); }

// A slot stays kEnd until its face is added. That is how forEachFaceAcross recognises faces that
// take no part.
SeparationEdgeMap::SeparationEdgeMap(uint32_t faceCount) : ring(3 * size_t(faceCount), kEnd)
{
    // A closed mesh has one and a half edges per face.
    heads.reserve(size_t(faceCount) + faceCount / 2);
}

void SeparationEdgeMap::add(uint64_t key, uint32_t face, uint32_t edge)
{
    const uint32_t slot = 3 * face + edge;
    auto [head, inserted] = heads.try_emplace(key, slot);
    if (inserted)
    {
        // A ring of one points to itself, so a border edge visits only its own face.
        ring[slot] = slot;
        return;
    }
    // Splices the slot in behind the head, reading the head's old successor before the next line
    // overwrites it. With slot 0 as head, adding 5 and then 7 gives the ring 0, 7, 5 and back to
    // 0. The head never changes, so any number of faces can share an edge.
    ring[slot] = ring[head->second];
    ring[head->second] = slot;
}

SeparationEdgeMap separationBuildEdgeMap(const SeparationFaces& faces)
{
    SeparationEdgeMap edges(faces.faceCount);
    for (uint32_t f = 0; f < faces.faceCount; ++f)
        if (const uint32_t* index = faceIndices(faces, f))
        {
            const std::array<uint64_t, 3> keys = edgeKeys(index);
            for (uint32_t edge = 0; edge < 3; ++edge)
                edges.add(keys[edge], f, edge);
        }
    return edges;
}

FaceValueMap separationFaceValues(const SeparationFaces& faces, int32_t pieceSeparation)
{
    const SeparationEdgeMap edges = separationBuildEdgeMap(faces);
    // The visits include the face itself, and a neighbour that shares two edges comes up twice.
    // The callers below cope with both: a face that has a value is not entered again, a face
    // without one is passed over as a parent, and the sets drop duplicates.
    auto forEachNeighbour = [&faces, &edges](uint32_t face, auto&& visit)
    {
        // Face 0 is a seed even when the list is empty, and the ring then has no slot to read.
        if (face >= faces.faceCount)
            return;
        for (uint32_t edge = 0; edge < 3; ++edge)
            edges.forEachFaceAcross(face, edge, [&visit, edge](uint32_t other) { visit(other, edge); });
    };

    // Seeds: distance 0, parent edge 2.
    FaceValueMap values;
    values.reserve(size_t(faces.faceCount) + 1);
    if (faces.albedo)
        for (uint32_t f = 0; f < faces.faceCount; ++f)
            if (const uint32_t* index = faceIndices(faces, f); index && hasBrightVertex(faces, index))
                values[f] = 2;
    // Set whatever the indices of face 0 are. If they are out of range its slots are still kEnd,
    // so it keeps its value but reaches no neighbour.
    values[0] = 2;

    FaceSet frontier;
    for (const auto& [face, value] : values)
        frontier.insert(face);

    ScopedTimer timer("Compute face distance from seeds");
    const uint32_t step = uint32_t(pieceSeparation);
    uint32_t pieces = 0;
    uint32_t nextStart = 0; // faces below it have a value or take no part
    std::vector<std::pair<uint32_t, uint32_t>> reached;
    // Each round either gives a value to at least one more face or leaves the loop, so the search
    // ends.
    while (true)
    {
        FaceSet next;
        for (uint32_t face : frontier)
            forEachNeighbour(face,
                             [&values, &next](uint32_t other, uint32_t)
                             {
                                 if (!values.contains(other))
                                     next.insert(other);
                             });
        if (next.empty())
        {
            // No face of the frontier has an open edge left: the next unreached face starts a piece.
            while (nextStart < faces.faceCount && (values.contains(nextStart) || !faceIndices(faces, nextStart)))
                ++nextStart;
            // Values are never removed, so the cursor only moves forward and finding all the
            // starts costs one pass over the faces.
            if (nextStart == faces.faceCount)
                break;
            ++pieces;
            // With a pieceSeparation of 100 the second such piece starts at distance 200, stored
            // as 800 with parent edge 0. The distance has 30 bits, and higher bits are lost in the
            // shift.
            values[nextStart] = (step * pieces) << 2;
            frontier = FaceSet{nextStart};
            continue;
        }

        // Every parent is chosen before a face of this wave gets its value; on equal distances the earlier edge
        // wins, and within one edge the first face met.
        reached.clear();
        // Each face in this set was found from a frontier face that has a value, so a parent is
        // always met. If the nearest one has distance 3 and lies across edge 2, the stored value
        // is 4 << 2 | 2 = 18. The edge is numbered in the new face, not in its parent.
        for (uint32_t face : next)
        {
            uint32_t parent = kNoFace, distance = 0, parentEdge = 0;
            forEachNeighbour(face,
                             [&](uint32_t candidate, uint32_t edge)
                             {
                                 const auto found = values.find(candidate);
                                 if (found == values.end())
                                     return;
                                 const uint32_t d = found->second >> 2;
                                 if (parent == kNoFace || d < distance)
                                 {
                                     parent = candidate;
                                     distance = d;
                                     parentEdge = edge;
                                 }
                             });
            reached.emplace_back(face, (distance + 1) << 2 | parentEdge);
        }
        for (const auto& [face, value] : reached)
            values[face] = value;

        // Must follow the loop that writes the wave's values. Earlier, two faces of the same wave
        // would each see the other as open. If nothing stays open, the next round finds no
        // neighbour and looks for a new piece.
        FaceSet open;
        auto keepIfOpen = [&](uint32_t face)
        {
            bool hasOpenEdge = false;
            forEachNeighbour(face,
                             [&](uint32_t other, uint32_t) { hasOpenEdge = hasOpenEdge || !values.contains(other); });
            if (hasOpenEdge)
                open.insert(face);
        };
        for (uint32_t face : frontier)
            keepIfOpen(face);
        for (uint32_t face : next)
            keepIfOpen(face);
        frontier = std::move(open);
    }
    return values;
}

void turboColor(float x, float rgb[3])
{
    static const float kRed[6] = {0.13572138f, 4.61539260f, -42.66032258f, 132.13108234f, -152.94239396f, 59.28637943f};
    static const float kGreen[6] = {0.09140261f, 2.19418839f, 4.84296658f, -14.18503333f, 4.27729857f, 2.82956604f};
    static const float kBlue[6] = {0.10667330f,   12.64194608f,  -60.58204836f,
                                   110.36276771f, -89.90310912f, 27.34824973f};
    x = std::clamp(x, 0.0f, 1.0f);
    // Powers rise from the constant term, so entry i belongs to coefficient i. At x = 0 only the
    // constants remain, about (0.136, 0.091, 0.107). The sums are not clamped.
    const float powers[6] = {1.0f, x, x * x, x * x * x, x * x * x * x, x * x * x * x * x};
    rgb[0] = rgb[1] = rgb[2] = 0.0f;
    for (int i = 0; i < 6; ++i)
    {
        rgb[0] += kRed[i] * powers[i];
        rgb[1] += kGreen[i] * powers[i];
        rgb[2] += kBlue[i] * powers[i];
    }
}

void separationColor(uint32_t value, float rgb[3])
{
    // The shift drops the parent edge, so faces at equal distance share a colour. The ramp repeats
    // about every 13.7 steps: distance 10 gives 0.731, while 14 gives 1.0234 and wraps to 0.0234.
    const float x = float(value >> 2) * 0.0731f;
    turboColor(x - floorf(x), rgb);
}

SeparationFaces separationFacesOf(const GeometryInformation* source)
{
    // Without a readable first surface the list stays empty, and the search then returns the value
    // of face 0 alone.
    SeparationFaces faces;
    faces.vertexCount = source->vertexCount;
    const Surface* first = source->surfaces.empty() ? nullptr : source->surfaces[0];
    if (first && readableTriangles(first) > 0)
    {
        faces.indices = surfaceTrianglePtr(first, 0);
        faces.faceCount = readableTriangles(first);
    }
    // The ramp reads three floats a vertex: an albedo of any other width is not read at all.
    const int32_t albedo = source->semanticAttribute[GeometrySlotAlbedo];
    const GpuBufferHandle* buffer = albedo == -1 ? nullptr : source->attributeBuffers[albedo];
    if (buffer && buffer->shadow && vertexAttributeElementSize(source->attributes[albedo]) == 12)
        faces.albedo = reinterpret_cast<const float*>(buffer->shadow.get());
    return faces;
}

GeometryInformation* separationBuildGeometry(const GeometryInformation* source, const FaceValueMap& values)
{
    const uint32_t vertexCount = source->vertexCount;
    const size_t surfaceCount = std::min<size_t>(source->surfaces.size(), kGeometryMaxSurfaces);
    // This pass only counts, so that the mesh can be created at its final size. The copying pass
    // must apply the same keepsTriangle test, or it would write a different number of triangles
    // than were reserved.
    std::vector<uint32_t> kept(surfaceCount, 0);
    uint64_t total = 0;
    for (size_t s = 0; s < surfaceCount; ++s)
    {
        for (uint32_t t = 0; t < readableTriangles(source->surfaces[s]); ++t)
            kept[s] += keepsTriangle(source->surfaces[s], t, vertexCount) ? 1 : 0;
        total += kept[s];
    }
    // Every kept triangle gets three new vertices and indices have 32 bits, which allows at most
    // 1431655765 triangles. The sum is held in 64 bits so that the test itself cannot wrap.
    if (total == 0 || 3 * total > UINT32_MAX || !geometryHasSemanticBuffer(source, GeometrySlotCoords))
        return nullptr;
    GpuBufferHandle* const from = source->attributeBuffers[source->semanticAttribute[GeometrySlotCoords]];
    if (!from->shadow)
        return nullptr;

    GeometryInformation* separated = geometryCreate(uint32_t(3 * total), 1, 1024, uint32_t(surfaceCount),
                                                    {vtxCoordsDesc, vtxNormalsDesc, vtxAlbedoDesc});
    geometryAddAttribute(separated, vtxTweenIdxDesc);
    // Buffer numbers follow the order of the attributes above: positions 0, normals 1, colours 2,
    // and the added face values 3. Reordering the list means changing these numbers too.
    GpuBufferHandle* const positions = separated->attributeBuffers[0];
    GpuBufferHandle* const colours = separated->attributeBuffers[2];
    uint32_t* const tween = reinterpret_cast<uint32_t*>(separated->attributeBuffers[3]->shadow.get());
    uint32_t n = 0;
    for (size_t s = 0; s < surfaceCount; ++s)
    {
        const Surface* surface = source->surfaces[s];
        Surface* out = separated->surfaces[s];
        // An empty surface keeps its place in the result, so surface numbers still match those of
        // the source.
        if (kept[s] == 0)
            continue;
        surfaceReserveTriangles(out, kept[s]);
        uint32_t written = 0;
        for (uint32_t t = 0; t < readableTriangles(surface); ++t)
        {
            if (!keepsTriangle(surface, t, vertexCount))
                continue;
            // Triangles of every surface take the value of the same-numbered face of the first.
            const auto found = values.find(t);
            // A face without a value gets 0, which is distance 0, and so has the same colour as a
            // seed. The stored numbers still differ, because seeds hold 2.
            const uint32_t value = found == values.end() ? 0 : found->second;
            float colour[3];
            separationColor(value, colour);
            const uint32_t* index = surfaceTrianglePtr(surface, t);
            uint32_t* triangle = surfaceTrianglePtr(out, written++);
            for (uint32_t k = 0; k < 3; ++k)
            {
                // The counter n runs on across surfaces while written restarts for each one: the
                // fifth triangle kept overall (n = 4) owns vertices 12, 13 and 14, whichever
                // surface it is in.
                const uint32_t v = 3 * n + k;
                triangle[k] = v;
                memcpy(floatsOf(positions, v), floatsOf(from, index[k]), 12);
                memcpy(floatsOf(colours, v), colour, 12);
                tween[v] = value;
            }
            ++n;
        }
        // The indices were written straight into the CPU copy, so the buffer is marked as changed
        // before the upload below.
        out->indexBuffer->dirty = 1;
    }
    // Needs the positions and indices of all surfaces, and comes before the upload so that the
    // normals go with it.
    geometryComputeNormals(separated);
    geometryUpload(separated);
    return separated;
}
