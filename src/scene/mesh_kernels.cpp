/*
 * Builds and reworks triangle meshes kept as plain heap arrays in a MeshShape, up to a subdivided
 * unit sphere. The sphere starts as an icosahedron, is split as loose triangles with three points
 * of their own, pushed out to unit length and then welded back to shared points. Welding works on
 * a clone scaled into a grid of cells: sorting by cell puts the points of one cell side by side,
 * so that merging need only search nearby cells. The sort reads its points through one file-wide
 * pointer, so only one may run at a time.
 */
#include "scene/mesh_kernels.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace
{
// weldMesh stretches a shape to 31, the last cell index on an axis, so a change here needs the
// same change to its 31.0f.
constexpr int kGrid = 32;
constexpr int kCells = kGrid * kGrid * kGrid;

// The point array meshSortByCell hands to the comparator.
const float* weldSortPoints = nullptr;

// count x per elements of T; an overflowing size fails like an exhausted heap. One spare byte keeps
// malloc(0) from answering null for an empty shape.
template <typename T> T* meshAlloc(int64_t count, int64_t per)
{
    // Dividing rather than multiplying keeps the test itself from overflowing. It also bounds
    // count * per by INT32_MAX, so callers can narrow their counts to int32_t once the allocation
    // has succeeded.
    if (count < 0 || per <= 0 || count > INT32_MAX / per)
        return nullptr;
    return static_cast<T*>(malloc(size_t(count * per) * sizeof(T) + 1));
}

template <typename T> T* meshCopy(const T* from, int64_t count, int64_t per)
{
    // An array the source lacks stays null in the copy, which is how meshClone carries over
    // missing normals.
    if (!from)
        return nullptr;
    T* to = meshAlloc<T>(count, per);
    if (to)
        memcpy(to, from, size_t(count * per) * sizeof(T));
    return to;
}

// Zeroed memory makes every array null and every count 0, so a shape with only some arrays filled
// can go to meshFree.
MeshShape* newShape() { return static_cast<MeshShape*>(calloc(1, sizeof(MeshShape))); }

// Coordinates are in [0, 31]; anything outside (or NaN) is held to the grid.
int cellCoord(float v) { return v > 0.0f ? (v < float(kGrid - 1) ? int(v) : kGrid - 1) : 0; }

// x runs fastest and z slowest: cell coordinates (1, 2, 3) give 1 + 32 * 2 + 1024 * 3 = 3137. The
// clamping in cellCoord keeps the result inside the kCells tables.
int cellOf(const float* p) { return cellCoord(p[0]) + kGrid * cellCoord(p[1]) + kGrid * kGrid * cellCoord(p[2]); }

void translate(MeshShape* shape, const float offset[3])
{
    for (int32_t i = 0; i < shape->pointCount; ++i)
        for (int k = 0; k < 3; ++k)
            shape->points[3 * i + k] += offset[k];
}
} // namespace

// Points 0 and 11 are the poles on z, 1 to 5 the upper ring and 6 to 10 the lower. Triangles run
// counter-clockwise seen from outside, which makes the cross products in meshComputeNormals point
// outwards.
MeshShape* meshCreateIcosahedron()
{
    static const float points[12][3] = {
        {0.000f, 0.000f, 1.000f},   {0.894f, 0.000f, 0.447f},    {0.276f, 0.851f, 0.447f},   {-0.724f, 0.526f, 0.447f},
        {-0.724f, -0.526f, 0.447f}, {0.276f, -0.851f, 0.447f},   {0.724f, 0.526f, -0.447f},  {-0.276f, 0.851f, -0.447f},
        {-0.894f, 0.000f, -0.447f}, {-0.276f, -0.851f, -0.447f}, {0.724f, -0.526f, -0.447f}, {0.000f, 0.000f, -1.000f}};
    static const uint32_t triangles[20][3] = {{0, 1, 2},  {0, 2, 3},  {0, 3, 4},  {0, 4, 5},   {0, 5, 1},
                                              {7, 6, 11}, {8, 7, 11}, {9, 8, 11}, {10, 9, 11}, {6, 10, 11},
                                              {6, 2, 1},  {7, 3, 2},  {8, 4, 3},  {9, 5, 4},   {10, 1, 5},
                                              {6, 7, 2},  {7, 8, 3},  {8, 9, 4},  {9, 10, 5},  {10, 6, 1}};
    MeshShape* shape = newShape();
    shape->pointCount = 12;
    shape->triangleCount = 20;
    shape->points = meshCopy(&points[0][0], 12, 3);
    shape->triangles = meshCopy(&triangles[0][0], 20, 3);
    return shape;
}

