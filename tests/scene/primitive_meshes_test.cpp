/*
 * Builds each primitive mesh and checks its counts, winding, volume and selected vertices on the
 * CPU side of the geometry. The helpers read positions and indices back into plain Triangle
 * values, from which facing and signed volume follow, so most tests judge the shape itself rather
 * than the builder's steps. Geometries pass through keep(), while a MeshShape that serves as input
 * stays with the test, which must free it after the last builder that uses it.
 */
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_context.h"
#include "geometry_fixture.h"
#include "gpu_test_device.h"
#include "scene/mesh_kernels.h"
#include "scene/primitive_meshes.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <set>

namespace
{
class PrimitiveTest : public GeometryTest
{
};

// Built when asked: the built-in descriptions are globals of another file, initialised in an order of their own.
std::vector<VertexAttributeDesc> fullLayout()
{
    // The order matters: the tests read positions from slot 0 and normals from slot 1.
    return {vtxCoordsDesc, vtxNormalsDesc, vtxAlbedoDesc, vtxUV0Desc, vtxCustom0Desc};
}

// Copies the 12 bytes instead of casting the pointer, so the element needs no particular
// alignment. The slot must hold three floats per vertex.
vec3 at(const GeometryInformation* geometry, int32_t slot, uint32_t vertex)
{
    vec3 v;
    memcpy(&v, geometryAttributeElement(geometry, slot, vertex), 12);
    return v;
}

vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
float len(vec3 a) { return sqrtf(dot(a, a)); }

struct Triangle
{
    uint32_t index[3];
    vec3 p[3];
    // Follows the right-hand rule and is not normalised: its length is twice the area, so a
    // collapsed triangle gives zero. Corners (0,0,0), (1,0,0), (0,1,0) give (0,0,1).
    vec3 facing() const { return cross(sub(p[1], p[0]), sub(p[2], p[0])); }
    vec3 centroid() const
    {
        return {(p[0].x + p[1].x + p[2].x) / 3, (p[0].y + p[1].y + p[2].y) / 3, (p[0].z + p[1].z + p[2].z) / 3};
    }
};

// Also serves as a check, since it reports each index of the surface that is not below the vertex
// count. Some tests call it for that alone.
std::vector<Triangle> triangles(const GeometryInformation* geometry, uint32_t surface = 0)
{
    std::vector<Triangle> list;
    const Surface* s = geometry->surfaces[surface];
    for (uint32_t t = 0; t < s->triangleCount; ++t)
    {
        Triangle tri;
        for (int k = 0; k < 3; ++k)
        {
            tri.index[k] = surfaceTrianglePtr(s, t)[k];
            EXPECT_LT(tri.index[k], geometry->vertexCount);
            tri.p[k] = at(geometry, 0, tri.index[k]);
        }
        list.push_back(tri);
    }
    return list;
}

// Sums the signed tetrahedra between the origin and the triangles of surface 0. On a closed
// surface the parts outside the shape cancel out, and outward winding makes the total positive.
double signedVolume(const GeometryInformation* geometry)
{
    double volume = 0;
    for (const Triangle& t : triangles(geometry))
        volume += dot(t.p[0], cross(t.p[1], t.p[2])) / 6.0;
    return volume;
}
} // namespace

