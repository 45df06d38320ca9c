/*
 * Checks the numbers that mesh piece separation gives to the faces of a mesh, and the colours made
 * from them. A value holds the distance to a seed face in its upper bits and, in the lowest two,
 * the face's own edge towards its parent. Face 0 and faces with a lit vertex are seeds with value
 * 2; pieces that no seed reaches start at the given separation. Small meshes are compared with
 * values worked out by hand, larger ones with the rules that breadth-first distances obey.
 */
#include "fx/geometry/mesh_piece_separation.h"
#include "scene/mesh_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>

namespace
{
struct Mesh
{
    std::vector<uint32_t> indices;
    uint32_t vertexCount = 0;
    std::vector<uint32_t> brightVertices; // albedo (1, 0, 0) there, (0.5, 0.5, 0.5) elsewhere
    // Separate from the list of bright vertices, so that a mesh can have colours without a single
    // lit vertex.
    bool albedo = false;
};

struct Separated
{
    std::vector<float> albedo;
    FaceValueMap values;
};

Mesh meshOf(std::vector<uint32_t> indices, uint32_t vertexCount)
{
    Mesh made;
    made.indices = std::move(indices);
    made.vertexCount = vertexCount;
    return made;
}

Separated separate(const Mesh& mesh, int32_t pieceSeparation)
{
    Separated result;
    if (mesh.albedo)
    {
        result.albedo.assign(3 * size_t(mesh.vertexCount), 0.5f);
        for (uint32_t v : mesh.brightVertices)
            std::copy_n(std::begin({1.0f, 0.0f, 0.0f}), 3, result.albedo.begin() + 3 * v);
    }
    // Only points into the mesh and the result, so neither vector may be resized before the call
    // below returns. Without albedo the pointer is null, and face 0 is the only seed.
    const SeparationFaces faces{mesh.indices.data(), uint32_t(mesh.indices.size() / 3), mesh.vertexCount,
                                result.albedo.empty() ? nullptr : result.albedo.data()};
    result.values = separationFaceValues(faces, pieceSeparation);
    return result;
}

// The value of every face, -1 for a face without one.
std::vector<int64_t> valueList(const FaceValueMap& values, size_t faceCount)
{
    // 64 bits wide, so that -1 cannot collide with a 32-bit face value.
    std::vector<int64_t> list(faceCount, -1);
    for (size_t f = 0; f < faceCount; ++f)
        if (values.contains(uint32_t(f)))
            list[f] = values.at(uint32_t(f));
    return list;
}

// Faces (i, i + 1, i + 2): face i + 1 shares the edge (i + 1, i + 2) with face i, across its own edge 0.
Mesh strip(uint32_t faces, uint32_t firstVertex = 0)
{
    Mesh mesh;
    for (uint32_t i = 0; i < faces; ++i)
        mesh.indices.insert(mesh.indices.end(), {firstVertex + i, firstVertex + i + 1, firstVertex + i + 2});
    // Each face adds one vertex to the two that the strip begins with: three faces use five
    // vertices.
    mesh.vertexCount = firstVertex + faces + 2;
    return mesh;
}

// Indices are appended as they are, not shifted. The second mesh must therefore use its own vertex
// range to be a separate piece, as a quad on vertices 4 to 7 does with a count of 8.
Mesh joined(Mesh a, const Mesh& b)
{
    a.indices.insert(a.indices.end(), b.indices.begin(), b.indices.end());
    a.vertexCount = std::max(a.vertexCount, b.vertexCount);
    return a;
}

Mesh withBright(Mesh mesh, std::vector<uint32_t> vertices)
{
    mesh.brightVertices = std::move(vertices);
    mesh.albedo = true;
    return mesh;
}

// Lowering the count leaves the indices alone, which is how a test gets faces that point past the
// vertices.
Mesh withVertexCount(Mesh mesh, uint32_t vertexCount)
{
    mesh.vertexCount = vertexCount;
    return mesh;
}

// Faces sharing an edge, from the indices alone; faces with an index past the vertices are left out.
std::vector<std::set<uint32_t>> neighboursOf(const Mesh& mesh)
{
    const size_t faceCount = mesh.indices.size() / 3;
    std::map<std::pair<uint32_t, uint32_t>, std::vector<uint32_t>> edges;
    for (uint32_t f = 0; f < faceCount; ++f)
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t a = mesh.indices[3 * f + k], b = mesh.indices[3 * f + (k + 1) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back(f);
        }
    // Every face on an edge is paired with every other face on it, in both directions. The sets
    // drop repeats when two faces share more than one edge.
    std::vector<std::set<uint32_t>> neighbours(faceCount);
    for (const auto& [edge, faces] : edges)
        for (uint32_t f : faces)
            for (uint32_t g : faces)
                if (f != g)
                    neighbours[f].insert(g);
    return neighbours;
}

// Takes over the shape: the indices are copied and the shape is freed, so the caller must not use
// it again.
Mesh fromShape(MeshShape* shape)
{
    Mesh mesh;
    mesh.indices.assign(shape->triangles, shape->triangles + 3 * size_t(shape->triangleCount));
    mesh.vertexCount = uint32_t(shape->pointCount);
    meshFree(shape);
    return mesh;
}
} // namespace