void meshFree(MeshShape* shape)
{
    if (!shape)
        return;
    free(shape->points);
    free(shape->triangles);
    free(shape->normals);
    free(shape->texCoords);
    free(shape);
}

// Gives every triangle corner its own point: corner c of triangle t becomes point 3 * t + c, the
// layout meshSubdivide reads. The triangle array keeps its old indices, so a caller must replace
// it before using it again. If the allocation fails the shape is unchanged.
void meshUnweld(MeshShape* shape)
{
    const int64_t count = int64_t(shape->triangleCount) * 3;
    float* points = meshAlloc<float>(count, 3);
    if (!points)
        return;
    for (int64_t k = 0; k < count; ++k)
        memcpy(points + 3 * k, shape->points + 3 * size_t(shape->triangles[k]), 12);
    free(shape->points);
    shape->points = points;
    shape->pointCount = int32_t(count);
}

// Splits each triangle into four at its edge midpoints, 20 triangles becoming 80 with 240 points.
// It reads nine floats per triangle straight from the points and ignores the indices, so the shape
// must have been through meshUnweld.
void meshSubdivide(MeshShape* shape)
{
    const int64_t count = int64_t(shape->triangleCount) * 12;
    float* points = meshAlloc<float>(count, 3);
    if (!points)
        return;
    float* out = points;
    auto emit = [&out](const float* p)
    {
        memcpy(out, p, 12);
        out += 3;
    };
    for (int32_t t = 0; t < shape->triangleCount; ++t)
    {
        const float* a = shape->points + 9 * size_t(t);
        const float* b = a + 3;
        const float* c = a + 6;
        float ab[3], bc[3], ca[3];
        for (int k = 0; k < 3; ++k)
        {
            // Two triangles sharing an edge get the same midpoint whichever end comes first, so
            // the weld can later join the copies.
            ab[k] = 0.5f * a[k] + 0.5f * b[k];
            bc[k] = 0.5f * b[k] + 0.5f * c[k];
            ca[k] = 0.5f * c[k] + 0.5f * a[k];
        }
        // The middle triangle comes first, then one per corner, all wound like their parent.
        emit(ab), emit(bc), emit(ca);
        emit(a), emit(ab), emit(ca);
        emit(ab), emit(b), emit(bc);
        emit(ca), emit(bc), emit(c);
    }
    free(shape->points);
    shape->points = points;
    shape->pointCount = int32_t(count);
    shape->triangleCount *= 4;
}

// Returns the length from before the division. A zero vector is left as it is rather than divided
// by zero.
float meshNormalizePoint(float* point)
{
    const float length = sqrtf(point[0] * point[0] + point[1] * point[1] + point[2] * point[2]);
    if (length > 0.0f)
        for (int k = 0; k < 3; ++k)
            point[k] /= length;
    return length;
}

