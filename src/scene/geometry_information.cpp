/*
 * Keeps vertex attributes and per-surface triangle indices in buffers that have a CPU shadow and a
 * GPU side, and describes them to shaders in one record. Edits go into the shadows and set a dirty
 * flag; geometryUpload later sends the flagged buffers and clears the flags. Attributes are found
 * by name, and a slot table caches the indices of the common ones, so it is resolved again
 * whenever the layout changes. Geometries made by geometryCreateGPUAllocated instead point at one
 * shared pool, which they neither own nor release.
 */
#include "scene/geometry_information.h"

#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/gpu_only_allocator.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fmt/format.h>

// The numbers are semantic, format and component count. Through vertexAttributeElementSize,
// coordinates take 3 x 4 = 12 bytes, a UV pair 8 and the bone weights 8 x 2 = 16. The names matter
// as much as the numbers, because slots and attribute maps are matched by name.
const VertexAttributeDesc vtxCoordsDesc = {0, 0, 3, "VTXCoords"};
const VertexAttributeDesc vtxNormalsDesc = {1, 0, 3, "VTXNormals"};
const VertexAttributeDesc vtxAlbedoDesc = {2, 0, 3, "VTXAlbedo"};
const VertexAttributeDesc vtxUV0Desc = {3, 0, 2, "VTXUV0"};
const VertexAttributeDesc vtxUV1Desc = {4, 0, 2, "VTXUV1"};
const VertexAttributeDesc vtxBonesWeightsDesc = {5, 2, 8, "VTXBonesWeights"};
const VertexAttributeDesc vtxCustom0Desc = {6, 1, 1, "VTXCustom0"};
const VertexAttributeDesc vtxCustom1Desc = {7, 1, 1, "VTXCustom1"};

namespace
{
// One small buffer shared by all geometries, created by the first geometryAddAttribute call; until
// then geometryDummyAttribute returns null.
GpuBufferHandle* dummyAttribute = nullptr;
// Per-vertex face counters of geometryComputeNormals; grows, never shrinks.
std::vector<int32_t> normalCounters;

// Names that resolve the semantic table slots 0-5.
const char* const slotNames[6] = {"VTXCoords", "VTXNormals", "VTXAlbedo", "VTXUV0", "VTXUV1", "VTXBonesWeights"};

// The record has room for 64 triangle counts; more surfaces could not be described to the shaders.
uint32_t cappedSurfaceCount(uint32_t surfaceCount)
{
    // Zero is raised to one, so a new geometry has surfaces[0], which geometryCreateQuad and
    // geometryAppend use without checking.
    if (surfaceCount <= kGeometryMaxSurfaces)
        return std::max(surfaceCount, 1u);
    LOG_WARN("geometryCreate", __LINE__, "%u surfaces requested, a geometry holds at most %u", surfaceCount,
             kGeometryMaxSurfaces);
    return kGeometryMaxSurfaces;
}

// The table stores positions in the attribute list, with -1 for a name that is absent. It must be
// rebuilt after each attribute is added, or lookups by slot would miss it.
void resolveSemanticSlots(GeometryInformation* geometry)
{
    for (int slot = 0; slot < 6; ++slot)
        geometry->semanticAttribute[slot] = geometryFindAttribute(geometry, slotNames[slot]);
}

void addSurfaces(GeometryInformation* geometry, uint32_t count, GpuBufferHandle* indexBuffer)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        // Each surface is pushed before the next one is named, so the names come out as "Unnamed",
        // "Unnamed (2)", "Unnamed (3)". A null index buffer is left for surfaceReserveTriangles to
        // create.
        Surface* surface = new Surface();
        surfaceInit(surface);
        surface->name = geometryUniqueSurfaceName(geometry, "Unnamed");
        surface->indexBuffer = indexBuffer;
        geometry->surfaces.push_back(surface);
    }
}

// Spare room keeps one-by-one appends from reallocating each time: 5 becomes 69, 1000 becomes 1064
// and 2000 becomes 3000. Growing by half above 1024 keeps the number of copies low for large
// meshes.
uint32_t grownCapacity(uint32_t n) { return n < 1024 ? n + 64 : n + n / 2; }

