/*
 * Builds the overlay's line meshes on the CPU and keeps one object for each shape. A builder
 * allocates a geometry with a fixed number of vertices, fills it in pairs through a LineWriter and
 * uploads it. wireframeInitMeshes then wraps the meshes in the shared objects and rescales or
 * shifts three of them in place, so a builder's mesh and the object made from it differ in size or
 * position. The count a builder passes to makeLines has to cover everything it writes.
 */
#include "renderer/gizmo_meshes.h"

#include "core/math.h"
#include "engine/api/gpu_buffer.h"
#include "scene/object.h"

#include <cmath>
#include <cstring>

namespace
{
constexpr float kTau = 6.28318530718f;
constexpr vec3 kWhite = {1, 1, 1};

GizmoObjects objects;

struct LineWriter
{
    // Filled in place and handed on by the builder; the writer does not free it.
    GeometryInformation* geometry;
    // The next vertex to fill. It has to be even whenever a line starts, because vertices 2i and
    // 2i + 1 form line i.
    uint32_t next = 0;

    // Does not compare next with the vertex count, so the builder must have allocated enough
    // vertices.
    void vertex(vec3 position, vec3 colour)
    {
        memcpy(geometryAttributeElement(geometry, GeometrySlotCoords, next), &position, sizeof(position));
        memcpy(geometryAttributeElement(geometry, GeometrySlotAlbedo, next), &colour, sizeof(colour));
        ++next;
    }
    void line(vec3 from, vec3 to, vec3 colour)
    {
        vertex(from, colour);
        vertex(to, colour);
    }
    // 64 segments of the curve point(theta), theta_m = 2 pi m / 64.
    template <typename Point> void circle(Point point, vec3 colour)
    {
        // Segment m ends at the angle where segment m + 1 starts, so the curve has no gaps. One
        // circle takes 128 vertices.
        for (int m = 0; m < 64; ++m)
            line(point(kTau * float(m) / 64), point(kTau * float(m + 1) / 64), colour);
    }
};

GeometryInformation* makeLines(uint32_t vertices, uint32_t blockSize)
{
    return geometryCreate(vertices, 1, blockSize, 1, gizmoLineLayout());
}

GeometryInformation* uploaded(GeometryInformation* geometry)
{
    geometryUpload(geometry);
    return geometry;
}

// Multiplies and offsets every position, and marks them for the next upload.
void adjustPositions(GeometryInformation* geometry, float scale, float offset)
{
    for (uint32_t v = 0; v < geometry->vertexCount; ++v)
    {
        auto* p = reinterpret_cast<float*>(geometryAttributeElement(geometry, GeometrySlotCoords, v));
        for (int c = 0; c < 3; ++c)
            p[c] = p[c] * scale + offset;
    }
    geometryFindAttributeBuffer(geometry, "VTXCoords")->dirty = 1;
}
} // namespace

const std::vector<VertexAttributeDesc>& gizmoLineLayout()
{
    // Built on the first call; the returned reference stays good for the rest of the program.
    static const std::vector<VertexAttributeDesc> layout = {vtxCoordsDesc, vtxAlbedoDesc};
    return layout;
}

GeometryInformation* gizmoMeshCube()
{
    LineWriter lines{makeLines(24, 1)};
    // Each edge joins two corners that differ in one axis.
    for (int axis = 0; axis < 3; ++axis)
        for (int a = 0; a < 2; ++a)
            for (int b = 0; b < 2; ++b)
            {
                // For axis 0, a = 1 and b = 0 the edge runs from (-0.5, 0.5, -0.5) to (0.5, 0.5,
                // -0.5). Three axes with four edges each give 12 lines, the 24 vertices allocated.
                float from[3], to[3];
                from[axis] = -0.5f;
                to[axis] = 0.5f;
                from[(axis + 1) % 3] = to[(axis + 1) % 3] = a ? 0.5f : -0.5f;
                from[(axis + 2) % 3] = to[(axis + 2) % 3] = b ? 0.5f : -0.5f;
                lines.line({from[0], from[1], from[2]}, {to[0], to[1], to[2]}, kWhite);
            }
    return uploaded(lines.geometry);
}