// Sums the face normals at each point, then normalizes. Smooth shading needs shared points, so
// weld first: on unwelded points each corner just gets its own face's normal.
void meshComputeNormals(MeshShape* shape)
{
    free(shape->normals);
    shape->normals = meshAlloc<float>(shape->pointCount, 3);
    if (!shape->normals)
        return;
    memset(shape->normals, 0, size_t(shape->pointCount) * 12);
    for (int32_t t = 0; t < shape->triangleCount; ++t)
    {
        const uint32_t* index = shape->triangles + 3 * size_t(t);
        const float* p0 = shape->points + 3 * size_t(index[0]);
        const float* p1 = shape->points + 3 * size_t(index[1]);
        const float* p2 = shape->points + 3 * size_t(index[2]);
        const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
        const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
        // Left unnormalized on purpose of weighting: its length is twice the triangle's area, so
        // larger faces pull the sum further.
        const float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                            e1[0] * e2[1] - e1[1] * e2[0]};
        for (int c = 0; c < 3; ++c)
            for (int k = 0; k < 3; ++k)
                shape->normals[3 * size_t(index[c]) + k] += n[k];
    }
    for (int32_t i = 0; i < shape->pointCount; ++i)
        meshNormalizePoint(shape->normals + 3 * size_t(i));
}

// Writes the three minimums, then the three maximums. Point 0 seeds both, so the shape needs at
// least one point; weldMesh returns early for an empty one.
void meshComputeBounds(const MeshShape* shape, float bounds[6])
{
    for (int k = 0; k < 3; ++k)
        bounds[k] = bounds[k + 3] = shape->points[k];
    for (int32_t i = 1; i < shape->pointCount; ++i)
        for (int k = 0; k < 3; ++k)
        {
            bounds[k] = std::min(bounds[k], shape->points[3 * size_t(i) + k]);
            bounds[k + 3] = std::max(bounds[k + 3], shape->points[3 * size_t(i) + k]);
        }
}

void meshScale(MeshShape* shape, float x, float y, float z)
{
    const float factors[3] = {x, y, z};
    for (int32_t i = 0; i < shape->pointCount; ++i)
        for (int k = 0; k < 3; ++k)
            shape->points[3 * size_t(i) + k] *= factors[k];
    // An equal factor on all axes bends no surface, so the normals can stay.
    if (!shape->normals || (x == y && y == z))
        return;
    float normalFactors[3];
    if (x != 0.0f && y != 0.0f && z != 0.0f)
    {
        // Normals scale by the reciprocals to stay perpendicular: under (2, 1, 1) the normal
        // (0.707, 0.707, 0) becomes (0.354, 0.707, 0), then (0.447, 0.894, 0) once normalized.
        for (int k = 0; k < 3; ++k)
            normalFactors[k] = 1.0f / factors[k];
    }
    else
    {
        // A flattened axis: only the normal along the one collapsed axis survives.
        for (int k = 0; k < 3; ++k)
            normalFactors[k] =
                (factors[k] == 0.0f && factors[(k + 1) % 3] != 0.0f && factors[(k + 2) % 3] != 0.0f) ? 1.0f : 0.0f;
    }
    for (int32_t i = 0; i < shape->pointCount; ++i)
    {
        float* normal = shape->normals + 3 * size_t(i);
        for (int k = 0; k < 3; ++k)
            normal[k] *= normalFactors[k];
        meshNormalizePoint(normal);
    }
}

MeshShape* meshClone(const MeshShape* shape)
{
    MeshShape* clone = newShape();
    clone->pointCount = shape->pointCount;
    clone->triangleCount = shape->triangleCount;
    clone->points = meshCopy(shape->points, shape->pointCount, 3);
    clone->triangles = meshCopy(shape->triangles, shape->triangleCount, 3);
    clone->normals = meshCopy(shape->normals, shape->pointCount, 3);
    clone->texCoords = meshCopy(shape->texCoords, shape->pointCount, 2);
    return clone;
}

int meshWeldCellCompare(uint32_t a, uint32_t b)
{
    const int ca = cellOf(weldSortPoints + 3 * size_t(a));
    const int cb = cellOf(weldSortPoints + 3 * size_t(b));
    return ca < cb ? -1 : (ca > cb ? 1 : 0);
}

