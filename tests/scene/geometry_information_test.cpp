/*
 * Builds small geometries and checks sizes, contents and dirty marks after creating, growing,
 * appending, cloning and uploading them. A test passes what it creates to the fixture's keep,
 * writes positions through setPosition and triangles through surfaceAddTriangle, then runs one
 * operation and compares CPU-side shadow bytes with expected values or with bytes read back from
 * the GPU. The element pointers lead into the shadow copy, so they have to be fetched again after
 * a call that can grow the buffers.
 */
#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_test_helpers.h"
#include "engine/api/grd_context.h"
#include "geometry_fixture.h"
#include "gpu_test_device.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <cmath>
#include <cstring>

namespace
{

// The slot is the attribute's meaning, not its place in the descriptor list: the append test lists
// UV0 before the coordinates and still reaches positions through slot 0. A slot the geometry lacks
// gives null, so callers must pass one it has.
float* element(GeometryInformation* geometry, int32_t slot, uint32_t vertex)
{
    return reinterpret_cast<float*>(geometryAttributeElement(geometry, slot, vertex));
}

// Writes three floats, 12 bytes, into the shadow copy and does not mark the buffer dirty. A write
// made after an upload needs the mark set by hand before the next geometryUpload sends it.
void setPosition(GeometryInformation* geometry, uint32_t vertex, vec3 p)
{
    memcpy(element(geometry, 0, vertex), &p, 12);
}

float length(const float* v) { return sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

// Copying the bytes avoids reading a uint32_t through a pointer that may not be aligned for it.
uint32_t word(const uint8_t* record, uint32_t offset)
{
    uint32_t value;
    memcpy(&value, record + offset, 4);
    return value;
}

// Echo has to be on before the action runs, so that log lines reach the stdout being captured.
// GoogleTest allows one stdout capture at a time, so the action must not start another.
std::string capturedLog(const std::function<void()>& action)
{
    logSetConsoleEcho(true);
    testing::internal::CaptureStdout();
    action();
    return testing::internal::GetCapturedStdout();
}
} // namespace

TEST_F(GeometryTest, SurfacesAreNamedUniquelyAndCappedAtTheRecordSize)
{
    // Asking for no surfaces still makes one, so code that uses surfaces[0] has something to work
    // on.
    GeometryInformation* one = keep(geometryCreate(4, 1, 1024, 0, {vtxCoordsDesc}));
    ASSERT_EQ(one->surfaces.size(), 1u);
    EXPECT_EQ(one->surfaces[0]->name, "Unnamed");
    EXPECT_EQ(one->surfaces[0]->roughness, 0.5f);
    // The index buffer does not exist until triangles are reserved or added, so a reader has to
    // expect null here.
    EXPECT_EQ(one->surfaces[0]->indexBuffer, nullptr);

    GeometryInformation* three = keep(geometryCreate(4, 1, 1024, 3, {vtxCoordsDesc}));
    ASSERT_EQ(three->surfaces.size(), 3u);
    EXPECT_EQ(three->surfaces[1]->name, "Unnamed (2)");
    EXPECT_EQ(three->surfaces[2]->name, "Unnamed (3)");
    EXPECT_EQ(geometryUniqueSurfaceName(three, "Body"), "Body");

    // After a rename, counting the names with the prefix lands on one in use: counting goes on to a free one.
    three->surfaces[1]->name = "Unnamed (3)";
    three->surfaces[2]->name = "Wheel";
    // The names are now "Unnamed", "Unnamed (3)" and "Wheel". Two of them start with the prefix,
    // so counting proposes "Unnamed (3)"; that is taken, and the next number, 4, is free.
    EXPECT_EQ(geometryUniqueSurfaceName(three, "Unnamed"), "Unnamed (4)");

    // Declared outside the lambda because the creation has to run inside the capture while its
    // result is inspected afterwards.
    GeometryInformation* many = nullptr;
    const std::string log = capturedLog([&] { many = keep(geometryCreate(4, 1, 1024, 70, {vtxCoordsDesc})); });
    EXPECT_EQ(many->surfaces.size(), size_t(kGeometryMaxSurfaces));
    EXPECT_EQ(many->surfaces.back()->name, "Unnamed (64)");
    size_t warnings = 0;
    // Restarting one character after each hit counts every occurrence, so a warning for each of
    // the 6 surplus surfaces would show up as 6 instead of 1.
    for (size_t at = log.find("at most 64"); at != std::string::npos; at = log.find("at most 64", at + 1))
        warnings++;
    EXPECT_EQ(warnings, 1u);
}

TEST_F(GeometryTest, VerticesAndTrianglesGrowAndKeepTheirContents)
{
    GeometryInformation* geometry = keep(geometryCreate(80, 1, 1024, 1, {vtxCoordsDesc, vtxUV0Desc}));
    EXPECT_EQ(geometry->attributeBuffers[0]->size, 80u * 12);
    // The last vertex is the one a growth that copies too few bytes would lose, so it carries the
    // values checked after each growth.
    setPosition(geometry, 79, {1, 2, 3});
    GpuBufferHandle* before = geometry->attributeBuffers[0];
    // A request within the capacity answers with the capacity, not with the number asked for, and
    // keeps the same buffer handle.
    EXPECT_EQ(geometryReserveVertices(geometry, 80), 80u);
    EXPECT_EQ(geometryReserveVertices(geometry, 12), 80u);
    EXPECT_EQ(geometry->attributeBuffers[0], before);

    // Growth leaves spare room. Both results fit the larger of n + 64 and 1.5 n: 100 gives 164
    // rather than 150, and 1024 below gives 1536 rather than 1088.
    EXPECT_EQ(geometryReserveVertices(geometry, 100), 164u);
    EXPECT_EQ(geometry->attributeBuffers[0]->size, 164u * 12);
    EXPECT_EQ(geometry->attributeBuffers[1]->size, 164u * 8);
    EXPECT_EQ(element(geometry, 0, 79)[2], 3.0f);
    EXPECT_TRUE(geometry->attributeBuffers[0]->dirty);
    EXPECT_EQ(geometryReserveVertices(geometry, 1024), 1536u);
    EXPECT_EQ(element(geometry, 0, 79)[1], 2.0f);
    EXPECT_EQ(geometryReserveVertices(nullptr, 10), 0u);

    Surface* surface = geometry->surfaces[0];
    surfaceReserveTriangles(surface, 1);
    EXPECT_EQ(surface->triangleCapacity, 65u);
    // 65 triangles of three 4-byte indices take 780 bytes.
    EXPECT_EQ(surface->indexBuffer->size, 780u);
    // Reserving also sets the triangle count, as the record test shows by getting 7 from a reserve
    // alone. Going back to 0 makes the adds below number from 0, while the capacity stays at 65.
    surfaceReserveTriangles(surface, 0);
    // The 66th triangle is the first that does not fit in 65, so the loop crosses one growth, to
    // 66 + 64 = 130.
    for (uint32_t t = 0; t < 66; ++t)
        EXPECT_EQ(surfaceAddTriangle(surface, t, t + 1, t + 2), t);
    EXPECT_EQ(surface->triangleCount, 66u);
    EXPECT_EQ(surface->triangleCapacity, 130u);
    // Triangle 3 was added as (3, 4, 5) before the growth, so its last index shows that old
    // triangles were carried over.
    EXPECT_EQ(surfaceTrianglePtr(surface, 3)[2], 5u);
    EXPECT_EQ(surfaceTrianglePtr(surface, 65)[0], 65u);
    EXPECT_EQ(geometryTriangleCount(geometry), 66);
}

TEST_F(GeometryTest, AppendOffsetsIndicesAndSkipsAttributesTheDestinationLacks)
{
    // The destination has normals and no UV0, the source UV0 and no normals, so each side lacks
    // something the other has.
    GeometryInformation* destination = keep(geometryCreate(10, 1, 1024, 1, {vtxCoordsDesc, vtxNormalsDesc}));
    surfaceAddTriangle(destination->surfaces[0], 0, 1, 2);
    GeometryInformation* source = keep(geometryCreate(4, 1, 1024, 1, {vtxUV0Desc, vtxCoordsDesc}));
    for (uint32_t v = 0; v < 4; ++v)
    {
        setPosition(source, v, {float(v), 10.0f + v, 20.0f + v});
        element(source, GeometrySlotUV0, v)[0] = 7;
    }
    surfaceAddTriangle(source->surfaces[0], 0, 1, 2);
    surfaceAddTriangle(source->surfaces[0], 0, 2, 3);
    // Marks left from creation are cleared first; otherwise the dirty checks at the end would pass
    // even if the append marked nothing.
    for (GpuBufferHandle* buffer : destination->attributeBuffers)
        buffer->dirty = 0;

    geometryAppend(destination, source);
    EXPECT_EQ(destination->vertexCount, 14u);
    EXPECT_EQ(geometryFindAttribute(destination, "VTXUV0"), -1);
    ASSERT_EQ(destination->surfaces[0]->triangleCount, 3u);
    // The destination's 10 old vertices shift each source index: (0, 2, 3) becomes (10, 12, 13).
    const uint32_t expected[2][3] = {{10, 11, 12}, {10, 12, 13}};
    for (int t = 0; t < 2; ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(surfaceTrianglePtr(destination->surfaces[0], t + 1)[k], expected[t][k]);
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(element(destination, 0, 10 + v)[0], float(v));
        EXPECT_EQ(element(destination, 0, 10 + v)[2], 20.0f + v);
        // The source has no normals to give, so the appended vertices have zero ones.
        EXPECT_EQ(length(element(destination, 1, 10 + v)), 0.0f);
    }
    EXPECT_TRUE(destination->attributeBuffers[0]->dirty);
    EXPECT_TRUE(geometryHasDirtyBuffers(destination));
}

TEST_F(GeometryTest, NormalsAreTheMeanOfUnitFaceNormals)
{
    // 0-1-2 faces +z, 0-3-1 faces +y (perpendicular, sharing edge 0-1); 4 and 7 unused; 5-6-2 has no area
    // and shares vertex 2 with the first triangle.
    GeometryInformation* geometry = keep(geometryCreate(8, 1, 1024, 1, {vtxCoordsDesc, vtxNormalsDesc}));
    const vec3 points[8] = {{0, 0, 0}, {2, 0, 0}, {0, 3, 0}, {0, 0, 5}, {9, 9, 9}, {1, 1, 1}, {1, 1, 1}, {0, 3, 0}};
    for (uint32_t v = 0; v < 8; ++v)
        setPosition(geometry, v, points[v]);
    surfaceAddTriangle(geometry->surfaces[0], 0, 1, 2);
    // The cross product here has length 10 and that of the first triangle length 6. Equal shares
    // at the shared vertices therefore show that the face normals are made unit length before they
    // are averaged.
    surfaceAddTriangle(geometry->surfaces[0], 0, 3, 1);
    surfaceAddTriangle(geometry->surfaces[0], 5, 6, 2);
    geometryComputeNormals(geometry);

    // Vertex 2 also belongs to the triangle without area. A length of 1 shows that this triangle
    // is left out of the mean and does not just add a zero to it.
    const float* onlyFirst = element(geometry, 1, 2);
    EXPECT_FLOAT_EQ(onlyFirst[2], 1.0f);
    EXPECT_FLOAT_EQ(length(onlyFirst), 1.0f);
    const float* onlySecond = element(geometry, 1, 3);
    EXPECT_FLOAT_EQ(onlySecond[1], 1.0f);
    // The mean of (0, 0, 1) and (0, 1, 0) is (0, 0.5, 0.5), of length sqrt(0.5). The result is not
    // made unit length again, so a shader has to normalize it.
    for (uint32_t shared : {0u, 1u})
    {
        const float* n = element(geometry, 1, shared);
        EXPECT_NEAR(length(n), sqrtf(0.5f), 1e-6f);
        EXPECT_FLOAT_EQ(n[1], 0.5f);
        EXPECT_FLOAT_EQ(n[2], 0.5f);
    }
    // Vertices without a usable face get a zero normal, not the NaN that a division by a count or
    // length of zero would give.
    for (uint32_t untouched : {4u, 5u, 6u, 7u})
        EXPECT_EQ(length(element(geometry, 1, untouched)), 0.0f) << untouched;
    EXPECT_TRUE(geometry->attributeBuffers[1]->dirty);

    GeometryInformation* noCoords = keep(geometryCreate(3, 1, 1024, 1, {vtxNormalsDesc}));
    surfaceAddTriangle(noCoords->surfaces[0], 0, 1, 2);
    geometryComputeNormals(noCoords);
    EXPECT_EQ(length(element(noCoords, 1, 0)), 0.0f);
}

TEST_F(GeometryTest, BoundsAndLookups)
{
    GeometryInformation* geometry = keep(geometryCreate(1, 1, 1024, 1, {vtxCoordsDesc, vtxCustom0Desc}));
    setPosition(geometry, 0, {1, -2, 3});
    // The order is minimum x, y, z, then maximum x, y, z. The filler of 9 lies outside the
    // expected box, so a value left unwritten is noticed.
    float bounds[6] = {9, 9, 9, 9, 9, 9};
    geometryComputeBounds(geometry, bounds);
    const float single[6] = {1, -2, 3, 1, -2, 3};
    EXPECT_EQ(memcmp(bounds, single, sizeof(bounds)), 0);

    geometryReserveVertices(geometry, 3);
    // Reserving changes the capacity only; the vertex count is set separately, and the bounds
    // cover that many vertices.
    geometry->vertexCount = 3;
    setPosition(geometry, 1, {0, 0, 0});
    setPosition(geometry, 2, {-4, 5, 6}); // the extreme vertex is the last one
    geometryComputeBounds(geometry, bounds);
    const float three[6] = {-4, -2, 0, 1, 5, 6};
    EXPECT_EQ(memcmp(bounds, three, sizeof(bounds)), 0);
    Object* object = objectCreateFromGeometry(geometry);
    EXPECT_EQ(object->boundsMin.x, -4.0f);
    EXPECT_EQ(object->boundsMax.z, 6.0f);
    delete object; // the geometry stays with its owner

    Object* made = objectCreateWithGeometry(3, 2, {vtxCoordsDesc, vtxNormalsDesc});
    ASSERT_NE(made, nullptr);
    // Deleting an object leaves its geometry alive, so the geometry goes to the fixture's list
    // before the object is deleted. The local variable hides that list's name here, but keep still
    // adds to the list.
    keep(made->geometry);
    EXPECT_EQ(made->geometry->vertexCount, 3u);
    EXPECT_EQ(made->geometry->surfaces.size(), 2u);
    EXPECT_EQ(made->geometry->attributes[1].name, "VTXNormals");
    EXPECT_EQ(made->boundsMax.x, 0.0f);
    delete made;

    EXPECT_EQ(geometryFindAttribute(geometry, "VTXCustom0"), 1);
    // Names have to match as a whole; a prefix finds nothing.
    EXPECT_EQ(geometryFindAttribute(geometry, "VTXCustom"), -1);
    EXPECT_EQ(geometryFindAttributeBuffer(geometry, "VTXNormals"), nullptr);
    EXPECT_EQ(geometryFindAttributeData(geometry, "VTXCoords"), geometry->attributeBuffers[0]->shadow.get());
    EXPECT_TRUE(geometryHasSemantic(geometry, 6));
    EXPECT_FALSE(geometryHasSemantic(geometry, 1));
    EXPECT_TRUE(geometryHasSemanticBuffer(geometry, GeometrySlotCoords));
    EXPECT_FALSE(geometryHasSemanticBuffer(geometry, GeometrySlotNormals));
    // Slots that name no attribute give no element instead of an address computed from nothing.
    EXPECT_EQ(geometryAttributeElement(geometry, GeometrySlotNormals, 0), nullptr);
    EXPECT_EQ(geometryUV0Element(geometry, 2), nullptr);
    // The geometry does have semantic 6, yet the element accessor still gives null for that slot.
    EXPECT_EQ(geometryAttributeElement(geometry, 6, 0), nullptr);
    EXPECT_EQ(geometryAttributeElement(geometry, -1, 0), nullptr);
    EXPECT_EQ(geometryAttributeElement(geometry, 99, 0), nullptr);
    EXPECT_NE(geometryDummyAttribute(), nullptr);
    EXPECT_EQ(geometryDummyAttribute()->size, 32u);

    float untouched[6] = {7, 7, 7, 7, 7, 7};
    // With no vertices the output is left as it was, so the caller has to start it with something
    // meaningful.
    geometryComputeBounds(keep(geometryCreate(0, 1, 1024, 1, {vtxCoordsDesc})), untouched);
    EXPECT_EQ(untouched[3], 7.0f);
}

TEST_F(GeometryTest, RecordBytesAndUpload)
{
    GeometryInformation* geometry =
        keep(geometryCreate(5, 2, 1024, 3, {vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc, vtxCustom1Desc}));
    surfaceAddTriangle(geometry->surfaces[0], 0, 1, 2);
    surfaceReserveTriangles(geometry->surfaces[2], 7);
    const GeometryRecord record = geometryBuildRecord(geometry);

    EXPECT_EQ(record.vertexCount, 5u);
    EXPECT_EQ(record.surfaceCount, 3u);
    // Bits 0, 1, 3 and 7 stand for coordinates, normals, UV0 and custom 1.
    EXPECT_EQ(record.attributeMask, 0b10001011u);
    EXPECT_EQ(record.cardCount, 2u);
    // Strides count floats, not bytes. Slot 7 stays 0 although its attribute is present in the
    // mask.
    const uint32_t strides[8] = {3, 3, 0, 2, 0, 0, 0, 0};
    for (uint32_t slot = 0; slot < 8; ++slot)
        for (uint32_t k = 0; k < 4; ++k)
            EXPECT_EQ(record.slots[slot][k], k == 1 ? strides[slot] : 0u) << slot << "/" << k;
    EXPECT_EQ(record.triangleCounts[0], 1u);
    EXPECT_EQ(record.triangleCounts[1], 0u);
    EXPECT_EQ(record.triangleCounts[2], 7u);
    for (uint32_t word : {record.indexBase, record.indexInPool, record.meshPoolBytes, record.totalPoolBytes})
        EXPECT_EQ(word, 0u);
    for (uint32_t s = 3; s < kGeometryMaxSurfaces; ++s)
        ASSERT_EQ(record.triangleCounts[s], 0u) << s;

    // The second argument, 2, multiplies the buffer: 5 vertices of 12 bytes, twice, make 120
    // bytes. The 60 bytes read back below are the first half.
    EXPECT_EQ(geometry->attributeBuffers[0]->size, 5u * 12 * 2);
    setPosition(geometry, 4, {4, 5, 6});
    ASSERT_TRUE(geometryHasDirtyBuffers(geometry));
    geometryUpload(geometry);
    EXPECT_FALSE(geometryHasDirtyBuffers(geometry));
    const std::vector<uint8_t> onGpu = readBack(geometry->gpuRecord, kGeometryRecordBytes);
    EXPECT_EQ(memcmp(onGpu.data(), &record, kGeometryRecordBytes), 0);
    const std::vector<uint8_t> coords = readBack(geometry->attributeBuffers[0], 60);
    EXPECT_EQ(memcmp(coords.data(), geometry->attributeBuffers[0]->shadow.get(), 60), 0);
    EXPECT_FALSE(geometry->surfaces[0]->indexBuffer->dirty);

    // A record that a GPU program owns is left alone; dirty buffers are still written.
    geometry->recordOnGpu = true;
    // A rebuilt record would now count 2 triangles in surface 0 instead of 1, so the unchanged
    // bytes below show that the record was not written.
    surfaceAddTriangle(geometry->surfaces[0], 1, 2, 3);
    setPosition(geometry, 0, {-1, -1, -1});
    geometry->attributeBuffers[0]->dirty = 1; // the accessors leave marking to the writer
    geometryUpload(geometry);
    EXPECT_FALSE(geometryHasDirtyBuffers(geometry));
    EXPECT_EQ(readBack(geometry->gpuRecord, kGeometryRecordBytes), onGpu);
    const std::vector<uint8_t> moved = readBack(geometry->attributeBuffers[0], 12);
    EXPECT_EQ(memcmp(moved.data(), geometry->attributeBuffers[0]->shadow.get(), 12), 0);
    geometryUpload(nullptr);
}

TEST_F(GeometryTest, CloneCopiesVerticesAndTrianglesOfEverySurface)
{
    GeometryInformation* source = keep(geometryCreate(3, 1, 1024, 3, {vtxCoordsDesc, vtxNormalsDesc}));
    for (uint32_t v = 0; v < 3; ++v)
        setPosition(source, v, {float(v), 1, 2});
    surfaceAddTriangle(source->surfaces[0], 0, 1, 2);
    // The reversed order tells this triangle from that of surface 0, so a clone that mixed up its
    // surfaces would fail.
    surfaceAddTriangle(source->surfaces[2], 2, 1, 0);
    source->surfaces[0]->name = "Body";
    source->surfaces[0]->metalness = 1;
    // An empty surface between two filled ones makes the clone handle a null index buffer without
    // shifting the surfaces after it.
    ASSERT_EQ(source->surfaces[1]->indexBuffer, nullptr);

    GeometryInformation* clone = keep(geometryClone(source));
    ASSERT_EQ(clone->surfaces.size(), 3u);
    EXPECT_EQ(clone->vertexCount, 3u);
    EXPECT_EQ(clone->vertexCapacity, 3u);
    EXPECT_NE(clone->attributeBuffers[0], source->attributeBuffers[0]);
    EXPECT_EQ(memcmp(clone->attributeBuffers[0]->shadow.get(), source->attributeBuffers[0]->shadow.get(), 36), 0);
    // Names and material values are not cloned: the surfaces come out with the defaults of a new
    // geometry, and a caller who needs them has to copy them.
    EXPECT_EQ(clone->surfaces[0]->name, "Unnamed");
    EXPECT_EQ(clone->surfaces[0]->metalness, 0.0f);
    EXPECT_EQ(clone->surfaces[1]->triangleCount, 0u);
    EXPECT_EQ(clone->surfaces[2]->triangleCount, 1u);
    EXPECT_EQ(surfaceTrianglePtr(clone->surfaces[0], 0)[2], 2u);
    EXPECT_EQ(surfaceTrianglePtr(clone->surfaces[2], 0)[0], 2u);
    EXPECT_TRUE(geometryHasDirtyBuffers(clone));
}

TEST_F(GeometryTest, QuadIsUploadedWithItsExpectedCorners)
{
    GeometryInformation* quad = keep(geometryCreateQuad(4, 2));
    ASSERT_EQ(quad->vertexCount, 4u);
    ASSERT_EQ(quad->attributes.size(), 2u);
    EXPECT_EQ(quad->attributes[1].name, "VTXUV0");
    // Each row holds a position and then a UV. A quad of 4 by 2 is centred, so x is 2 either way
    // and y is 1; v runs downwards, being 0 at the top edge.
    const float expected[4][5] = {{-2, 1, 0, 0, 0}, {2, 1, 0, 1, 0}, {2, -1, 0, 1, 1}, {-2, -1, 0, 0, 1}};
    for (uint32_t v = 0; v < 4; ++v)
    {
        EXPECT_EQ(memcmp(element(quad, 0, v), expected[v], 12), 0) << v;
        EXPECT_EQ(memcmp(geometryUV0Element(quad, v), expected[v] + 3, 8), 0) << v;
    }
    ASSERT_EQ(quad->surfaces[0]->triangleCount, 2u);
    const uint32_t triangles[6] = {0, 1, 2, 0, 2, 3};
    EXPECT_EQ(memcmp(surfaceTrianglePtr(quad->surfaces[0], 0), triangles, sizeof(triangles)), 0);
    // The quad is uploaded as part of its creation, unlike the clone above, which is still dirty
    // when returned.
    EXPECT_FALSE(geometryHasDirtyBuffers(quad));
    const std::vector<uint8_t> record = readBack(quad->gpuRecord, 8);
    EXPECT_EQ(word(record.data(), 0), 4u);
    EXPECT_EQ(word(record.data(), 4), 1u);
}
