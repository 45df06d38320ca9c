/*
 * Checks that separating a mesh gives each kept triangle three vertices of its own, with a flat
 * normal and one value and colour per face. Each test builds a small indexed source, passes it
 * through separated(), and reads the result back through floats(), tweenValues() and indicesOf().
 * The tests cover a quad in detail, then a table of sources with several surfaces, albedo or
 * out-of-range indices, and last the inputs that must give null.
 */
#include "engine/api/gpu_buffer.h"
#include "fx/geometry/mesh_piece_separation.h"
#include "scene/geometry_fixture.h"
#include "scene/geometry_information.h"

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
using Triangles = std::vector<std::vector<uint32_t>>; // per surface, three indices a triangle

class SeparatedMeshTest : public GeometryTest
{
  protected:
    // Vertex v at (v, v * v, 0); albedo (1, 1, 1) on the lit vertices when given.
    GeometryInformation* source(uint32_t vertexCount, const Triangles& surfaces, std::vector<uint32_t> lit = {},
                                bool albedo = false)
    {
        // The lit list needs albedo set, because the white values below are written to a slot that
        // exists only when the layout includes it.
        std::vector<VertexAttributeDesc> layout = {vtxCoordsDesc};
        if (albedo)
            layout.push_back(vtxAlbedoDesc);
        GeometryInformation* geometry = keep(geometryCreate(vertexCount, 1, 1024, uint32_t(surfaces.size()), layout));
        for (uint32_t v = 0; v < vertexCount; ++v)
        {
            // Points on a parabola: no three distinct vertices share a line, so a triangle of
            // distinct indices has an area and a normal, and x alone tells which source vertex a
            // copy came from.
            const float p[3] = {float(v), float(v * v), 0.0f};
            memcpy(geometryAttributeElement(geometry, GeometrySlotCoords, v), p, 12);
        }
        for (uint32_t v : lit)
        {
            const float white[3] = {1, 1, 1};
            memcpy(geometryAttributeElement(geometry, GeometrySlotAlbedo, v), white, 12);
        }
        // Indices go in unchecked, so a case can name vertices past vertexCount; an empty list
        // leaves its surface without triangles.
        for (size_t s = 0; s < surfaces.size(); ++s)
            for (size_t i = 0; i + 2 < surfaces[s].size(); i += 3)
                surfaceAddTriangle(geometry->surfaces[s], surfaces[s][i], surfaces[s][i + 1], surfaces[s][i + 2]);
        return geometry;
    }

    GeometryInformation* separated(const GeometryInformation* from, int32_t pieceSeparation = 0)
    {
        GeometryInformation* result =
            separationBuildGeometry(from, separationFaceValues(separationFacesOf(from), pieceSeparation));
        // A null result is passed on for the tests to compare, and only real geometry reaches
        // keep().
        return result ? keep(result) : nullptr;
    }
};

const float* floats(const GeometryInformation* geometry, const char* name, uint32_t vertex)
{
    // The stride is three floats, so this suits positions, normals and albedo but not the
    // single-integer VTXTweenIdx.
    return reinterpret_cast<const float*>(geometryFindAttributeData(geometry, name)) + 3 * size_t(vertex);
}

std::vector<uint32_t> tweenValues(const GeometryInformation* geometry)
{
    const uint32_t* data = reinterpret_cast<const uint32_t*>(geometryFindAttributeData(geometry, "VTXTweenIdx"));
    return {data, data + geometry->vertexCount};
}

std::vector<uint32_t> indicesOf(const Surface* surface)
{
    std::vector<uint32_t> list;
    for (uint32_t t = 0; t < surface->triangleCount; ++t)
        list.insert(list.end(), surfaceTrianglePtr(surface, t), surfaceTrianglePtr(surface, t) + 3);
    return list;
}
} // namespace

