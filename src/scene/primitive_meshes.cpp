/*
 * Builds torus, box, plane, ring and triangle-cloud meshes, and turns a MeshShape into a geometry.
 * The builders work out the vertex count first, create the geometry, write vertices through
 * VertexWriter and add triangles by vertex index, so the count and the index formula must agree.
 * Boxes either share vertices between faces (latticeBox) or give each face its own grid
 * (faceGrids). Normals are written directly where a formula gives them; otherwise
 * geometryComputeNormals derives them once the triangles it should count are in place. The
 * bevelled cube also reads its positions back to find which vertices to join.
 */
#include "scene/primitive_meshes.h"

#include "core/shared_random.h"
#include "engine/api/gpu_buffer.h"
#include "scene/mesh_kernels.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

namespace
{
// Kept in double so that the angle steps are worked out in double and rounded to float once.
constexpr double kTwoPi = 6.283185307179586;

vec3 add(vec3 a, vec3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
vec3 sub(vec3 a, vec3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
vec3 mul(vec3 a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float dot(vec3 a, vec3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
vec3 cross(vec3 a, vec3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }

// Spreads k = 0..n evenly over -size / 2..size / 2: size 2 and n = 4 put k = 1 at 0.5 - 1 = -0.5.
// n must not be 0, which the builders ensure with atLeastOne.
float gridCoord(int32_t k, float size, int32_t n) { return float(k) * size / float(n) - size * 0.5f; }

// Writes the built-in attributes that the geometry's layout has; the others stay zero.
class VertexWriter
{
  public:
    // The flags are settled once here, so a builder can call normal() and uv0() for any layout;
    // without the attribute the call does nothing.
    explicit VertexWriter(GeometryInformation* geometry)
        : geometry(geometry), normals(writes(GeometrySlotNormals)), albedo(writes(GeometrySlotAlbedo)),
          uv(writes(GeometrySlotUV0))
    {
    }

    // Every vertex gets a position once; albedo is white throughout.
    void position(uint32_t v, vec3 p)
    {
        // Looked up on each call and skipped when null, unlike the flagged attributes. The 12
        // bytes are the three floats of a vec3.
        if (uint8_t* element = geometryAttributeElement(geometry, GeometrySlotCoords, v))
            memcpy(element, &p, 12);
        if (albedo)
        {
            const vec3 white = {1, 1, 1};
            memcpy(geometryAttributeElement(geometry, GeometrySlotAlbedo, v), &white, 12);
        }
    }
    vec3 positionOf(uint32_t v) const
    {
        // Stays at the origin when there is no position element to read.
        vec3 p = {0, 0, 0};
        if (const uint8_t* element = geometryAttributeElement(geometry, GeometrySlotCoords, v))
            memcpy(&p, element, 12);
        return p;
    }
    void normal(uint32_t v, vec3 n)
    {
        if (normals)
            memcpy(geometryAttributeElement(geometry, GeometrySlotNormals, v), &n, 12);
    }
    void uv0(uint32_t v, float s, float t)
    {
        if (uv)
            vec2Make(*reinterpret_cast<vec2*>(geometryUV0Element(geometry, v)), s, t);
    }

  private:
    // The semantic codes 1-3 share their numbers with the table slots that hold them.
    bool writes(int32_t slot) const
    {
        // Both tests must hold, because the flagged writes use the element pointer as it comes.
        return geometryHasSemantic(geometry, slot) && geometryHasSemanticBuffer(geometry, slot);
    }

    // Declared before the flags: members are initialised in declaration order, and writes()
    // already reads this pointer while the flags are being set.
    GeometryInformation* geometry;
    bool normals, albedo, uv;
};

// Shared-vertex box on an n x n x nz lattice; addTriangles receives the triangle emitter by lattice keys.
template <typename Emit>
GeometryInformation* latticeBox(const std::vector<VertexAttributeDesc>& layout, float size, int32_t n, int32_t nz,
                                Emit addTriangles)
{
    // Two full end layers plus the outline of each layer between them, which has 4 x n points. For
    // n = nz = 2 that is 18 + 8 = 26, the 27 lattice points without the one in the middle.
    const uint32_t vertices = uint32_t(2 * (n + 1) * (n + 1) + 4 * n * (nz - 1));
    GeometryInformation* geometry = geometryCreate(vertices, 1, 1024, 1, layout);
    VertexWriter writer(geometry);
    // Packs three lattice coordinates into 21 bits each, so they must be non-negative and below
    // 2^21 to stay distinct. For example, (1, 2, 0) gives 1 + 2 x 2^21 = 4194305.
    auto key = [](int32_t x, int32_t y, int32_t z) { return uint64_t(x) | uint64_t(y) << 21 | uint64_t(z) << 42; };
    std::unordered_map<uint64_t, uint32_t> index;
    index.reserve(vertices);
    for (int32_t iz = 0; iz <= nz; ++iz)
        for (int32_t iy = 0; iy <= n; ++iy)
        {
            // Rows on the outside keep every column, inner rows only their two ends. With n = 4 an
            // inner row steps ix through 0 and 4, then 5 ends the loop, so the points inside the
            // box are skipped.
            const bool wholeRow = iz == 0 || iz == nz || iy == 0 || iy == n;
            for (int32_t ix = 0; ix <= n; ix += (wholeRow || ix == n) ? 1 : n)
            {
                // Vertices are numbered in order of insertion, so the size has to be read before
                // emplace; afterwards it would be one too high.
                const uint32_t v = uint32_t(index.size());
                index.emplace(key(ix, iy, iz), v);
                const vec3 p = {gridCoord(ix, size, n), gridCoord(iy, size, n), gridCoord(iz, size, nz)};
                writer.position(v, p);
                // u rises from 0 to 1 with x while v falls from 1 to 0 with y, so the top edge at
                // y = size / 2 has v = 0.
                writer.uv0(v, p.x / size + 0.5f, 0.5f - p.y / size);
            }
        }
    Surface* surface = geometry->surfaces[0];
    // at() throws for a point that was not stored, so an emitter may name only points on the box
    // surface; (1, 1, 1) with n = nz = 2 would throw.
    auto tri =
        [&](int32_t ax, int32_t ay, int32_t az, int32_t bx, int32_t by, int32_t bz, int32_t cx, int32_t cy, int32_t cz)
    { surfaceAddTriangle(surface, index.at(key(ax, ay, az)), index.at(key(bx, by, bz)), index.at(key(cx, cy, cz))); };
    addTriangles(tri);
    // Works from the triangles, so it has to follow addTriangles.
    geometryComputeNormals(geometry);
    return geometry;
}

// The -Z face grid turned by e degrees about Y, then f degrees about X.
vec3 rotateFace(vec3 p, float e, float f)
{
    // The order matters when both angles are set. For (180, 90) the half turn flips the face to
    // the other side before it is tipped onto the Y axis; tipped first, it would land on the
    // opposite Y face, and the turn about Y would not move it off.
    vec3RotateAxisAngle(&p, {0, 1, 0}, e);
    vec3RotateAxisAngle(&p, {1, 0, 0}, f);
    return p;
}

uint32_t gridVertex(int32_t face, int32_t n, int32_t row, int32_t column)
{
    // Faces come one after another, row by row within each. With n = 2 a face has 9 vertices, so
    // face 1, row 2, column 1 is 9 + 6 + 1 = 16.
    return uint32_t(face * (n + 1) * (n + 1) + row * (n + 1) + column);
}

// Six (n + 1)^2 vertex grids, one per face, each with its own two triangles per cell.
template <typename Base, typename UV>
void faceGrids(GeometryInformation* geometry, int32_t n, const float angles[6][2], Base base, UV uvOf)
{
    VertexWriter writer(geometry);
    Surface* surface = geometry->surfaces[0];
    for (int32_t face = 0; face < 6; ++face)
    {
        for (int32_t j = 0; j <= n; ++j)
            for (int32_t k = 0; k <= n; ++k)
            {
                const uint32_t v = gridVertex(face, n, j, k);
                // Only the -Z grid is ever laid out. A rotation keeps the winding, so the triangle
                // order that suits this one face suits all six.
                const vec3 p = rotateFace(base(j, k), angles[face][0], angles[face][1]);
                writer.position(v, p);
                // Taken from the turned position, so the callback sees mesh coordinates rather
                // than grid indices.
                const vec2 uv = uvOf(p);
                writer.uv0(v, uv.x, uv.y);
            }
        for (int32_t r = 0; r < n; ++r)
            for (int32_t c = 0; c < n; ++c)
            {
                // With columns along x and rows along y, the corners (0, 1), (1, 0), (0, 0) give
                // an edge cross product of (0, 0, -1): the unturned face points to -Z, out of the
                // box.
                surfaceAddTriangle(surface, gridVertex(face, n, r + 1, c), gridVertex(face, n, r, c + 1),
                                   gridVertex(face, n, r, c));
                surfaceAddTriangle(surface, gridVertex(face, n, r + 1, c + 1), gridVertex(face, n, r, c + 1),
                                   gridVertex(face, n, r + 1, c));
            }
    }
}

// The border of a face grid (in grid order) that lies furthest toward a direction.
std::vector<uint32_t> borderToward(const VertexWriter& writer, int32_t face, int32_t n, vec3 direction)
{
    std::vector<uint32_t> best;
    float bestReach = -INFINITY;
    for (int border = 0; border < 4; ++border)
    {
        std::vector<uint32_t> row;
        for (int32_t i = 0; i <= n; ++i)
        {
            // Borders 0 and 1 are the first and last row, 2 and 3 the first and last column. The
            // index i rises along each of them, so borders of two different faces may run in
            // opposite directions in space.
            const int32_t fixed = (border & 1) ? n : 0;
            row.push_back(border < 2 ? gridVertex(face, n, fixed, i) : gridVertex(face, n, i, fixed));
        }
        // The sum of both ends is twice the border's midpoint, which ranks borders just as well.
        // On a -Z face of side g with direction +X, the last column scores g, the first -g and
        // both rows 0.
        const float reach = dot(add(writer.positionOf(row.front()), writer.positionOf(row.back())), direction);
        if (reach > bestReach)
        {
            bestReach = reach;
            best = row;
        }
    }
    return best;
}

uint32_t cornerToward(const VertexWriter& writer, int32_t face, int32_t n, vec3 direction)
{
    const uint32_t corners[4] = {gridVertex(face, n, 0, 0), gridVertex(face, n, 0, n), gridVertex(face, n, n, 0),
                                 gridVertex(face, n, n, n)};
    // Only the order of the dot products counts, so direction need not have unit length.
    return *std::max_element(corners, corners + 4,
                             [&](uint32_t a, uint32_t b)
                             { return dot(writer.positionOf(a), direction) < dot(writer.positionOf(b), direction); });
}

int32_t atLeastOne(int32_t n) { return std::max(n, 1); }
} // namespace

vec2& vec2Make(vec2& out, float x, float y)
{
    out = {x, y};
    return out;
}

float vec3Length(vec3 v) { return sqrtf(v.x * v.x + v.y * v.y + v.z * v.z); }

GeometryInformation* primitiveTorus(const std::vector<VertexAttributeDesc>& layout, float majorRadius, float tubeRadius,
                                    int32_t segmentsAround, int32_t segmentsAcross)
{
    const int32_t a = atLeastOne(segmentsAround), b = atLeastOne(segmentsAcross);
    // No vertex is repeated at the seams: 4 segments around and 3 across make 12 vertices, not 5 x
    // 4 = 20.
    GeometryInformation* geometry = geometryCreate(uint32_t(a * b), 1, 1024, 1, layout);
    VertexWriter writer(geometry);
    auto vertex = [b](int32_t i, int32_t k) { return uint32_t(i * b + k); };
    for (int32_t i = 0; i < a; ++i)
        for (int32_t k = 0; k < b; ++k)
        {
            const float theta = float(kTwoPi / a * i);
            const float phi = float(k * (kTwoPi / b));
            // phi = 0 is the outer rim and half a turn the inner one: radii 2 and 0.5 give a rho
            // of 2.5 and 1.5.
            const float rho = tubeRadius * cosf(phi) + majorRadius;
            const vec3 p = {rho * cosf(theta), tubeRadius * sinf(phi), rho * sinf(theta)};
            // The middle of the tube at this theta. Subtracting it from p leaves the direction
            // straight out of the tube, which is the surface normal.
            const vec3 centre = {majorRadius * cosf(theta), 0.0f, majorRadius * sinf(theta)};
            writer.position(vertex(i, k), p);
            writer.uv0(vertex(i, k), float(k) / float(b), float(i) / float(a));
            writer.normal(vertex(i, k), vec3NormalizeSafe(sub(p, centre)));
        }
    Surface* surface = geometry->surfaces[0];
    for (int32_t i = 0; i < a; ++i)
        for (int32_t k = 0; k < b; ++k)
        {
            // The last ring and the last tube segment connect back to the first: with a = 4, i = 3
            // gives i1 = 0. This closes the surface without extra vertices.
            const int32_t i1 = (i + 1) % a, k1 = (k + 1) % b;
            surfaceAddTriangle(surface, vertex(i, k), vertex(i, k1), vertex(i1, k));
            surfaceAddTriangle(surface, vertex(i1, k), vertex(i, k1), vertex(i1, k1));
        }
    return geometry;
}

GeometryInformation* primitiveCube(const std::vector<VertexAttributeDesc>& layout, float size, int32_t subdivisions)
{
    const int32_t n = atLeastOne(subdivisions);
    // All six sides have n x n cells, so one pair of loops covers them, with two triangles per
    // cell and side: 12 x n x n in total, or 48 for n = 2.
    return latticeBox(layout, size, n, n,
                      [n](auto tri)
                      {
                          for (int32_t a = 0; a < n; ++a)
                              for (int32_t b = 0; b < n; ++b)
                              {
                                  // The calls come in pairs, one pair per side. Opposite sides
                                  // list matching corners in opposite order, because the same
                                  // order seen from the other end of the axis would face inwards.
                                  tri(b, a, 0, b, a + 1, 0, b + 1, a, 0);
                                  tri(b + 1, a, 0, b, a + 1, 0, b + 1, a + 1, 0);
                                  tri(b + 1, a, n, b, a + 1, n, b, a, n);
                                  tri(b + 1, a + 1, n, b, a + 1, n, b + 1, a, n);
                                  tri(0, b, a, 0, b, a + 1, 0, b + 1, a);
                                  tri(0, b + 1, a, 0, b, a + 1, 0, b + 1, a + 1);
                                  tri(n, b + 1, a, n, b, a + 1, n, b, a);
                                  tri(n, b + 1, a + 1, n, b, a + 1, n, b + 1, a);
                                  tri(b + 1, 0, a, b, 0, a + 1, b, 0, a);
                                  tri(b + 1, 0, a + 1, b, 0, a + 1, b + 1, 0, a);
                                  tri(b, n, a, b, n, a + 1, b + 1, n, a);
                                  tri(b + 1, n, a, b, n, a + 1, b + 1, n, a + 1);
                              }
                      });
}

GeometryInformation* primitiveCubeZSubdivided(const std::vector<VertexAttributeDesc>& layout, float size,
                                              int32_t subdivisions, int32_t subdivisionsZ)
{
    // n counts the cells along both X and Y, nz those along Z. For n = 1 and nz = 3 the box has 8
    // + 8 = 16 vertices and 4 + 24 = 28 triangles.
    const int32_t n = atLeastOne(subdivisions), nz = atLeastOne(subdivisionsZ);
    return latticeBox(layout, size, n, nz,
                      [n, nz](auto tri)
                      {
                          for (int32_t a = 0; a < n; ++a)
                              for (int32_t b = 0; b < n; ++b)
                              {
                                  tri(b, a, 0, b, a + 1, 0, b + 1, a, 0);
                                  tri(b + 1, a, 0, b, a + 1, 0, b + 1, a + 1, 0);
                                  tri(b + 1, a, nz, b, a + 1, nz, b, a, nz);
                                  tri(b + 1, a + 1, nz, b, a + 1, nz, b + 1, a, nz);
                              }
                          // The four sides along Z have n x nz cells, unlike the two ends, so they
                          // need loops of their own. Here j runs along X or Y and k along Z.
                          for (int32_t k = 0; k < nz; ++k)
                              for (int32_t j = 0; j < n; ++j)
                              {
                                  tri(0, j, k, 0, j, k + 1, 0, j + 1, k);
                                  tri(0, j + 1, k, 0, j, k + 1, 0, j + 1, k + 1);
                                  tri(n, j + 1, k, n, j, k + 1, n, j, k);
                                  tri(n, j + 1, k + 1, n, j, k + 1, n, j + 1, k);
                                  tri(j + 1, 0, k, j, 0, k + 1, j, 0, k);
                                  tri(j + 1, 0, k + 1, j, 0, k + 1, j + 1, 0, k);
                                  tri(j, n, k, j, n, k + 1, j + 1, n, k);
                                  tri(j + 1, n, k, j, n, k + 1, j + 1, n, k + 1);
                              }
                      });
}

GeometryInformation* primitiveCubeSplitFaces(const std::vector<VertexAttributeDesc>& layout, float size,
                                             int32_t subdivisions)
{
    // A turn about Y, then one about X. Four quarter turns place the sides; tipping the -Z face by
    // 90 degrees either way places the two Y faces.
    static const float angles[6][2] = {{0, 0}, {90, 0}, {180, 0}, {270, 0}, {0, -90}, {0, 90}};
    const int32_t n = atLeastOne(subdivisions);
    GeometryInformation* geometry = geometryCreate(uint32_t(6 * (n + 1) * (n + 1)), 1, 1024, 1, layout);
    faceGrids(
        geometry, n, angles,
        [&](int32_t j, int32_t k) {
            return vec3{gridCoord(k, size, n), gridCoord(j, size, n), -size / 2};
        },
        [](vec3 p) {
            // In mesh units, not 0 to 1: on the unturned face a size of 4 gives u from -2 to 2, so
            // a larger box repeats the texture instead of stretching it when the sampler wraps.
            return vec2{p.x, -p.y};
        });
    geometryComputeNormals(geometry);
    return geometry;
}

GeometryInformation* primitiveBevelledCube(const std::vector<VertexAttributeDesc>& layout, float size, float bevel,
                                           int32_t subdivisions)
{
    enum Face
    {
        // These values index both angles and normals, so their order and the rows of angles must
        // change together.
        NegZ,
        PosX,
        PosZ,
        NegX,
        NegY,
        PosY
    };
    static const float angles[6][2] = {{0, 0}, {-90, 0}, {-180, 0}, {-270, 0}, {180, 90}, {180, -90}};
    // The twelve edges of the cube, each pair of adjacent faces once. Opposite faces must not be
    // paired, as they have no edge to bridge.
    static const Face strips[12][2] = {{NegZ, NegY}, {NegY, PosZ}, {PosZ, PosY}, {PosY, NegZ},
                                       {NegZ, PosX}, {PosX, PosZ}, {PosZ, NegX}, {NegX, NegZ},
                                       {PosX, NegY}, {NegY, NegX}, {NegX, PosY}, {PosY, PosX}};
    const int32_t n = atLeastOne(subdivisions);
    // Side length of the shrunken faces, with the bevel held to 0..1. Size 2 and bevel 0.25 give
    // 1.5, so a face spans -0.75..0.75 but still lies 1 from the centre; the gap left between
    // faces is the bevel.
    const float g = (1.0f - std::clamp(bevel, 0.0f, 1.0f)) * size;
    // The face grids are all the vertices there are; strips and corners reuse them. n = 1 gives 24
    // vertices and 12 + 24 + 8 = 44 triangles.
    GeometryInformation* geometry = geometryCreate(uint32_t(6 * (n + 1) * (n + 1)), 1, 1024, 1, layout);
    faceGrids(
        geometry, n, angles,
        [&](int32_t j, int32_t k) {
            return vec3{(float(k) / float(n) - 0.5f) * g, (float(j) / float(n) - 0.5f) * g, -0.5f * size};
        },
        [size](vec3 p) {
            return vec2{p.x / size + 0.5f, 0.5f - p.y / size};
        });
    // Before the bevel exists: every vertex keeps its face's normal and the bevel shades between faces.
    geometryComputeNormals(geometry);

    vec3 normals[6];
    for (int face = 0; face < 6; ++face)
        normals[face] = rotateFace({0, 0, -1}, angles[face][0], angles[face][1]);
    // Serves only to read positions back; from here on triangles are added but no vertex changes.
    const VertexWriter writer(geometry);
    Surface* surface = geometry->surfaces[0];

    for (const auto& [faceA, faceB] : strips)
    {
        const vec3 nA = normals[faceA], nB = normals[faceB];
        // Each face offers the border nearest the other face. Both have n + 1 vertices, so they
        // can be joined one to one.
        const std::vector<uint32_t> a = borderToward(writer, faceA, n, nB);
        std::vector<uint32_t> b = borderToward(writer, faceB, n, nA);
        // Both borders must run the same way, or the quads of the strip would cross over
        // themselves. A negative dot product means they run against each other, and b is reversed.
        const vec3 along = sub(writer.positionOf(a.back()), writer.positionOf(a.front()));
        if (dot(along, sub(writer.positionOf(b.back()), writer.positionOf(b.front()))) < 0.0f)
            std::reverse(b.begin(), b.end());
        // (a_o, b_o, b_o+1) turns by (B - A) x along; the strip must face out between the two faces. Decided from
        // the face directions, since a bevel of 0 leaves the strip without area.
        const bool forward = dot(cross(sub(nB, nA), along), add(nA, nB)) > 0.0f;
        for (int32_t o = 0; o < n; ++o)
        {
            // With nA = -Z, nB = +X and a border along +Y, the cross product is (-1, 0, 1) and its
            // dot with (1, 0, -1) is -2, so the second order is used.
            if (forward)
            {
                surfaceAddTriangle(surface, a[o], b[o], b[o + 1]);
                surfaceAddTriangle(surface, b[o + 1], a[o + 1], a[o]);
            }
            else
            {
                surfaceAddTriangle(surface, b[o + 1], b[o], a[o]);
                surfaceAddTriangle(surface, a[o], a[o + 1], b[o + 1]);
            }
        }
    }

    // Listed in order around the Y axis, so that neighbours in the list, and the last with the
    // first, share an upright edge. Each such pair with one cap meets at one of the eight corners.
    static const Face sides[4] = {NegZ, PosX, PosZ, NegX};
    for (Face cap : {NegY, PosY})
        for (int s = 0; s < 4; ++s)
        {
            const Face faces[3] = {sides[s], cap, sides[(s + 1) % 4]};
            // The three directions add up to the diagonal through the cube's corner, such as (1,
            // -1, -1) for -Z, -Y and +X. Each face then gives its grid corner lying furthest that
            // way.
            const vec3 corner = add(add(normals[faces[0]], normals[faces[1]]), normals[faces[2]]);
            uint32_t v[3];
            for (int k = 0; k < 3; ++k)
                v[k] = cornerToward(writer, faces[k], n, corner);
            // The corner triangle is the triangle of the three face directions, scaled: its winding follows theirs.
            const vec3 turn =
                cross(sub(normals[faces[1]], normals[faces[0]]), sub(normals[faces[2]], normals[faces[0]]));
            // For -Z, -Y, +X in this order turn is (-1, 1, 1), and its dot with (1, -1, -1) is -3:
            // the triangle would face inwards, so two of its corners change places.
            if (dot(turn, corner) < 0.0f)
                std::swap(v[1], v[2]);
            surfaceAddTriangle(surface, v[0], v[1], v[2]);
        }
    return geometry;
}

GeometryInformation* primitivePlane(const std::vector<VertexAttributeDesc>& layout, float size, int32_t subdivisions,
                                    bool doubleSided, bool xz)
{
    const int32_t n = atLeastOne(subdivisions);
    // Doubling the plane adds a surface, not vertices; both surfaces index the same grid.
    GeometryInformation* geometry = geometryCreate(uint32_t((n + 1) * (n + 1)), 1, 1024, doubleSided ? 2 : 1, layout);
    VertexWriter writer(geometry);
    auto vertex = [n](int32_t i, int32_t j) { return uint32_t(i * (n + 1) + j); };
    for (int32_t i = 0; i <= n; ++i)
        for (int32_t j = 0; j <= n; ++j)
        {
            const float x = gridCoord(j, size, n), y = gridCoord(i, size, n);
            writer.position(vertex(i, j), xz ? vec3{x, 0, y} : vec3{x, y, 0});
            // The directions match the triangle order of surface 0, which faces -Z when the rows
            // run along y and +Y when they run along z.
            writer.normal(vertex(i, j), xz ? vec3{0, 1, 0} : vec3{0, 0, -1});
            // Row 0, at -size / 2, has v = 1 and the last row v = 0.
            writer.uv0(vertex(i, j), float(j) / float(n), 1.0f - float(i) / float(n));
        }
    for (int32_t r = 0; r < n; ++r)
        for (int32_t c = 0; c < n; ++c)
        {
            surfaceAddTriangle(geometry->surfaces[0], vertex(r + 1, c), vertex(r, c + 1), vertex(r, c));
            surfaceAddTriangle(geometry->surfaces[0], vertex(r + 1, c + 1), vertex(r, c + 1), vertex(r + 1, c));
            if (!doubleSided)
                continue;
            // The same two triangles with their corners reversed. As the vertices are shared, this
            // side is shaded with the front's normals.
            surfaceAddTriangle(geometry->surfaces[1], vertex(r, c), vertex(r, c + 1), vertex(r + 1, c));
            surfaceAddTriangle(geometry->surfaces[1], vertex(r + 1, c), vertex(r, c + 1), vertex(r + 1, c + 1));
        }
    return geometry;
}

GeometryInformation* primitiveInfiniteGroundPlane(float size)
{
    // The layout is fixed: vertices get white albedo from position(), and there are no texture
    // coordinates.
    GeometryInformation* geometry = geometryCreate(8, 1, 1024, 1, {vtxCoordsDesc, vtxNormalsDesc, vtxAlbedoDesc});
    VertexWriter writer(geometry);
    // Vertices 0 to 3 are the corners of the hole and v + 4 is the outer corner beside v. The hole
    // always reaches from -1 to 1, so the ring is size - 1 wide and needs a size above 1.
    const vec3 corners[8] = {{-1, 0, -1},       {1, 0, -1},       {1, 0, 1},       {-1, 0, 1},
                             {-size, 0, -size}, {size, 0, -size}, {size, 0, size}, {-size, 0, size}};
    for (uint32_t v = 0; v < 8; ++v)
    {
        writer.position(v, corners[v]);
        writer.normal(v, {0, 1, 0});
    }
    // Two triangles for each side of the ring, between inner corners v and v + 1 and their outer
    // partners; the last side leads from 3 and 7 back to 0 and 4.
    static const uint32_t triangles[8][3] = {{0, 4, 1}, {4, 5, 1}, {1, 5, 2}, {5, 6, 2},
                                             {2, 6, 3}, {6, 7, 3}, {3, 7, 0}, {7, 4, 0}};
    for (const auto& t : triangles)
        surfaceAddTriangle(geometry->surfaces[0], t[0], t[1], t[2]);
    return geometry;
}

GeometryInformation* primitiveTriangleCloud(float radius, float triangleSize, int32_t count)
{
    // A negative count becomes 0 before the cast and yields a geometry without triangles.
    const uint32_t c = uint32_t(std::max(count, 0));
    GeometryInformation* geometry = geometryCreate(3 * c, 1, 1024, 1, {vtxCoordsDesc, vtxNormalsDesc});
    VertexWriter writer(geometry);
    // Must come before the first draw. Each triangle then takes six draws in a fixed order, three
    // angles and three offsets, so an added or moved draw changes the triangles after it.
    sharedRandomSeed(0x06BF7FF0u, 0xF178AEB0u, 0x1C59D5D5u);
    // Keeps the low 15 bits and maps them to 0..1 with both ends included: 32767 gives exactly 1.
    auto unit = [](uint32_t r) { return float(r & 0x7FFF) / 32767.0f; };
    const float t = triangleSize;
    for (uint32_t i = 0; i < c; ++i)
    {
        float angle[3];
        for (float& a : angle)
            a = unit(sharedRandomNext()) * 360.0f - 180.0f;
        vec3 p[3] = {{-t / 2, -t / 2, 0}, {t / 2, -t / 2, 0}, {0, t / 2, 0}};
        for (vec3& point : p)
        {
            // The three corners get the same turns in the same order, which keeps the triangle's
            // shape. The offset is added later, since turning it as well would move the triangle
            // around the origin.
            vec3RotateAxisAngle(&point, {0, 1, 0}, angle[1]);
            vec3RotateAxisAngle(&point, {1, 0, 0}, angle[0]);
            vec3RotateAxisAngle(&point, {0, 0, 1}, angle[2]);
        }
        const float r4 = unit(sharedRandomNext()), r5 = unit(sharedRandomNext()), r6 = unit(sharedRandomNext());
        // A point in the cube around the sphere; x uses the last draw and z the first.
        vec3 offset = {r6 * 2 * radius - radius, r5 * 2 * radius - radius, r4 * 2 * radius - radius};
        const float length = vec3Length(offset);
        // Points outside the sphere are pulled back onto its surface: with radius 10, (10, 10, 5)
        // has length 15 and becomes about (6.7, 6.7, 3.3). Only the offset is limited, so a corner
        // can reach about 0.71 x triangleSize beyond the radius.
        if (length > radius)
            offset = mul(offset, radius / length);
        // Taken after the turns, so it follows the triangle; the offset would cancel out in the
        // differences anyway. All three corners share it, which gives flat shading.
        const vec3 normal = cross(sub(p[1], p[0]), sub(p[2], p[0]));
        for (uint32_t k = 0; k < 3; ++k)
        {
            writer.position(3 * i + k, add(p[k], offset));
            writer.normal(3 * i + k, normal);
        }
        surfaceAddTriangle(geometry->surfaces[0], 3 * i + 2, 3 * i + 1, 3 * i);
    }
    return geometry;
}

GeometryInformation* meshShapeToGeometry(const std::vector<VertexAttributeDesc>& layout, const MeshShape* shape)
{
    // Shapes carry no usable texture coordinates.
    std::vector<VertexAttributeDesc> withoutUV;
    std::copy_if(layout.begin(), layout.end(), std::back_inserter(withoutUV),
                 [](const VertexAttributeDesc& d) { return d.semantic != 3; });
    GeometryInformation* geometry = geometryCreate(uint32_t(shape->pointCount), 1, 1024, 1, withoutUV);
    VertexWriter writer(geometry);
    for (int32_t i = 0; i < shape->pointCount; ++i)
    {
        // The index is widened before it is multiplied, so that 3 x i cannot overflow 32 bits on a
        // large shape.
        const float* p = shape->points + 3 * size_t(i);
        writer.position(uint32_t(i), {p[0], p[1], p[2]});
        if (shape->normals)
        {
            const float* n = shape->normals + 3 * size_t(i);
            writer.normal(uint32_t(i), {n[0], n[1], n[2]});
        }
    }
    for (int32_t t = 0; t < shape->triangleCount; ++t)
    {
        // Indices are passed on unchanged, which works because vertex i was written from point i.
        // A shape with a triangleCount above 0 must have its triangle array.
        const uint32_t* index = shape->triangles + 3 * size_t(t);
        surfaceAddTriangle(geometry->surfaces[0], index[0], index[1], index[2]);
    }
    // Shapes without normals get them from the triangles, so this has to wait until those are
    // added.
    if (!shape->normals)
        geometryComputeNormals(geometry);
    return geometry;
}