TEST(MeshPieceSeparation, ValuesOfMeshesReachedFromTheirSeeds)
{
    const Mesh quad = meshOf({0, 1, 2, 2, 1, 3}, 4);
    // Face 0 (2, 1, 3) and face 1 (0, 2, 4) are seeds; face 2 (0, 1, 2) meets them across its edges 1 and 2.
    const Mesh tie = withBright(meshOf({2, 1, 3, 0, 2, 4, 0, 1, 2}, 5), {4});
    struct Case
    {
        const char* name;
        Mesh mesh;
        int32_t pieceSeparation;
        // Distance x 4 + parent edge. In the strip lit at its far end, face 5 is one step from
        // face 6 through its edge 1, giving 4 + 1 = 5, and face 4 is two steps away, giving 8 + 1
        // = 9. In the tie, edges 1 and 2 both lead to a seed and the lower one wins: 4 + 1 = 5.
        // Faces touching only at a corner are not neighbours, so the second starts its own piece
        // at 10 x 4 = 40.
        std::vector<int64_t> values;
    } cases[] = {
        {"quad", quad, 0, {2, 4}},
        {"strip", strip(5), 0, {2, 4, 8, 12, 16}},
        // Face 6 lit: face 3 is two steps from both seeds and takes the earlier edge, 0.
        {"strip seeded at both ends", withBright(strip(7), {8}), 0, {2, 4, 8, 12, 9, 5, 2}},
        {"albedo too dark to seed", withBright(strip(3), {}), 0, {2, 4, 8}},
        {"equal parents across edges 1 and 2", tie, 0, {2, 2, 5}},
        {"faces touching at a corner only", meshOf({0, 1, 2, 0, 3, 4}, 5), 10, {2, 40}},
        // The middle face reads past the vertices: it takes no part, its neighbour is reached around it.
        {"face with an index past the vertices", meshOf({0, 1, 2, 1, 2, 9, 2, 1, 3}, 4), 0, {2, -1, 4}},
        {"every face past the vertices", withVertexCount(strip(2), 2), 7, {2, -1}},
    };
    for (const Case& c : cases)
    {
        const Separated separated = separate(c.mesh, c.pieceSeparation);
        EXPECT_EQ(valueList(separated.values, c.values.size()), c.values) << c.name;
        // The list covers only the faces of the case. Comparing the sizes also catches values
        // stored for faces that do not exist.
        EXPECT_EQ(separated.values.size(),
                  size_t(std::count_if(c.values.begin(), c.values.end(), [](int64_t v) { return v >= 0; })))
            << c.name;
    }
}

TEST(MeshPieceSeparation, UnreachedPiecesCountFromTheirSeparation)
{
    const Mesh quad = meshOf({0, 1, 2, 2, 1, 3}, 4);
    const Mesh otherQuad = meshOf({4, 5, 6, 6, 5, 7}, 8);
    const Mesh single = meshOf({8, 9, 10}, 11);
    const Mesh otherSingle = meshOf({11, 12, 13}, 14);
    struct Case
    {
        const char* name;
        Mesh mesh;
        std::vector<std::vector<uint32_t>> pieces; // faces of each piece; face 0's piece first
        int32_t pieceSeparation;
        // Which later piece is started first is left open. With three pieces, either single face
        // may get 10 and the other 20.
        std::vector<std::vector<uint32_t>> distances; // sorted, per piece; the later pieces sorted among themselves
    } cases[] = {
        {"two pieces", joined(quad, otherQuad), {{0, 1}, {2, 3}}, 10, {{0, 1}, {10, 11}}},
        {"two pieces without separation", joined(quad, otherQuad), {{0, 1}, {2, 3}}, 0, {{0, 1}, {0, 1}}},
        {"three pieces", joined(joined(quad, single), otherSingle), {{0, 1}, {2}, {3}}, 10, {{0, 1}, {10}, {20}}},
    };
    for (const Case& c : cases)
    {
        const FaceValueMap values = separate(c.mesh, c.pieceSeparation).values;
        std::vector<std::vector<uint32_t>> distances;
        for (size_t p = 0; p < c.pieces.size(); ++p)
        {
            std::vector<uint32_t> piece;
            uint32_t start = UINT32_MAX;
            for (uint32_t f : c.pieces[p])
            {
                ASSERT_TRUE(values.contains(f)) << c.name << " face " << f;
                piece.push_back(values.at(f) >> 2);
                // The starting face has the smallest distance of its piece, so the smallest value
                // belongs to it.
                start = std::min(start, values.at(f));
            }
            // Whichever face starts a later piece holds its distance with parent edge 0.
            if (p > 0)
            {
                EXPECT_EQ(start & 3, 0u) << c.name;
            }
            std::sort(piece.begin(), piece.end());
            distances.push_back(piece);
        }
        // Leaves the first entry in place, since the piece of face 0 must keep its distances from
        // 0.
        std::sort(distances.begin() + 1, distances.end());
        EXPECT_EQ(distances, c.distances) << c.name;
    }
}