// Null when the geometry has no coordinate buffer, so callers check for the slot first or create
// the layout themselves.
float* positionOf(const GeometryInformation* geometry, uint32_t vertex)
{
    return reinterpret_cast<float*>(geometryAttributeElement(geometry, GeometrySlotCoords, vertex));
}
} // namespace

// Bytes one vertex takes in this attribute: 4 per component for formats 0 and 1, 2 for format 2
// and 1 for format 3. An unknown format gives 0, which also makes its buffer size 0.
uint32_t vertexAttributeElementSize(const VertexAttributeDesc& desc)
{
    switch (desc.format)
    {
    case 0:
    case 1:
        return uint32_t(desc.components) * 4;
    case 2:
        return uint32_t(desc.components) * 2;
    case 3:
        return uint32_t(desc.components);
    default:
        return 0;
    }
}

GpuBufferHandle* geometryDummyAttribute() { return dummyAttribute; }

GeometryInformation* geometryCreate(uint32_t vertexCount, int32_t cardCount, uint32_t blockSize, uint32_t surfaceCount,
                                    const std::vector<VertexAttributeDesc>& layout)
{
    surfaceCount = cappedSurfaceCount(surfaceCount);
    GeometryInformation* geometry = new GeometryInformation();
    // The counts must be set before the attributes are added, because geometryAddAttribute sizes
    // each buffer as element size x vertexCount x cardCount. Four vertices of 12 bytes with one
    // card need 48 bytes.
    geometry->vertexCount = vertexCount;
    geometry->vertexCapacity = vertexCount;
    geometry->cardCount = std::max(cardCount, 1);
    geometry->blockSize = blockSize;
    for (const VertexAttributeDesc& desc : layout)
        geometryAddAttribute(geometry, desc);
    geometryReserveVertices(geometry, vertexCount);
    addSurfaces(geometry, surfaceCount, nullptr);
    geometry->gpuRecord = gpubufferCreateGPUOnly("GeometryInformation", kGeometryRecordBytes);
    return geometry;
}

GeometryInformation* geometryCreateGPUAllocated(uint32_t surfaceCount, const std::vector<VertexAttributeDesc>& layout)
{
    // The pool must exist before its handle is read below.
    GPUOnlyMemoryAllocator::Init();
    GeometryInformation* geometry = new GeometryInformation();
    geometry->blockSize = 1024;
    // These two flags steer the rest of the code: the first keeps geometryUpload from overwriting
    // the record, the second keeps geometryDestroy from releasing the shared pool and
    // geometryHasDirtyBuffers from looking at it.
    geometry->recordOnGpu = true;
    geometry->storageOnGpu = true;
    for (const VertexAttributeDesc& desc : layout)
    {
        // Pushed directly instead of through geometryAddAttribute, which would allocate a buffer
        // of its own per attribute. Every entry aliases the same pool handle.
        geometry->attributes.push_back(desc);
        geometry->attributeBuffers.push_back(GPUOnlyMemoryAllocator::data);
    }
    resolveSemanticSlots(geometry);
    addSurfaces(geometry, cappedSurfaceCount(surfaceCount), GPUOnlyMemoryAllocator::data);
    geometry->gpuRecord = gpubufferCreateGPUOnly("GeometryInformation (GPUAllocated)", kGeometryRecordBytes);
    return geometry;
}

GeometryInformation* geometryCreateQuad(float width, float height)
{
    GeometryInformation* geometry = geometryCreate(4, 1, 1024, 1, {vtxCoordsDesc, vtxUV0Desc});
    const float x = width / 2, y = height / 2;
    // Each row is x, y, z, u, v, going round from the corner at -x, +y, where UV is (0, 0); v
    // grows as y falls. The two triangles share the diagonal from corner 0 to corner 2, and with
    // this winding geometryComputeNormals would give (0, 0, -1).
    const float corners[4][5] = {{-x, y, 0, 0, 0}, {x, y, 0, 1, 0}, {x, -y, 0, 1, 1}, {-x, -y, 0, 0, 1}};
    for (uint32_t v = 0; v < 4; ++v)
    {
        memcpy(positionOf(geometry, v), corners[v], 12);
        memcpy(geometryUV0Element(geometry, v), corners[v] + 3, 8);
    }
    surfaceAddTriangle(geometry->surfaces[0], 0, 1, 2);
    surfaceAddTriangle(geometry->surfaces[0], 0, 2, 3);
    geometryUpload(geometry);
    return geometry;
}