TEST_F(PrimitiveTest, BuildersGiveTheExpectedCountsAndClosedOnesEncloseVolume)
{
    // Made outside the table because the last builder captures it by reference; converting it does
    // not take ownership.
    MeshShape* sphere = createSubdividedSphere(2);
    const struct
    {
        const char* name;
        std::function<GeometryInformation*()> build;
        // Triangles are counted per surface, so the two-sided plane has 32 in each of its two. The
        // sums follow the construction: cube z 2x3 has two caps of 9 vertices plus two inner rings
        // of 8, 34 in all. A bevelled cube with n cells has 6 (n + 1)^2 vertices and 12 n^2 face,
        // 24 n strip and 8 corner triangles, so n = 3 gives 96 and 188.
        uint32_t vertices, triangles, surfaces;
        // Only a closed shape has a meaningful signed volume; the plane, ground and cloud are left
        // out of that check.
        bool closed;
    } table[] = {
        {"torus 3x3", [] { return primitiveTorus(fullLayout(), 2, 0.5f, 3, 3); }, 9, 18, 1, true},
        {"torus 12x5", [] { return primitiveTorus(fullLayout(), 2, 0.5f, 12, 5); }, 60, 120, 1, true},
        {"cube 1", [] { return primitiveCube(fullLayout(), 1, 1); }, 8, 12, 1, true},
        {"cube 2", [] { return primitiveCube(fullLayout(), 1, 2); }, 26, 48, 1, true},
        {"cube 0 taken as 1", [] { return primitiveCube(fullLayout(), 1, 0); }, 8, 12, 1, true},
        {"cube z 2x3", [] { return primitiveCubeZSubdivided(fullLayout(), 2, 2, 3); }, 2 * 9 + 4 * 2 * 2,
         4 * 4 + 8 * 2 * 3, 1, true},
        {"cube z 3x1", [] { return primitiveCubeZSubdivided(fullLayout(), 2, 3, 1); }, 32, 36 + 24, 1, true},
        {"split 1", [] { return primitiveCubeSplitFaces(fullLayout(), 2, 1); }, 24, 12, 1, true},
        {"split 3", [] { return primitiveCubeSplitFaces(fullLayout(), 2, 3); }, 96, 108, 1, true},
        {"bevel 1", [] { return primitiveBevelledCube(fullLayout(), 2, 0.2f, 1); }, 24, 12 + 24 + 8, 1, true},
        {"bevel 3", [] { return primitiveBevelledCube(fullLayout(), 2, 0.3f, 3); }, 96, 108 + 72 + 8, 1, true},
        {"plane", [] { return primitivePlane(fullLayout(), 2, 4, false, false); }, 25, 32, 1, false},
        {"plane two sides", [] { return primitivePlane(fullLayout(), 2, 4, true, true); }, 25, 32, 2, false},
        {"ground", [] { return primitiveInfiniteGroundPlane(100); }, 8, 8, 1, false},
        {"cloud", [] { return primitiveTriangleCloud(5, 0.5f, 40); }, 120, 40, 1, false},
        {"icosphere", [&] { return meshShapeToGeometry(fullLayout(), sphere); }, 162, 320, 1, true},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.name);
        GeometryInformation* geometry = keep(row.build());
        EXPECT_EQ(geometry->vertexCount, row.vertices);
        ASSERT_EQ(geometry->surfaces.size(), row.surfaces);
        for (const Surface* surface : geometry->surfaces)
            EXPECT_EQ(surface->triangleCount, row.triangles);
        triangles(geometry); // every index in range
        if (row.closed)
        {
            EXPECT_GT(signedVolume(geometry), 0.0) << "faces point inward";
        }
    }
    meshFree(sphere);
}

TEST_F(PrimitiveTest, EveryTriangleOfTheConvexShapesFacesOutward)
{
    MeshShape* sphere = createSubdividedSphere(1);
    // These shapes are convex and centred on the origin, so the centroid of a triangle itself
    // points outward. The bevel of 1.0 on a cube of size 2 shrinks each face to its centre, which
    // leaves an octahedron of corner triangles.
    const std::function<GeometryInformation*()> builders[] = {
        [] { return primitiveCube(fullLayout(), 3, 3); },
        [] { return primitiveCubeZSubdivided(fullLayout(), 3, 2, 5); },
        [] { return primitiveCubeSplitFaces(fullLayout(), 3, 2); },
        [] { return primitiveBevelledCube(fullLayout(), 2, 0.2f, 2); },
        [] { return primitiveBevelledCube(fullLayout(), 2, 1.0f, 1); },
        [&] { return meshShapeToGeometry(fullLayout(), sphere); },
    };
    int built = 0;
    for (const auto& build : builders)
    {
        SCOPED_TRACE(built++);
        GeometryInformation* geometry = keep(build());
        for (const Triangle& t : triangles(geometry))
        {
            const vec3 facing = t.facing();
            // Collapsed triangles have no direction to test.
            if (len(facing) > 1e-6f)
            {
                ASSERT_GT(dot(facing, t.centroid()), 0.0f);
            }
        }
    }
    GeometryInformation* torus = keep(primitiveTorus(fullLayout(), 3, 1, 16, 8));
    for (const Triangle& t : triangles(torus))
    {
        const vec3 c = t.centroid();
        // A torus is not convex, so outward is measured from the nearest point of its centre
        // circle, of radius 3 in the xz plane. A centroid at (2, 0, 0) has ring = 1.5, which gives
        // (3, 0, 0) and the outward direction (-1, 0, 0), into the hole.
        const float ring = 3.0f / sqrtf(c.x * c.x + c.z * c.z);
        ASSERT_GT(dot(t.facing(), sub(c, {c.x * ring, 0, c.z * ring})), 0.0f);
    }
    meshFree(sphere);
}