TEST(MeshPieceSeparation, ClosedMeshesGetBreadthFirstDistancesToTheNearestSeed)
{
    // The faces of an icosahedron around face 0 lie at the distances of a dodecahedron's vertices.
    const Mesh icosahedron = fromShape(meshCreateIcosahedron());
    const FaceValueMap values = separate(icosahedron, 0).values;
    // One counter for each distance from 0 to 5. A larger distance makes at() throw instead of
    // writing past the end.
    std::vector<int> perDistance(6, 0);
    for (uint32_t f = 0; f < 20; ++f)
        perDistance.at(values.at(f) >> 2)++;
    // Adds up to the 20 faces, with the face opposite face 0 alone at distance 5.
    EXPECT_EQ(perDistance, (std::vector<int>{1, 3, 6, 6, 3, 1}));

    // On a finer sphere with two lit vertices: seeds at 0, neighbours within one step of each other, and every
    // other face one step further than the face across its parent edge. Together: the nearest seed's distance.
    Mesh sphere = fromShape(createSubdividedSphere(5));
    // Corners are picked through the index list, so the lit vertices are sure to be used by a
    // face. Every face around them becomes a seed.
    sphere = withBright(sphere, {sphere.indices[3 * 500], sphere.indices[3 * 1000 + 1]});
    const Separated separated = separate(sphere, 0);
    const auto neighbours = neighboursOf(sphere);
    const size_t faceCount = sphere.indices.size() / 3;
    uint32_t farthest = 0;
    for (uint32_t f = 0; f < faceCount; ++f)
    {
        ASSERT_TRUE(separated.values.contains(f));
        const uint32_t value = separated.values.at(f), d = value >> 2;
        farthest = std::max(farthest, d);
        // Works out the seeds again from the mesh alone, to be compared with the faces that got
        // distance 0.
        bool seed = f == 0;
        for (int k = 0; k < 3; ++k)
        {
            const uint32_t v = sphere.indices[3 * f + k];
            seed = seed || std::count(sphere.brightVertices.begin(), sphere.brightVertices.end(), v) > 0;
        }
        ASSERT_EQ(d == 0, seed) << f;
        for (uint32_t g : neighbours[f])
            ASSERT_LE(std::abs(int64_t(separated.values.at(g) >> 2) - int64_t(d)), 1) << f << " " << g;
        if (seed)
        {
            // A seed has no parent, so its low bits name no edge to follow and the parent check is
            // skipped.
            EXPECT_EQ(value, 2u);
            continue;
        }
        const uint32_t edge = value & 3;
        const uint32_t a = sphere.indices[3 * f + edge], b = sphere.indices[3 * f + (edge + 1) % 3];
        bool parentFound = false;
        for (uint32_t g : neighbours[f])
            for (int k = 0; k < 3; ++k)
            {
                const uint32_t p = sphere.indices[3 * g + k], q = sphere.indices[3 * g + (k + 1) % 3];
                // Neighbours may run through the shared edge the other way, so its ends are
                // compared in sorted order. Sharing the edge is not enough: the face across it
                // must also be exactly one step nearer.
                parentFound = parentFound || (std::min(p, q) == std::min(a, b) && std::max(p, q) == std::max(a, b) &&
                                              (separated.values.at(g) >> 2) + 1 == d);
            }
        EXPECT_TRUE(parentFound) << f;
    }
    // Makes sure that the sphere is large enough for the rules above to be tried over several
    // steps.
    EXPECT_GT(farthest, 3u);
}

TEST(MeshPieceSeparation, EmptyListStillSeedsFaceZero)
{
    // There are no faces and the pointers are null, yet face 0 gets the seed value; the separation
    // of 10 does not affect it.
    const FaceValueMap values = separationFaceValues(SeparationFaces{}, 10);
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values.at(0), 2u);
}

// A step moves 0.0731 along the ramp, so it starts over after 1 / 0.0731 = 13.7 steps.
TEST(MeshPieceSeparation, RampRepeatsAboutEveryFourteenSteps)
{
    float seed[3], wrapped[3], expected[3];
    // Value 2 is a seed: distance 0, the start of the ramp.
    separationColor(2, seed);
    EXPECT_NEAR(seed[0], 0.1357f, 1e-4f);
    EXPECT_NEAR(seed[1], 0.0914f, 1e-4f);
    EXPECT_NEAR(seed[2], 0.1067f, 1e-4f);
    // Distance 14: 14 x 0.0731 = 1.0234, the ramp at 0.0234.
    separationColor(14 << 2 | 1, wrapped);
    // The value passed was 14 x 4 + 1 = 57. Its parent edge must not influence the colour, which
    // depends on the distance of 14 alone.
    turboColor(0.0234f, expected);
    for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(wrapped[k], expected[k], 1e-4f);
    // The wrapped colour must be clearly apart from the seed's, or a ramp that restarted at
    // exactly 0 might pass as well.
    EXPECT_GT(std::fabs(wrapped[2] - seed[2]), 0.1f);
}