// Reorders the points by cell and points the triangles at their new places. While sorting,
// map[new] is the old index; on return it is the inverse, map[old] giving the new one. A sorted
// order of {2, 0, 1} thus comes back as {1, 2, 0}.
void meshSortByCell(MeshShape* shape, uint32_t* map)
{
    const size_t count = size_t(shape->pointCount);
    for (size_t i = 0; i < count; ++i)
        map[i] = uint32_t(i);
    weldSortPoints = shape->points;
    std::sort(map, map + count, [](uint32_t a, uint32_t b) { return meshWeldCellCompare(a, b) < 0; });
    weldSortPoints = nullptr;

    std::vector<float> sorted(count * 3);
    std::vector<uint32_t> inverse(count);
    for (size_t i = 0; i < count; ++i)
    {
        memcpy(&sorted[3 * i], shape->points + 3 * size_t(map[i]), 12);
        inverse[map[i]] = uint32_t(i);
    }
    // An empty vector may give a null data(), which memcpy must not receive even for zero bytes.
    if (count)
        memcpy(shape->points, sorted.data(), count * 12);
    for (int64_t k = 0; k < int64_t(shape->triangleCount) * 3; ++k)
        shape->triangles[k] = inverse[shape->triangles[k]];
    std::copy(inverse.begin(), inverse.end(), map);
}

// Merges points closer than epsilon, measured in grid cells. The points must already be sorted by
// cell and map must hold map[i] == i; on return it gives each point's index after the weld. A
// survivor keeps its own position, and the comparison is strict, so an epsilon of 0 merges
// nothing, not even exact duplicates.
void meshWeldPoints(MeshShape* shape, float epsilon, int32_t* map)
{
    const int32_t count = shape->pointCount;
    std::vector<int32_t> firstInCell(kCells, 0); // 1-based
    std::vector<int32_t> countInCell(kCells, 0);
    for (int32_t i = 0; i < count; ++i)
    {
        const int cell = cellOf(shape->points + 3 * size_t(i));
        if (firstInCell[cell] == 0)
            firstInCell[cell] = i + 1;
        countInCell[cell]++;
    }

    const float epsilonSquared = epsilon * epsilon;
    int32_t merges = 0;
    for (int32_t i = 0; i < count; ++i)
    {
        // A merged point attracts no others, so chains do not collapse: with epsilon 0.01, points
        // visited at 0, 0.008 and 0.016 along a line leave the first and the last.
        if (map[i] != i)
            continue;
        const float* p = shape->points + 3 * size_t(i);
        const int ownCell = cellOf(p);
        // The box may reach past the grid for large epsilons; the cell tables only cover the grid.
        int low[3], high[3];
        for (int k = 0; k < 3; ++k)
        {
            // With epsilon 0.01 a coordinate of 4.995 covers cells 4 and 5, while 4.5 covers only
            // 4. Below half a cell the box spans at most two cells an axis, hence eight in all.
            low[k] = std::clamp(int(p[k] - epsilon), 0, kGrid - 1);
            high[k] = std::clamp(int(p[k] + epsilon), 0, kGrid - 1);
        }
        int cells[8];
        int gathered = 0;
        for (int x = low[0]; x <= high[0]; ++x)
            for (int y = low[1]; y <= high[1]; ++y)
                for (int z = low[2]; z <= high[2]; ++z)
                {
                    const int cell = x + kGrid * y + kGrid * kGrid * z;
                    // Points in lower cells had their turn earlier, thanks to the sort, and tested
                    // this pair from their side.
                    if (cell < ownCell || countInCell[cell] == 0)
                        continue;
                    if (gathered == 8)
                    {
                        fputs("Epsilon value is too large.\n", stdout);
                        break;
                    }
                    cells[gathered++] = cell;
                }
        for (int c = 0; c < gathered; ++c)
        {
            const int32_t first = firstInCell[cells[c]] - 1;
            for (int32_t m = first; m < first + countInCell[cells[c]]; ++m)
            {
                if (m == i || map[m] != m)
                    continue;
                const float* q = shape->points + 3 * size_t(m);
                const float dx = q[0] - p[0], dy = q[1] - p[1], dz = q[2] - p[2];
                if (dx * dx + dy * dy + dz * dz < epsilonSquared)
                {
                    map[m] = i;
                    merges++;
                }
            }
        }
    }

    // Survivors keep their order; a merged point follows the survivor it joined.
    std::vector<int32_t> newIndex(size_t(count), 0);
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i)
        if (map[i] == i)
        {
            // kept never passes i, so no unread point is overwritten; memmove allows for the two
            // being equal.
            memmove(shape->points + 3 * size_t(kept), shape->points + 3 * size_t(i), 12);
            newIndex[i] = kept++;
        }
    // Needs the finished newIndex: a map of {0, 0, 2, 0} keeps points 0 and 2 and becomes {0, 0,
    // 1, 0}.
    for (int32_t i = 0; i < count; ++i)
        map[i] = newIndex[map[i]];
    shape->pointCount = count - merges;

    int32_t keptTriangles = 0;
    for (int32_t t = 0; t < shape->triangleCount; ++t)
    {
        const uint32_t* in = shape->triangles + 3 * size_t(t);
        const uint32_t a = uint32_t(map[in[0]]), b = uint32_t(map[in[1]]), c = uint32_t(map[in[2]]);
        // A triangle with two corners merged has no area left and is dropped; the rest close up in
        // place.
        if (a == b || b == c || a == c)
            continue;
        uint32_t* out = shape->triangles + 3 * size_t(keptTriangles++);
        out[0] = a, out[1] = b, out[2] = c;
    }
    shape->triangleCount = keptTriangles;
}

