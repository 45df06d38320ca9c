/*
 * Exercises the mesh kernels on small shapes whose results can be worked out by hand: sphere
 * subdivision, welding, scaling and cloning. Shapes come from createSubdividedSphere or makeShape,
 * are owned by the test and end in meshFree. Welding is tried both as a whole through weldMesh,
 * which returns a new shape, and in its steps, where meshSortByCell has to run before
 * meshWeldPoints changes the shape in place.
 */
#include "scene/mesh_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// The index is widened before the multiplication, so the offset cannot wrap in 32 bits.
const float* pointOf(const MeshShape* shape, uint32_t i) { return shape->points + 3 * size_t(i); }

// Adds up the signed tetrahedra that the triangles span with the origin, a . (b x c) / 6 each.
// Corners (1,0,0), (0,1,0), (0,0,1) give 1/6, and swapping two of them gives -1/6. The sum is the
// enclosed volume only if the surface is closed, and it is positive if the triangles wind outward.
double signedVolume(const MeshShape* shape)
{
    double volume = 0;
    for (int32_t t = 0; t < shape->triangleCount; ++t)
    {
        const uint32_t* tri = shape->triangles + 3 * size_t(t);
        const float *a = pointOf(shape, tri[0]), *b = pointOf(shape, tri[1]), *c = pointOf(shape, tri[2]);
        volume += (a[0] * (b[1] * c[2] - b[2] * c[1]) + a[1] * (b[2] * c[0] - b[0] * c[2]) +
                   a[2] * (b[0] * c[1] - b[1] * c[0])) /
                  6.0;
    }
    return volume;
}

// A shape on the C heap, as the kernels expect, from a point list and a triangle list.
MeshShape* makeShape(const std::vector<float>& points, const std::vector<uint32_t>& triangles)
{
    // Zeroed memory leaves the arrays not set here, such as normals and texCoords, null, which
    // marks them as absent.
    MeshShape* shape = static_cast<MeshShape*>(calloc(1, sizeof(MeshShape)));
    shape->pointCount = int32_t(points.size() / 3);
    // The extra byte keeps the size above zero for an empty list, as malloc(0) may return null.
    shape->points = static_cast<float*>(malloc(points.size() * sizeof(float) + 1));
    std::copy(points.begin(), points.end(), shape->points);
    shape->triangleCount = int32_t(triangles.size() / 3);
    shape->triangles = static_cast<uint32_t*>(malloc(triangles.size() * sizeof(uint32_t) + 1));
    std::copy(triangles.begin(), triangles.end(), shape->triangles);
    return shape;
}
} // namespace

TEST(MeshKernels, SubdividedSphereIsAClosedOutwardUnitSphere)
{
    const struct
    {
        int subdivisions;
        // Each step splits a triangle into four and adds a point per edge, which gives 20 * 4^n
        // triangles and 10 * 4^n + 2 points: for n = 3, 1280 and 642.
        int points, triangles;
    } table[] = {{0, 12, 20}, {1, 42, 80}, {2, 162, 320}, {3, 642, 1280}};
    // Starting from zero makes the first row prove the outward winding, since inward faces would
    // give a negative volume. Later rows must grow, as finer meshes fill more of the sphere they
    // are inscribed in, yet stay below its volume.
    double previousVolume = 0;
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.subdivisions);
        MeshShape* sphere = createSubdividedSphere(row.subdivisions);
        EXPECT_EQ(sphere->pointCount, row.points);
        ASSERT_EQ(sphere->triangleCount, row.triangles);
        ASSERT_NE(sphere->normals, nullptr);
        for (int32_t i = 0; i < sphere->pointCount; ++i)
        {
            const float* p = pointOf(sphere, i);
            const float* n = sphere->normals + 3 * i;
            EXPECT_NEAR(sqrtf(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]), 1.0f, 1e-5f);
            // Vertex normals of a sphere point along the radius.
            EXPECT_GT(n[0] * p[0] + n[1] * p[1] + n[2] * p[2], 0.97f);
        }
        for (int32_t k = 0; k < 3 * sphere->triangleCount; ++k)
            ASSERT_LT(sphere->triangles[k], uint32_t(sphere->pointCount));
        // Welded: every edge is shared by exactly two triangles, so the volume is that of a closed surface.
        const double volume = signedVolume(sphere);
        EXPECT_GT(volume, previousVolume);
        EXPECT_LT(volume, 4.0 / 3.0 * M_PI);
        previousVolume = volume;
        meshFree(sphere);
    }
    EXPECT_NEAR(previousVolume, 4.0 / 3.0 * M_PI, 0.05);
}