GeometryInformation* geometryClone(const GeometryInformation* source)
{
    return geometryCloneWithCards(source, source->cardCount);
}

// Makes a geometry with buffers of its own and the same layout, then fills attributes and indices
// from the source. A card count below 1 becomes 1 in geometryCreate, which is why the code below
// compares clone->cardCount and not the argument.
GeometryInformation* geometryCloneWithCards(const GeometryInformation* source, int32_t cardCount)
{
    GeometryInformation* clone = geometryCreate(source->vertexCount, cardCount, source->blockSize,
                                                uint32_t(source->surfaces.size()), source->attributes);
    for (size_t i = 0; i < source->attributeBuffers.size(); ++i)
    {
        GpuBufferHandle* from = source->attributeBuffers[i];
        GpuBufferHandle* to = clone->attributeBuffers[i];
        if (!from || !to)
            continue;
        // With equal card counts the buffers correspond one to one and are copied whole. A source
        // without a CPU shadow has nothing to read card by card, so it takes this path too.
        if (clone->cardCount == source->cardCount || !from->shadow)
        {
            gpubufferCopy(from, to);
            continue;
        }
        // Every card starts as the source's first: until something rewrites a card it shows the source.
        const uint64_t card = uint64_t(vertexAttributeElementSize(source->attributes[i])) * source->vertexCount;
        const uint64_t bytes = std::min(card, from->size);
        // The cards lie one after another. For 4 vertices of 12 bytes a card is 48 bytes, so three
        // cards go to offsets 0, 48 and 96 of a 144-byte buffer; the size test ends the loop
        // before a card would run past the end.
        for (int32_t c = 0; c < clone->cardCount && uint64_t(c + 1) * card <= to->size; ++c)
            memcpy(to->shadow.get() + uint64_t(c) * card, from->shadow.get(), bytes);
        // Only the shadow was written here, so the flag is needed for geometryUpload to send it.
        to->dirty = 1;
    }
    for (size_t s = 0; s < source->surfaces.size(); ++s)
    {
        const Surface* from = source->surfaces[s];
        Surface* to = clone->surfaces[s];
        // Has to come before the copy: it sets the clone's triangle count and creates the index
        // buffer that is copied into, even for zero triangles.
        surfaceReserveTriangles(to, from->triangleCount);
        // A surface that never reserved a triangle has no index buffer to copy.
        if (from->indexBuffer)
            gpubufferCopy(from->indexBuffer, to->indexBuffer);
    }
    return clone;
}

// Accepts null. Buffers are released only when the geometry owns them; pool handles are merely
// dropped, since other geometries may still use them. The GPU record is owned in both cases.
void geometryDestroy(GeometryInformation* geometry)
{
    if (!geometry)
        return;
    if (!geometry->storageOnGpu)
        for (GpuBufferHandle* buffer : geometry->attributeBuffers)
            gpubufferRelease(buffer);
    for (Surface* surface : geometry->surfaces)
    {
        if (!geometry->storageOnGpu)
            gpubufferRelease(surface->indexBuffer);
        surface->indexBuffer = nullptr;
        delete surface;
    }
    gpubufferRelease(geometry->gpuRecord);
    geometry->gpuRecord = nullptr;
    geometryReleaseStorage(geometry);
    delete geometry;
}

// Swapping with empty vectors frees their memory, which clear() need not do. It drops pointers
// without releasing what they point at, so geometryDestroy releases buffers and surfaces first.
void geometryReleaseStorage(GeometryInformation* geometry)
{
    std::vector<GpuBufferHandle*>().swap(geometry->attributeBuffers);
    std::vector<VertexAttributeDesc>().swap(geometry->attributes);
    std::vector<Surface*>().swap(geometry->surfaces);
}