TEST_F(PrimitiveTest, UnitCubesHoldUnitVolume)
{
    for (int32_t n : {1, 2, 5})
    {
        SCOPED_TRACE(n);
        EXPECT_NEAR(signedVolume(keep(primitiveCube(fullLayout(), 1, n))), 1.0, 1e-5);
        // Different counts across and along z would expose a mix-up of the two.
        EXPECT_NEAR(signedVolume(keep(primitiveCubeZSubdivided(fullLayout(), 1, n, n + 2))), 1.0, 1e-5);
        EXPECT_NEAR(signedVolume(keep(primitiveCubeSplitFaces(fullLayout(), 1, n))), 1.0, 1e-5);
        // With a bevel of zero the strips and corners have no area and add nothing to the volume.
        EXPECT_NEAR(signedVolume(keep(primitiveBevelledCube(fullLayout(), 1, 0, n))), 1.0, 1e-5);
    }
    // Corners of a shared-vertex cube average the faces around them: every component points out.
    GeometryInformation* cube = keep(primitiveCube(fullLayout(), 1, 1));
    for (uint32_t v = 0; v < 8; ++v)
    {
        const vec3 p = at(cube, 0, v), n = at(cube, 1, v);
        EXPECT_GT(n.x * p.x, 0.0f);
        EXPECT_GT(n.y * p.y, 0.0f);
        EXPECT_GT(n.z * p.z, 0.0f);
        // The average is not normalised again: equal shares of three perpendicular unit normals
        // give (1/3, 1/3, 1/3), of length about 0.58.
        EXPECT_LT(len(n), 1.0f);
        // Without colours from the caller the albedo is filled with ones; the tolerance of zero
        // demands the exact sum.
        EXPECT_NEAR(dot(at(cube, GeometrySlotAlbedo, v), {1, 1, 1}), 3.0f, 0.0f);
        EXPECT_EQ(reinterpret_cast<int32_t*>(geometryFindAttributeData(cube, "VTXCustom0"))[v], 0);
    }
}

TEST_F(PrimitiveTest, ExpectedVerticesOfTorusAndFaces)
{
    GeometryInformation* torus = keep(primitiveTorus(fullLayout(), 2, 0.5f, 3, 3));
    const vec3 first = at(torus, 0, 0), normal = at(torus, 1, 0);
    // The first vertex lies on the outer rim: 2 + 0.5 along x.
    EXPECT_FLOAT_EQ(first.x, 2.5f);
    EXPECT_FLOAT_EQ(first.y, 0.0f);
    EXPECT_FLOAT_EQ(first.z, 0.0f);
    EXPECT_FLOAT_EQ(normal.x, 1.0f);
    EXPECT_EQ(reinterpret_cast<float*>(geometryUV0Element(torus, 0))[0], 0.0f);
    EXPECT_EQ(reinterpret_cast<float*>(geometryUV0Element(torus, 0))[1], 0.0f);
    // Vertex 4 is row 1, column 1 of the 3 by 3 grid. The step is 1/3 and not 1/2, because the
    // last row and column join up with the first instead of repeating it.
    EXPECT_FLOAT_EQ(reinterpret_cast<float*>(geometryUV0Element(torus, 4))[0], 1 / 3.0f);

    GeometryInformation* split = keep(primitiveCubeSplitFaces(fullLayout(), 2, 1));
    // With one cell per face there are four vertices to a face, so 4 to 7 make up the second one.
    for (uint32_t v = 4; v < 8; ++v)
    {
        EXPECT_NEAR(at(split, 0, v).x, -1.0f, 1e-6f);
        EXPECT_NEAR(at(split, 1, v).x, -1.0f, 1e-6f); // each vertex carries its face's normal
    }

    GeometryInformation* flat = keep(primitivePlane({vtxCoordsDesc, vtxNormalsDesc}, 2, 2, false, false));
    // Size 2 spans -1 to 1, and two cells a side give 3 * 3 = 9 vertices, of which 0 and 8 are
    // opposite corners. The winding has to agree with the normals along -z.
    EXPECT_EQ(at(flat, 0, 0).x, -1.0f);
    EXPECT_EQ(at(flat, 0, 8).y, 1.0f);
    EXPECT_EQ(at(flat, 1, 3).z, -1.0f);
    for (const Triangle& t : triangles(flat))
        EXPECT_LT(t.facing().z, 0.0f);

    GeometryInformation* ground = keep(primitiveInfiniteGroundPlane(50));
    // The ground's argument appears unhalved as a coordinate, unlike the plane's size above.
    EXPECT_EQ(at(ground, 0, 6).x, 50.0f);
    for (uint32_t v = 0; v < 8; ++v)
        EXPECT_EQ(at(ground, 1, v).y, 1.0f);
    for (const Triangle& t : triangles(ground))
        EXPECT_LT(t.facing().y, 0.0f); // against the normals, as the ground material expects
}