TEST(MeshKernels, WeldMergesOnlyPairsStrictlyCloserThanEpsilon)
{
    // Points already in grid units and sorted by cell; epsilon 0.5.
    const struct
    {
        // Distance between the first two points. At exactly 0.5 they stay apart, at 0.49 they
        // merge; the third point is too far away to take part in any row.
        float dx;
        int32_t expectedPoints;
    } table[] = {{0.5f, 3}, {0.49f, 2}, {0.0f, 2}, {3.0f, 3}};
    for (const auto& row : table)
    {
        SCOPED_TRACE(row.dx);
        MeshShape* shape = makeShape({1, 1, 1, 1 + row.dx, 1, 1, 9, 9, 9}, {0, 1, 2, 1, 2, 0});
        std::vector<uint32_t> order(3);
        meshSortByCell(shape, order.data());
        // The map starts as the identity and is rewritten by the weld; afterwards each entry must
        // name a point that was kept.
        std::vector<int32_t> map = {0, 1, 2};
        meshWeldPoints(shape, 0.5f, map.data());
        EXPECT_EQ(shape->pointCount, row.expectedPoints);
        // A merge collapses both triangles, which then have two equal corners.
        EXPECT_EQ(shape->triangleCount, row.expectedPoints == 3 ? 2 : 0);
        for (int32_t m : map)
            EXPECT_LT(m, row.expectedPoints);
        meshFree(shape);
    }
}

TEST(MeshKernels, WeldOfDegenerateShapes)
{
    // Six copies of one point have no extent on any axis, the hardest case for fitting a shape
    // into a grid.
    MeshShape* same = makeShape({2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4, 2, 3, 4}, {0, 1, 2, 3, 4, 5});
    MeshShape* welded = weldMesh(same, 0.01f);
    EXPECT_EQ(welded->pointCount, 1);
    EXPECT_EQ(welded->triangleCount, 0);
    // The result is in the coordinates of the input again, not in grid units.
    EXPECT_FLOAT_EQ(welded->points[0], 2.0f);
    EXPECT_FLOAT_EQ(welded->points[2], 4.0f);
    EXPECT_EQ(same->pointCount, 6); // the input is not changed
    meshFree(welded);
    meshFree(same);

    // Flat on z: that axis keeps scale 1 and nothing turns into NaN.
    MeshShape* flat = makeShape({0, 0, 5, 1, 0, 5, 0, 1, 5, 1, 0, 5, 1, 1, 5, 0, 1, 5}, {0, 1, 2, 3, 4, 5});
    // Points 1 and 3 coincide, as do 2 and 5, so six points become four and both triangles keep
    // three different corners.
    welded = weldMesh(flat, 0.01f);
    EXPECT_EQ(welded->pointCount, 4);
    EXPECT_EQ(welded->triangleCount, 2);
    for (int32_t i = 0; i < welded->pointCount; ++i)
    {
        EXPECT_EQ(welded->points[3 * i + 2], 5.0f);
        EXPECT_TRUE(std::isfinite(welded->points[3 * i]) && std::isfinite(welded->points[3 * i + 1]));
    }
    for (int32_t k = 0; k < 3 * welded->triangleCount; ++k)
        EXPECT_LT(welded->triangles[k], 4u);
    meshFree(welded);
    meshFree(flat);
}