void geometryAddAttribute(GeometryInformation* geometry, const VertexAttributeDesc& desc)
{
    if (!dummyAttribute)
        dummyAttribute = gpubufferCreate("Dummy Attribute", 32);
    const uint64_t bytes = uint64_t(vertexAttributeElementSize(desc)) * geometry->vertexCount * geometry->cardCount;
    GpuBufferHandle* buffer = gpubufferCreate(fmt::format("{0} {1} Cards", desc.name, geometry->cardCount), bytes);
    geometry->attributes.push_back(desc);
    geometry->attributeBuffers.push_back(buffer);
    resolveSemanticSlots(geometry);
}

// Raises capacity only; vertexCount stays with the caller. Going from 4 to 5 vertices allocates
// room for 69. Growth replaces each buffer handle, so element pointers fetched earlier no longer
// point into the geometry and must be fetched again. A null geometry returns 0.
uint32_t geometryReserveVertices(GeometryInformation* geometry, uint32_t n)
{
    if (!geometry)
        return 0;
    if (geometry->vertexCapacity >= n)
        return geometry->vertexCapacity;
    const uint32_t capacity = grownCapacity(n);
    for (size_t i = 0; i < geometry->attributes.size(); ++i)
    {
        const VertexAttributeDesc& desc = geometry->attributes[i];
        GpuBufferHandle* grown = gpubufferCreate(fmt::format("Attribute:{0}", desc.name),
                                                 uint64_t(vertexAttributeElementSize(desc)) * capacity);
        // A reference into the list, so that assigning the grown buffer below replaces the
        // attribute's entry.
        GpuBufferHandle*& old = geometry->attributeBuffers[i];
        if (old)
        {
            gpubufferCopy(old, grown);
            gpubufferRelease(old);
        }
        old = grown;
    }
    geometry->vertexCapacity = capacity;
    return capacity;
}

void surfaceInit(Surface* surface) { *surface = Surface(); }

// Besides making room, this sets triangleCount to exactly n. A smaller n therefore shortens the
// surface while its capacity stays. A triangle takes 12 bytes, three 32-bit indices, and even n =
// 0 creates a buffer when there is none.
void surfaceReserveTriangles(Surface* surface, uint32_t n)
{
    if (!surface->indexBuffer || n > surface->triangleCapacity)
    {
        const uint32_t capacity = grownCapacity(n);
        GpuBufferHandle* grown = gpubufferCreateIndex("Surface", uint64_t(capacity) * 12);
        if (surface->indexBuffer)
        {
            gpubufferCopy(surface->indexBuffer, grown);
            gpubufferRelease(surface->indexBuffer);
        }
        surface->indexBuffer = grown;
        surface->triangleCapacity = capacity;
    }
    surface->triangleCount = n;
}

uint32_t surfaceAddTriangle(Surface* surface, uint32_t a, uint32_t b, uint32_t c)
{
    surfaceReserveTriangles(surface, surface->triangleCount + 1);
    // Fetched after the reserve, which may have replaced the index buffer. The reserve also raised
    // the count, so the new triangle is the last one.
    uint32_t* triangle = surfaceTrianglePtr(surface, surface->triangleCount - 1);
    triangle[0] = a;
    triangle[1] = b;
    triangle[2] = c;
    surface->indexBuffer->dirty = 1;
    return surface->triangleCount - 1;
}

// Fills map[i] with the destination index of the attribute named like source attribute i, or -1 if
// either side lacks it or its buffer. Coordinates and UV0 mapped onto coordinates, normals and UV0
// give 0, 2, then -1 for the rest.
void geometryMapAttributes(const GeometryInformation* source, const GeometryInformation* destination,
                           int32_t map[kGeometryAttributeMapSize])
{
    std::fill(map, map + kGeometryAttributeMapSize, -1);
    const size_t count = std::min<size_t>(source->attributes.size(), kGeometryAttributeMapSize);
    if (source->attributes.size() > kGeometryAttributeMapSize)
        LOG_WARN("geometryMapAttributes", __LINE__, "only the first %u of %zu attributes are mapped",
                 kGeometryAttributeMapSize, source->attributes.size());
    for (size_t i = 0; i < count; ++i)
    {
        if (!source->attributeBuffers[i])
            continue;
        const int32_t j = geometryFindAttribute(destination, source->attributes[i].name);
        if (j >= 0 && destination->attributeBuffers[j])
            map[i] = j;
    }
}