GeometryInformation* gizmoMeshPyramid()
{
    // Four edges of the square and four to the apex: 8 lines, 16 vertices.
    LineWriter lines{makeLines(16, 1)};
    const vec3 corners[4] = {{-0.5f, -0.5f, 1}, {0.5f, -0.5f, 1}, {0.5f, 0.5f, 1}, {-0.5f, 0.5f, 1}};
    for (int i = 0; i < 4; ++i)
        lines.line(corners[i], corners[(i + 1) % 4], kWhite);
    for (const vec3& corner : corners)
        lines.line(corner, {0, 0, 0}, kWhite);
    return uploaded(lines.geometry);
}

GeometryInformation* gizmoMeshCone()
{
    LineWriter lines{makeLines(60, 1)};
    const vec3 green = {0.2f, 1, 0.2f};
    // The apex is itself a tiny ring of radius 0.0005. k reaches 10 for the end of the last
    // segment, a full turn, which closes the ring.
    auto ring = [](float radius, float z, int k)
    {
        const float a = float(k) * kTau / 10;
        return vec3{radius * std::sin(a), radius * std::cos(a), z};
    };
    // Each step writes a base segment, a tip segment and a side line, 6 vertices; ten steps fill
    // the 60.
    for (int k = 0; k < 10; ++k)
    {
        lines.line(ring(0.5f, 1, k), ring(0.5f, 1, k + 1), green);
        lines.line(ring(0.0005f, 0, k), ring(0.0005f, 0, k + 1), kWhite);
        lines.vertex(ring(0.5f, 1, k), green);
        lines.vertex(ring(0.0005f, 0, k), kWhite);
    }
    return uploaded(lines.geometry);
}

GeometryInformation* gizmoMeshSphere()
{
    // Vertices past the circles stay zero: lines of no length at the centre.
    LineWriter lines{makeLines(19200, 1024)};
    lines.circle([](float t) { return vec3{0.5f * std::sin(t), 0, 0.5f * std::cos(t)}; }, {0, 1, 0});
    lines.circle([](float t) { return vec3{0.5f * std::sin(t), 0.5f * std::cos(t), 0}; }, {0, 0, 1});
    lines.circle([](float t) { return vec3{0, 0.5f * std::sin(t), 0.5f * std::cos(t)}; }, {1, 0, 0});
    // The three coloured circles end at vertex 384, so 384 to 767 stay zero. The 72 white circles
    // then fill 768 to 9983, and the rest up to 19199 stays zero too.
    lines.next = 768;
    for (int c = 0; c < 36; ++c)
        lines.circle(
            [c](float t)
            {
                vec3 p = {0.5f * std::sin(t), 0.5f * std::cos(t), 0};
                // Turns the circle of the xy plane about the y axis, by 0 for c = 0 and by 350 for
                // c = 35.
                vec3RotateAxisAngle(&p, {0, 1, 0}, float(c) * 10.0f);
                return p;
            },
            kWhite);
    for (int i = 1; i <= 36; ++i)
    {
        // phi acts as the latitude: i = 18 gives the equator, while i = 9 shrinks the circle to
        // the pole (0, 0.5, 0). Where the cosine is negative the circle coincides with one from
        // the other side, such as i = 10 with i = 8.
        const float phi = float(i) * kTau / 36;
        lines.circle(
            [phi](float t) {
                return vec3{0.5f * std::cos(phi) * std::sin(t), 0.5f * std::sin(phi),
                            0.5f * std::cos(phi) * std::cos(t)};
            },
            kWhite);
    }
    return uploaded(lines.geometry);
}

void wireframeInitMeshes()
{
    // The box pointer stands for all four objects, which are made together below.
    if (objects.box)
        return;
    objects.box = objectCreateFromGeometry(gizmoMeshCube());
    objects.sphere = objectCreateFromGeometry(gizmoMeshSphere());
    objects.cone = objectCreateFromGeometry(gizmoMeshCone());
    objects.pyramid = objectCreateFromGeometry(gizmoMeshPyramid());
    // The offset moves the cube from [-0.5, 0.5] to [0, 1]; the factor 2 takes the cone's base
    // from radius 0.5 at z = 1 to radius 1 at z = 2.
    adjustPositions(objects.box->geometry, 1.0f, 0.5f);
    adjustPositions(objects.cone->geometry, 2.0f, 0.0f);
    adjustPositions(objects.pyramid->geometry, 2.0f, 0.0f);
    // The box goes up with its first draw.
    geometryUpload(objects.cone->geometry);
    geometryUpload(objects.pyramid->geometry);
}

const GizmoObjects& gizmoObjects() { return objects; }