// Leaves the source alone and returns a new shape for the caller to free. Each axis is stretched
// to 31 cells by itself, so epsilon is relative to the extent: on an axis 2 units long, 0.01 means
// about 0.00065 units.
MeshShape* weldMesh(const MeshShape* shape, float epsilon)
{
    MeshShape* clone = meshClone(shape);
    if (clone->pointCount == 0)
        return clone;
    float bounds[6];
    meshComputeBounds(clone, bounds);
    float scale[3], minimum[3], negated[3];
    for (int k = 0; k < 3; ++k)
    {
        const float extent = bounds[k + 3] - bounds[k];
        // A flat axis keeps a scale of 1, which avoids dividing by zero here and keeps the
        // reciprocal below finite.
        scale[k] = extent == 0.0f ? 1.0f : 31.0f / extent;
        minimum[k] = bounds[k];
        negated[k] = -bounds[k];
    }
    translate(clone, negated);
    meshScale(clone, scale[0], scale[1], scale[2]);

    std::vector<uint32_t> order(size_t(clone->pointCount));
    meshSortByCell(clone, order.data());
    std::vector<int32_t> map(size_t(clone->pointCount));
    for (size_t i = 0; i < map.size(); ++i)
        map[i] = int32_t(i);
    meshWeldPoints(clone, epsilon, map.data());

    // Undoes the mapping in reverse order: the scale first, then the shift back to the old
    // minimum.
    meshScale(clone, float(1.0 / double(scale[0])), float(1.0 / double(scale[1])), float(1.0 / double(scale[2])));
    translate(clone, minimum);
    return clone;
}

// One subdivision gives 80 triangles whose 240 corners weld to 42 points; zero gives the
// icosahedron again.
MeshShape* createSubdividedSphere(int32_t subdivisions)
{
    MeshShape* shape = meshCreateIcosahedron();
    meshUnweld(shape);
    free(shape->triangles);
    shape->triangles = nullptr;
    for (int32_t i = 0; i < subdivisions; ++i)
        meshSubdivide(shape);
    // Points move to the sphere once, after the last split, so every midpoint is taken on the flat
    // icosahedron faces.
    for (int32_t i = 0; i < shape->pointCount; ++i)
        meshNormalizePoint(shape->points + 3 * size_t(i));
    // The loose corners are already in triangle order, so the indices simply count up; the weld
    // needs them to rewrite.
    shape->triangles = meshAlloc<uint32_t>(shape->pointCount, 1);
    for (int32_t i = 0; i < shape->pointCount; ++i)
        shape->triangles[i] = uint32_t(i);
    MeshShape* result = weldMesh(shape, 0.01f);
    meshFree(shape);
    meshComputeNormals(result);
    return result;
}