// The map must come from geometryMapAttributes for this same pair, since buffers are used here
// without null checks. Both vertices must lie within their buffers. Dirty flags are left to the
// caller, which can set them once after a whole batch.
void geometryCopyVertex(const GeometryInformation* source, uint32_t sourceVertex, GeometryInformation* destination,
                        uint32_t destinationVertex, const int32_t map[kGeometryAttributeMapSize])
{
    const size_t count = std::min<size_t>(source->attributes.size(), kGeometryAttributeMapSize);
    for (size_t i = 0; i < count; ++i)
    {
        if (map[i] == -1)
            continue;
        const uint32_t sourceSize = vertexAttributeElementSize(source->attributes[i]);
        const uint32_t destinationSize = vertexAttributeElementSize(destination->attributes[map[i]]);
        // Same-named attributes of different formats must not write past the destination element.
        memcpy(destination->attributeBuffers[map[i]]->shadow.get() + uint64_t(destinationVertex) * destinationSize,
               source->attributeBuffers[i]->shadow.get() + uint64_t(sourceVertex) * sourceSize,
               std::min(sourceSize, destinationSize));
    }
}

// Adds the source's vertices and the triangles of its first surface to the destination's first
// surface. The two must be different geometries, because the loops read the source's counts while
// the destination's grow. The map holds indices and not pointers, so it stays valid when buffers
// are replaced.
void geometryAppend(GeometryInformation* destination, const GeometryInformation* source)
{
    const uint32_t base = destination->vertexCount;
    int32_t map[kGeometryAttributeMapSize];
    geometryMapAttributes(source, destination, map);
    for (uint32_t i = 0; i < source->vertexCount; ++i)
    {
        geometryReserveVertices(destination, destination->vertexCount + 1);
        const uint32_t v = destination->vertexCount++;
        geometryCopyVertex(source, i, destination, v, map);
    }
    // Source indices count from the source's first vertex, so each is shifted by the old vertex
    // count: after 4 existing vertices, triangle 0, 1, 2 becomes 4, 5, 6.
    const Surface* from = source->surfaces[0];
    for (uint32_t t = 0; t < from->triangleCount; ++t)
    {
        const uint32_t* triangle = surfaceTrianglePtr(from, t);
        surfaceAddTriangle(destination->surfaces[0], base + triangle[0], base + triangle[1], base + triangle[2]);
    }
    for (int32_t j : map)
        if (j != -1)
            destination->attributeBuffers[j]->dirty = 1;
}

std::string geometryUniqueSurfaceName(const GeometryInformation* geometry, const std::string& name)
{
    auto taken = [geometry](const std::string& candidate)
    {
        return std::any_of(geometry->surfaces.begin(), geometry->surfaces.end(),
                           [&candidate](const Surface* s) { return s->name == candidate; });
    };
    if (!taken(name))
        return name;
    // Counting names that already start with "name (" gives a good first guess at the next number.
    // The cut at 1024 characters affects only this count; the loop below still checks the full
    // candidate.
    const std::string prefix = fmt::format("{0} (", name.substr(0, 1024));
    uint32_t n = 1;
    for (const Surface* surface : geometry->surfaces)
        if (surface->name.compare(0, prefix.size(), prefix) == 0)
            n++;
    // Counting prefixes alone can land on a name in use (after a rename); keep counting until one is free.
    std::string candidate = fmt::format("{0} ({1})", name, n + 1);
    // With "Unnamed" and "Unnamed (3)" in use the count gives n = 2, so "Unnamed (3)" is tried
    // first, found taken, and "Unnamed (4)" is returned.
    while (taken(candidate))
        candidate = fmt::format("{0} ({1})", name, ++n + 1);
    return candidate;
}

