#pragma once
// Mesh piece separation: every face's distance, in face steps across shared edges, from seed faces, and the
// separated mesh in which every triangle owns its three vertices and carries that distance.
#include <tsl/robin_map.h>

#include <cstdint>
#include <vector>

struct GeometryInformation;
struct VertexAttributeDesc;

// A face's value: (distance << 2) | the edge (0, 1 or 2) through which the search reached it.
using FaceValueMap = tsl::robin_map<uint32_t, uint32_t>;

// The per-vertex face values of a separated mesh, in the Custom0 slot under a name of their own.
extern const VertexAttributeDesc vtxTweenIdxDesc;

// One triangle list taking part in the search. A face whose indices are not all below the vertex count takes
// no part: it is never a neighbour, never lit by its albedo and never starts a piece.
struct SeparationFaces
{
    const uint32_t* indices = nullptr; // three per face
    uint32_t faceCount = 0;
    uint32_t vertexCount = 0;
    const float* albedo = nullptr; // three floats per vertex, or null
};

// Edge key (min << 32 | max of the two vertex indices) to the faces that have that edge. Edge i of face f is
// slot 3f + i; the slots of one edge form a ring, so the faces across an edge are found from the face itself,
// without looking the key up again.
class SeparationEdgeMap
{
  public:
    explicit SeparationEdgeMap(uint32_t faceCount);
    void add(uint64_t key, uint32_t face, uint32_t edge);
    // Every face that has this edge of the face, the face included; nothing for a face that was not added.
    template <class Visit> void forEachFaceAcross(uint32_t face, uint32_t edge, Visit&& visit) const
    {
        const uint32_t start = 3 * face + edge;
        if (ring[start] == kEnd)
            return;
        uint32_t slot = start;
        do
        {
            visit(slot / 3);
            slot = ring[slot];
        } while (slot != start);
    }
    size_t edgeCount() const { return heads.size(); }

  private:
    // The low bits of a key are a vertex index, far fewer than the buckets: the key is mixed before it picks one.
    struct KeyHash
    {
        size_t operator()(uint64_t key) const
        {
            key = (key ^ key >> 33) * 0xff51afd7ed558ccdull;
            key = (key ^ key >> 33) * 0xc4ceb9fe1a85ec53ull;
            return size_t(key ^ key >> 33);
        }
    };
    static constexpr uint32_t kEnd = 0xffffffffu;
    tsl::robin_map<uint64_t, uint32_t, KeyHash> heads; // key -> one slot of its ring
    std::vector<uint32_t> ring;                        // slot -> next slot of the same edge
};

uint64_t separationEdgeKey(uint32_t a, uint32_t b);
// The faces that take part, entered under the keys of their edges 0 (p, q), 1 (q, r) and 2 (r, p).
SeparationEdgeMap separationBuildEdgeMap(const SeparationFaces& faces);
// Seeds are face 0 and every face with a vertex whose albedo is longer than 0.95; each piece no seed reaches
// starts at distance pieceSeparation x (its number). Face 0 holds a value even when the list has no face.
FaceValueMap separationFaceValues(const SeparationFaces& faces, int32_t pieceSeparation);

// The Turbo colour map (its published polynomial approximation), x clamped to [0, 1].
void turboColor(float x, float rgb[3]);
// The ramp colour of a face value: Turbo at the fractional part of distance x 0.0731.
void separationColor(uint32_t value, float rgb[3]);

// The first surface of the source, with its albedo when the source has three floats of it for every vertex.
SeparationFaces separationFacesOf(const GeometryInformation* source);
// The separated mesh of the source, uploaded: triangle t of every surface shows the value of face t of the first
// surface (0 without one). Triangles with an index not below the vertex count are left out; null when no triangle
// is left or the source has no positions.
GeometryInformation* separationBuildGeometry(const GeometryInformation* source, const FaceValueMap& values);