TEST_F(PrimitiveTest, DoubleSidedPlaneMirrorsItsWinding)
{
    GeometryInformation* plane = keep(primitivePlane(fullLayout(), 4, 3, true, true));
    const std::vector<Triangle> front = triangles(plane, 0), back = triangles(plane, 1);
    ASSERT_EQ(front.size(), back.size());
    for (size_t i = 0; i < front.size(); ++i)
    {
        EXPECT_GT(front[i].facing().y, 0.0f);
        EXPECT_LT(back[i].facing().y, 0.0f);
        // Both surfaces use the same vertices in a different order, which comparing as multisets
        // ignores while still counting a repeated corner.
        const std::multiset<uint32_t> a(front[i].index, front[i].index + 3), b(back[i].index, back[i].index + 3);
        EXPECT_EQ(a, b);
    }
    // Shared vertices carry a single normal, so the back surface has the upward one of the front.
    EXPECT_EQ(at(plane, 1, 5).y, 1.0f);
}

TEST_F(PrimitiveTest, BevelledCubeStripsAndCorners)
{
    const int32_t n = 2;
    // Vertices are stored face by face, nine each here, so index / perFace tells which face a
    // vertex belongs to.
    const uint32_t perFace = (n + 1) * (n + 1);
    GeometryInformation* cube = keep(primitiveBevelledCube(fullLayout(), 2, 0.2f, n));
    const std::vector<Triangle> all = triangles(cube);
    ASSERT_EQ(all.size(), size_t(12 * n * n + 24 * n + 8));
    // Corner vertices of neighbouring faces differ by the bevel on two axes: sqrt(0.2^2 + 0.2^2),
    // about 0.283.
    const float side = sqrtf(0.08f);
    // The triangle order is fixed: 48 for the faces, then 48 for the strips, then 8 for the
    // corners. Each corner triangle joins three different faces.
    for (size_t i = all.size() - 8; i < all.size(); ++i)
    {
        const Triangle& t = all[i];
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(len(sub(t.p[k], t.p[(k + 1) % 3])), side, 1e-5f);
        EXPECT_EQ(std::set<uint32_t>({t.index[0] / perFace, t.index[1] / perFace, t.index[2] / perFace}).size(), 3u);
    }
    for (size_t i = 12 * n * n; i < all.size() - 8; ++i)
    {
        const Triangle& t = all[i];
        // A strip triangle joins two faces across the gap: both faces take part, and it is no longer than a cell.
        const std::set<uint32_t> faces = {t.index[0] / perFace, t.index[1] / perFace, t.index[2] / perFace};
        EXPECT_EQ(faces.size(), 2u);
        // A cell along the edge is (2 - 0.4) / 2 = 0.8 long and the gap 0.283 wide, so the longest
        // side is the diagonal, about 0.85.
        for (int k = 0; k < 3; ++k)
            EXPECT_LT(len(sub(t.p[k], t.p[(k + 1) % 3])), 1.0f);
    }
    // Face vertices keep their faces' normals; the bevel only interpolates.
    EXPECT_NEAR(at(cube, 1, 0).z, -1.0f, 1e-6f);

    GeometryInformation* sharp = keep(primitiveBevelledCube(fullLayout(), 2, 0, 1));
    const std::vector<Triangle> joined = triangles(sharp);
    // A zero bevel keeps the same triangle list, but all after the 12 face triangles collapse to
    // zero area.
    for (size_t i = 12; i < joined.size(); ++i)
        EXPECT_NEAR(len(joined[i].facing()), 0.0f, 1e-5f);
}