GeometryRecord geometryBuildRecord(const GeometryInformation* geometry)
{
    GeometryRecord record;
    record.vertexCount = geometry->vertexCount;
    // Capped again because the surface list can change after creation, and the triangle counts
    // below are written into a fixed array of that size.
    record.surfaceCount = std::min<uint32_t>(uint32_t(geometry->surfaces.size()), kGeometryMaxSurfaces);
    // One bit per semantic: coordinates (0) and UV0 (3) set bits 0 and 3, which is 9. The mask
    // with 31 keeps the shift within 32 bits.
    for (const VertexAttributeDesc& desc : geometry->attributes)
        record.attributeMask |= 1u << (desc.semantic & 31);
    record.cardCount = uint32_t(geometry->cardCount);
    for (int slot = 0; slot < GeometrySlotCount; ++slot)
    {
        // Element sizes are stored in 32-bit words, so coordinates give 3 and bone weights 16 / 4
        // = 4. Slots without an attribute keep the record's defaults.
        const int32_t attribute = geometry->semanticAttribute[slot];
        if (attribute != -1)
            record.slots[slot][1] = vertexAttributeElementSize(geometry->attributes[attribute]) / 4;
    }
    for (uint32_t k = 0; k < record.surfaceCount; ++k)
        record.triangleCounts[k] = geometry->surfaces[k]->triangleCount;
    return record;
}

// Sends what changed since the last call. A dirty buffer is written whole, spare capacity
// included, and its flag is then cleared. Code that writes into a shadow must set the flag itself,
// or the change stays on the CPU.
void geometryUpload(GeometryInformation* geometry)
{
    if (!geometry)
        return;
    if (geometry->vertexCount > 0)
        for (GpuBufferHandle* buffer : geometry->attributeBuffers)
            if (buffer && buffer->dirty)
            {
                gpubufferWrite(buffer, 0, buffer->size, buffer->shadow.get());
                buffer->dirty = 0;
            }
    // The count is tested first because a surface that never reserved a triangle may have no index
    // buffer; surfaceReserveTriangles creates the buffer before it raises the count.
    for (Surface* surface : geometry->surfaces)
        if (surface->triangleCount > 0 && surface->indexBuffer->dirty)
        {
            gpubufferWrite(surface->indexBuffer, 0, surface->indexBuffer->size, surface->indexBuffer->shadow.get());
            surface->indexBuffer->dirty = 0;
        }
    if (geometry->recordOnGpu)
        return;
    // The record has no dirty flag, so it is rebuilt and written on each call, which picks up
    // changed vertex and triangle counts.
    const GeometryRecord record = geometryBuildRecord(geometry);
    gpubufferWrite(geometry->gpuRecord, 0, sizeof(record), &record);
}

bool geometryHasDirtyBuffers(const GeometryInformation* geometry)
{
    // The pool is written on the GPU only.
    if (geometry->storageOnGpu)
        return false;
    for (const GpuBufferHandle* buffer : geometry->attributeBuffers)
        if (buffer && buffer->dirty)
            return true;
    for (const Surface* surface : geometry->surfaces)
        if (surface->indexBuffer && surface->indexBuffer->dirty)
            return true;
    return false;
}