TEST(MeshKernels, ScaleTreatsNormalsAsTheExpectedFactorsSay)
{
    const float s = sqrtf(1.0f / 3.0f);
    const struct
    {
        // Equal factors leave the normal alone, even when negative. Otherwise each component is
        // divided by its factor and the result normalised: for (1, 2, 1), (s, s/2, s) has length
        // 1.5 s and becomes (2/3, 1/3, 2/3). One zero factor turns the normal onto the flattened
        // axis with its sign kept, or to zero if it had no part along it; two zero factors give
        // zero.
        float x, y, z;
        float in[3];
        float out[3];
    } table[] = {
        {2, 2, 2, {s, s, s}, {s, s, s}},
        {-3, -3, -3, {0, 1, 0}, {0, 1, 0}},
        {1, 2, 1, {0, 1, 0}, {0, 1, 0}},
        {1, 2, 1, {s, s, s}, {s / sqrtf(2.25f * s * s), 0.5f * s / sqrtf(2.25f * s * s), s / sqrtf(2.25f * s * s)}},
        {0, 1, 1, {-s, s, s}, {-1, 0, 0}},
        {0, 1, 1, {0, 1, 0}, {0, 0, 0}},
        {0, 0, 1, {s, s, s}, {0, 0, 0}},
    };
    for (const auto& row : table)
    {
        SCOPED_TRACE(testing::Message() << row.x << "," << row.y << "," << row.z);
        MeshShape* shape = makeShape({1, 1, 1}, {});
        shape->normals = static_cast<float*>(malloc(12));
        memcpy(shape->normals, row.in, 12);
        meshScale(shape, row.x, row.y, row.z);
        EXPECT_FLOAT_EQ(shape->points[1], row.y);
        for (int k = 0; k < 3; ++k)
            EXPECT_NEAR(shape->normals[k], row.out[k], 1e-6f) << "component " << k;
        meshFree(shape);
    }
}

TEST(MeshKernels, CloneIsDeep)
{
    MeshShape* shape = createSubdividedSphere(1);
    MeshShape* clone = meshClone(shape);
    ASSERT_EQ(clone->pointCount, shape->pointCount);
    ASSERT_NE(clone->points, shape->points);
    EXPECT_EQ(memcmp(clone->points, shape->points, 12 * size_t(shape->pointCount)), 0);
    EXPECT_EQ(memcmp(clone->triangles, shape->triangles, 12 * size_t(shape->triangleCount)), 0);
    EXPECT_EQ(memcmp(clone->normals, shape->normals, 12 * size_t(shape->pointCount)), 0);
    EXPECT_EQ(clone->texCoords, nullptr);
    // Scaling the original after the copy exposes a shared point array, which would put 2 into
    // bounds[5].
    meshScale(shape, 2, 2, 2);
    float bounds[6];
    meshComputeBounds(clone, bounds);
    EXPECT_FLOAT_EQ(bounds[5], 1.0f); // the clone's points did not grow with the original's
    meshFree(clone);
    meshFree(shape);
}

TEST(MeshKernels, WeldWithAnEpsilonOfSeveralCellsStaysInsideTheGrid)
{
    // One point in each of 27 neighbouring cells plus points on the far corner of the grid.
    std::vector<float> points;
    for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y)
            for (int z = 0; z < 3; ++z)
                points.insert(points.end(), {x + 0.5f, y + 0.5f, z + 0.5f});
    // These two are points 27 and 28. They lie 0.5 apart, well within the epsilon of 2.
    points.insert(points.end(), {31, 31, 31, 30.5f, 31, 31});
    MeshShape* shape = makeShape(points, {});
    std::vector<uint32_t> order(shape->pointCount);
    meshSortByCell(shape, order.data());
    std::vector<int32_t> map(shape->pointCount);
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = int32_t(i);
    // The warning goes to standard output, so the capture has to begin before the weld.
    testing::internal::CaptureStdout();
    meshWeldPoints(shape, 2.0f, map.data());
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Epsilon value is too large.\n"), std::string::npos);
    // The two corner points merge even though the search box reaches past the grid.
    EXPECT_EQ(map[order[27]], map[order[28]]);
    // Of 29 points the corner pair alone leaves 28. How many of the 27 others merge is left open.
    EXPECT_LT(shape->pointCount, 29);
    for (int32_t m : map)
        EXPECT_LT(m, shape->pointCount);
    meshFree(shape);
}