TEST_F(SeparatedMeshTest, QuadSplitsIntoTwoTrianglesOfTheirOwn)
{
    // The triangles share vertices 1 and 2, so four source vertices must become six.
    GeometryInformation* quad = separated(source(4, {{0, 1, 2, 2, 1, 3}}));
    ASSERT_NE(quad, nullptr);
    ASSERT_EQ(quad->attributes.size(), 4u);
    const char* names[] = {"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXTweenIdx"};
    for (size_t i = 0; i < 4; ++i)
        EXPECT_EQ(quad->attributes[i].name, names[i]);
    EXPECT_EQ(quad->attributes[3].semantic, vtxCustom0Desc.semantic);
    EXPECT_EQ(quad->attributes[3].format, vtxCustom0Desc.format);
    EXPECT_EQ(quad->attributes[3].components, vtxCustom0Desc.components);

    EXPECT_EQ(quad->vertexCount, 6u);
    ASSERT_EQ(quad->surfaces.size(), 1u);
    EXPECT_EQ(indicesOf(quad->surfaces[0]), (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(tweenValues(quad), (std::vector<uint32_t>{2, 2, 2, 4, 4, 4}));
    const uint32_t corners[6] = {0, 1, 2, 2, 1, 3};
    // Output vertex 3, for example, copies source vertex 2 and sits at (2, 4, 0). The two faces
    // wind in opposite directions in the z = 0 plane, so their normals differ in sign and only the
    // size of z is compared.
    for (uint32_t v = 0; v < 6; ++v)
    {
        EXPECT_EQ(floats(quad, "VTXCoords", v)[0], float(corners[v])) << v;
        EXPECT_EQ(floats(quad, "VTXCoords", v)[1], float(corners[v] * corners[v])) << v;
        // Flat: every vertex has its own face's unit normal.
        EXPECT_NEAR(std::fabs(floats(quad, "VTXNormals", v)[2]), 1.0f, 1e-6f) << v;
        float colour[3];
        separationColor(v < 3 ? 2 : 4, colour);
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(floats(quad, "VTXAlbedo", v)[k], colour[k]) << v;
    }
    // The two faces' ramp colours differ (Turbo at 0 and at 0.0731).
    EXPECT_NE(floats(quad, "VTXAlbedo", 0)[2], floats(quad, "VTXAlbedo", 3)[2]);

    EXPECT_EQ(geometryBuildRecord(quad).attributeMask, 0x47u); // positions, normals, albedo and the Custom0 slot
}

TEST_F(SeparatedMeshTest, SourcesAndTheSeparatedTriangles)
{
    // In the last case, dropped triangles still count in the numbering: {0, 1, 3} is face 1 of its
    // surface, and face 1 of the first surface is the dropped {1, 2, 7}, so 0 is expected and not
    // face 0's 2.
    struct Case
    {
        const char* name;
        uint32_t vertexCount;
        Triangles surfaces;
        std::vector<uint32_t> lit;
        std::vector<std::vector<uint32_t>> tween; // one value a triangle, per output surface
    } cases[] = {
        // The second surface shows the values of the first surface's same-numbered faces, 0 past them.
        {"two surfaces", 5, {{0, 1, 2, 2, 1, 3}, {0, 1, 4, 1, 2, 4, 2, 3, 4}}, {}, {{2, 4}, {2, 4, 0}}},
        // The last face is lit from the source's albedo.
        {"albedo seed", 6, {{0, 1, 2, 1, 2, 3, 2, 3, 4, 3, 4, 5}}, {5}, {{2, 4, 5, 2}}},
        {"triangles past the vertices", 4, {{0, 1, 2, 1, 2, 7, 2, 1, 3}, {0, 9, 1, 0, 1, 3}}, {}, {{2, 4}, {0}}},
    };
    for (const Case& c : cases)
    {
        GeometryInformation* from = source(c.vertexCount, c.surfaces, c.lit, !c.lit.empty());
        GeometryInformation* result = separated(from);
        ASSERT_NE(result, nullptr) << c.name;
        ASSERT_EQ(result->surfaces.size(), c.tween.size()) << c.name;
        std::vector<uint32_t> expectedTween;
        // Counts triangles across all surfaces, since they share one vertex range: in "two
        // surfaces" the first uses vertices 0 to 5 and the second 6 to 14.
        uint32_t n = 0;
        for (size_t s = 0; s < c.tween.size(); ++s)
        {
            std::vector<uint32_t> expectedIndices;
            for (uint32_t value : c.tween[s])
            {
                expectedTween.insert(expectedTween.end(), {value, value, value});
                expectedIndices.insert(expectedIndices.end(), {3 * n, 3 * n + 1, 3 * n + 2});
                ++n;
            }
            EXPECT_EQ(indicesOf(result->surfaces[s]), expectedIndices) << c.name << " surface " << s;
        }
        EXPECT_EQ(result->vertexCount, 3 * n) << c.name;
        EXPECT_EQ(tweenValues(result), expectedTween) << c.name;
    }
}

TEST_F(SeparatedMeshTest, NothingToSeparateGivesNoGeometry)
{
    EXPECT_EQ(separated(source(3, {{}})), nullptr);
    EXPECT_EQ(separated(source(3, {{}, {}})), nullptr);
    // With three vertices, index 5 rules out both triangles, leaving nothing to build.
    EXPECT_EQ(separated(source(3, {{0, 1, 5}, {3, 4, 5}})), nullptr);
    // The triangle itself is valid here, so the null comes from the absent positions.
    GeometryInformation* withoutPositions = keep(geometryCreate(3, 1, 1024, 1, {vtxNormalsDesc}));
    surfaceAddTriangle(withoutPositions->surfaces[0], 0, 1, 2);
    EXPECT_EQ(separated(withoutPositions), nullptr);
}