// Gives each vertex the mean of the unit normals of the faces that use it, so a small face weighs
// as much as a large one. Faces along (1, 0, 0) and (0, 1, 0) average to (0.5, 0.5, 0); the mean
// is not scaled back to length 1. Without both a coordinate and a normal buffer nothing changes.
void geometryComputeNormals(GeometryInformation* geometry)
{
    if (!geometryHasSemanticBuffer(geometry, GeometrySlotNormals) ||
        !geometryHasSemanticBuffer(geometry, GeometrySlotCoords))
        return;
    const uint32_t count = geometry->vertexCount;
    // The counters are shared by all calls, so two calls must not overlap. Only the first count
    // entries are cleared, since the vector may be longer from a larger mesh.
    if (normalCounters.size() < count)
        normalCounters.resize(count);
    std::fill(normalCounters.begin(), normalCounters.begin() + count, 0);
    auto normalOf = [geometry](uint32_t v)
    { return reinterpret_cast<float*>(geometryAttributeElement(geometry, GeometrySlotNormals, v)); };
    for (uint32_t v = 0; v < count; ++v)
        memset(normalOf(v), 0, 12);

    for (const Surface* surface : geometry->surfaces)
        for (uint32_t t = 0; t < surface->triangleCount; ++t)
        {
            const uint32_t* index = surfaceTrianglePtr(surface, t);
            // A triangle that names a vertex beyond the count is left out, as its positions and
            // counters would be read and written out of bounds.
            if (index[0] >= count || index[1] >= count || index[2] >= count)
                continue;
            const float* p0 = positionOf(geometry, index[0]);
            const float* p1 = positionOf(geometry, index[1]);
            const float* p2 = positionOf(geometry, index[2]);
            const float e1[3] = {p1[0] - p0[0], p1[1] - p0[1], p1[2] - p0[2]};
            const float e2[3] = {p2[0] - p0[0], p2[1] - p0[1], p2[2] - p0[2]};
            // Cross product of the two edges, so the winding decides the side: (0,0,0), (1,0,0),
            // (0,1,0) gives (0, 0, 1).
            float n[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2], e1[0] * e2[1] - e1[1] * e2[0]};
            const float length = sqrtf(n[0] * n[0] + n[1] * n[1] + n[2] * n[2]);
            // A zero-area face has no direction: it would turn its vertices' normals into NaN.
            if (!(length > 0.0f))
                continue;
            for (float& c : n)
                c /= length;
            for (int k = 0; k < 3; ++k)
            {
                float* normal = normalOf(index[k]);
                normal[0] += n[0];
                normal[1] += n[1];
                normal[2] += n[2];
                normalCounters[index[k]]++;
            }
        }

    // Vertices without a usable face keep the zero normal set above; dividing by their zero
    // counter would give NaN.
    for (uint32_t v = 0; v < count; ++v)
        if (normalCounters[v] > 0)
        {
            float* normal = normalOf(v);
            for (int k = 0; k < 3; ++k)
                normal[k] /= float(normalCounters[v]);
        }
    geometry->attributeBuffers[geometry->semanticAttribute[GeometrySlotNormals]]->dirty = 1;
}

// Writes the minimum to bounds[0..2] and the maximum to bounds[3..5]. With no vertices or no
// coordinate buffer the array is left as it was, so the caller has to initialise it.
void geometryComputeBounds(const GeometryInformation* geometry, float bounds[6])
{
    if (geometry->vertexCount == 0 || !geometryHasSemanticBuffer(geometry, GeometrySlotCoords))
        return;
    const float* first = positionOf(geometry, 0);
    for (int k = 0; k < 3; ++k)
        bounds[k] = bounds[k + 3] = first[k];
    for (uint32_t v = 1; v < geometry->vertexCount; ++v)
    {
        const float* p = positionOf(geometry, v);
        for (int k = 0; k < 3; ++k)
        {
            bounds[k] = std::min(bounds[k], p[k]);
            bounds[k + 3] = std::max(bounds[k + 3], p[k]);
        }
    }
}

// Takes tightly packed x, y, z triples and returns the index of the first bad one, or count when
// all pass. A coordinate exactly at the limit passes.
size_t geometryFirstOutsidePosition(const float* positions, size_t count)
{
    for (size_t v = 0; v < count; ++v)
    {
        const float* p = positions + v * 3;
        // The finite tests are needed for NaN, which fails every comparison and would slip through
        // the limit checks.
        if (!std::isfinite(p[0]) || !std::isfinite(p[1]) || !std::isfinite(p[2]) ||
            std::fabs(p[0]) > kModelCoordinateLimit || std::fabs(p[1]) > kModelCoordinateLimit ||
            std::fabs(p[2]) > kModelCoordinateLimit)
            return v;
    }
    return count;
}