TEST_F(PrimitiveTest, TriangleCloudIsDeterministicAndStaysInsideItsRadius)
{
    const float radius = 5, size = 0.5f;
    GeometryInformation* first = keep(primitiveTriangleCloud(radius, size, 300));
    GeometryInformation* second = keep(primitiveTriangleCloud(radius, size, 300));
    // Compares the first two attributes byte by byte: 300 triangles of three vertices, 12 bytes
    // each. Equal arguments must give equal clouds.
    for (size_t a = 0; a < 2; ++a)
        EXPECT_EQ(memcmp(first->attributeBuffers[a]->shadow.get(), second->attributeBuffers[a]->shadow.get(), 300 * 36),
                  0);
    // Base corners lie within size/sqrt(2) of the triangle's origin.
    float furthest = 0;
    for (const Triangle& t : triangles(first))
    {
        const vec3 normal = at(first, 1, t.index[0]);
        // The cloud's normals are not unit vectors: their length is size squared, 0.25 here. The
        // winding runs against them.
        EXPECT_NEAR(len(normal), size * size, 1e-5f);
        EXPECT_LT(dot(t.facing(), normal), 0.0f);
        for (const vec3& p : t.p)
            furthest = std::max(furthest, len(p));
    }
    EXPECT_LE(furthest, radius + size / sqrtf(2.0f) + 1e-4f);
    EXPECT_GT(furthest, radius * 0.8f); // the cloud fills its sphere

    // Tiny triangles are almost points, so the vertices show where the origins lie; the tolerance
    // covers the triangles' own extent.
    GeometryInformation* points = keep(primitiveTriangleCloud(3, 1e-4f, 200));
    for (uint32_t v = 0; v < points->vertexCount; ++v)
        EXPECT_LE(len(at(points, 0, v)), 3.0f + 1e-3f);
    // A negative count gives an empty geometry, not a null pointer.
    EXPECT_EQ(keep(primitiveTriangleCloud(3, 1, -5))->vertexCount, 0u);
}

TEST_F(PrimitiveTest, ShapesConvertWithoutTextureCoordinates)
{
    MeshShape* sphere = createSubdividedSphere(1);
    GeometryInformation* withNormals = keep(meshShapeToGeometry(fullLayout(), sphere));
    // The shape has no texture coordinates, so that attribute is dropped from the layout, leaving
    // four of five, and the slots before it keep their places.
    EXPECT_EQ(geometryFindAttribute(withNormals, "VTXUV0"), -1);
    EXPECT_EQ(withNormals->attributes.size(), fullLayout().size() - 1);
    for (int32_t i = 0; i < sphere->pointCount; ++i)
    {
        EXPECT_EQ(memcmp(geometryAttributeElement(withNormals, 1, i), sphere->normals + 3 * i, 12), 0);
        EXPECT_EQ(at(withNormals, GeometrySlotAlbedo, i).y, 1.0f);
    }
    free(sphere->normals);
    // The pointer must be cleared after the free: null tells the converter to compute normals
    // itself, and meshFree would otherwise meet a dangling pointer.
    sphere->normals = nullptr;
    GeometryInformation* computed = keep(meshShapeToGeometry(fullLayout(), sphere));
    for (int32_t i = 0; i < sphere->pointCount; ++i)
    {
        const vec3 p = at(computed, 0, i), normal = at(computed, 1, i);
        EXPECT_GT(dot(p, normal), 0.9f);
    }
    meshFree(sphere);
}

TEST_F(PrimitiveTest, SmallVectorHelpers)
{
    vec2 v;
    // The helper returns a reference to its own argument, not a copy.
    EXPECT_EQ(&vec2Make(v, 3, -4), &v);
    EXPECT_EQ(v.y, -4.0f);
    EXPECT_EQ(vec3Length({3, 4, 12}), 13.0f);
    const vec3 zero = vec3NormalizeSafe({0, 0, 0});
    // Dividing by a zero length would give NaN, which compares unequal to zero and fails here.
    EXPECT_EQ(zero.x + zero.y + zero.z, 0.0f);
}