// Expects a point that already failed geometryFirstOutsidePosition: any finite point is described
// as too far without being measured again.
std::string geometryPositionProblem(const float* p)
{
    const bool finite = std::isfinite(p[0]) && std::isfinite(p[1]) && std::isfinite(p[2]);
    // Each coordinate in the fewest digits that read back as it is: one just past the limit shows as past it.
    return fmt::format("lies at ({0}, {1}, {2}), {3}", p[0], p[1], p[2],
                       finite ? fmt::format("farther than {0:.0f} from the origin on an axis", kModelCoordinateLimit)
                              : std::string("which is not a point in space"));
}

// An empty string means that no position was rejected, which includes the case of count 0.
std::string geometryPositionsProblem(const float* positions, size_t count)
{
    const size_t v = geometryFirstOutsidePosition(positions, count);
    return v == count ? std::string() : fmt::format("vertex {0} {1}", v, geometryPositionProblem(positions + v * 3));
}

int32_t geometryTriangleCount(const GeometryInformation* geometry)
{
    int32_t total = 0;
    for (const Surface* surface : geometry->surfaces)
        total += int32_t(surface->triangleCount);
    return total;
}

// Names are compared exactly and the first match wins if one occurs twice; -1 means not found.
int32_t geometryFindAttribute(const GeometryInformation* geometry, const std::string& name)
{
    for (size_t i = 0; i < geometry->attributes.size(); ++i)
        if (geometry->attributes[i].name == name)
            return int32_t(i);
    return -1;
}

GpuBufferHandle* geometryFindAttributeBuffer(const GeometryInformation* geometry, const std::string& name)
{
    const int32_t i = geometryFindAttribute(geometry, name);
    return i < 0 ? nullptr : geometry->attributeBuffers[i];
}

// The pointer leads into the live shadow, so writes through it need the dirty flag set, and it
// must be fetched again after geometryReserveVertices grows the buffers.
uint8_t* geometryFindAttributeData(const GeometryInformation* geometry, const std::string& name)
{
    GpuBufferHandle* buffer = geometryFindAttributeBuffer(geometry, name);
    return buffer ? buffer->shadow.get() : nullptr;
}

// Compares the semantic number in the layout, so it also works for the custom attributes that have
// no named slot. It does not tell whether a buffer exists; geometryHasSemanticBuffer does that for
// slots.
bool geometryHasSemantic(const GeometryInformation* geometry, int32_t semantic)
{
    return std::any_of(geometry->attributes.begin(), geometry->attributes.end(),
                       [semantic](const VertexAttributeDesc& d) { return d.semantic == semantic; });
}

bool geometryHasSemanticBuffer(const GeometryInformation* geometry, int32_t slot)
{
    if (slot < 0 || slot >= GeometrySlotCount)
        return false;
    const int32_t i = geometry->semanticAttribute[slot];
    return i != -1 && geometry->attributeBuffers[i] != nullptr;
}

// Returns null for a slot without a buffer but does not check the vertex against the count. Vertex
// 10 of the coordinates starts at byte 10 x 12 = 120; the 64-bit product keeps large offsets from
// wrapping.
uint8_t* geometryAttributeElement(const GeometryInformation* geometry, int32_t slot, uint32_t vertex)
{
    if (!geometryHasSemanticBuffer(geometry, slot))
        return nullptr;
    const int32_t i = geometry->semanticAttribute[slot];
    return geometry->attributeBuffers[i]->shadow.get() +
           uint64_t(vertex) * vertexAttributeElementSize(geometry->attributes[i]);
}

uint8_t* geometryUV0Element(const GeometryInformation* geometry, uint32_t vertex)
{
    return geometryAttributeElement(geometry, GeometrySlotUV0, vertex);
}

// The surface must already have an index buffer with a CPU shadow. Triangle 5 starts at index 15,
// which is byte 60.
uint32_t* surfaceTrianglePtr(const Surface* surface, uint32_t i)
{
    return reinterpret_cast<uint32_t*>(surface->indexBuffer->shadow.get()) + uint64_t(i) * 3;
}
