#pragma once
#include <cstdint>
#include <string>
#include <vector>

struct GpuBufferHandle;

// One vertex attribute: semantic code, component format (0 f32, 1 i32, 2 u16, 3 u8), component count, name.
// Shaders bind the attribute's buffer under its name.
struct VertexAttributeDesc
{
    int32_t semantic = 0;
    int32_t format = 0;
    int32_t components = 0;
    std::string name;
};

// Bytes of one vertex of the attribute; 0 for an unknown format.
uint32_t vertexAttributeElementSize(const VertexAttributeDesc& desc);

// The built-in attributes that builders copy into their layouts.
extern const VertexAttributeDesc vtxCoordsDesc;
extern const VertexAttributeDesc vtxNormalsDesc;
extern const VertexAttributeDesc vtxAlbedoDesc;
extern const VertexAttributeDesc vtxUV0Desc;
extern const VertexAttributeDesc vtxUV1Desc;
extern const VertexAttributeDesc vtxBonesWeightsDesc;
extern const VertexAttributeDesc vtxCustom0Desc;
extern const VertexAttributeDesc vtxCustom1Desc;

// Semantic table slots resolved by attribute name.
enum GeometrySlot : int32_t
{
    GeometrySlotCoords = 0,
    GeometrySlotNormals = 1,
    GeometrySlotAlbedo = 2,
    GeometrySlotUV0 = 3,
    GeometrySlotUV1 = 4,
    GeometrySlotBonesWeights = 5,
    GeometrySlotCount = 8,
};

constexpr uint32_t kGeometryMaxSurfaces = 64;

// The GPU record "GeometryInformationBuffer" (GeometryRecord of the shaders), uploaded whole; a test holds it
// against every program that declares it.
struct GeometryRecord
{
    uint32_t vertexCount = 0;
    uint32_t surfaceCount = 0;
    uint32_t attributeMask = 0; // bit (semantic AND 31) per attribute
    uint32_t cardCount = 0;
    uint32_t indexBase = 0;
    uint32_t indexInPool = 0;
    uint32_t meshPoolBytes = 0;
    uint32_t totalPoolBytes = 0;
    uint32_t reserved2[4] = {};
    uint32_t slots[GeometrySlotCount][4] = {}; // {offset in words, stride in words, 0, 0}
    uint32_t triangleCounts[kGeometryMaxSurfaces] = {};
};
constexpr uint32_t kGeometryRecordBytes = sizeof(GeometryRecord);
// Entries of an attribute map between two geometries.
constexpr uint32_t kGeometryAttributeMapSize = 128;

// A triangle list of a geometry with the material defaults of the renderers' per-surface overrides.
struct Surface
{
    std::string name;
    uint32_t triangleCount = 0;
    GpuBufferHandle* indexBuffer = nullptr; // three u32 indices a triangle; null until a triangle is reserved
    uint32_t triangleCapacity = 0;
    float transparency = 0.0f;
    float roughness = 0.5f;
    float metalness = 0.0f;
    float diffuse[4] = {0.5f, 0.5f, 0.5f, 0.5f};
    float emissive[4] = {0, 0, 0, 0};
    bool doubleSided = false; // the file's material is seen from both sides
};

// A mesh: named vertex attributes and surfaces, each a CPU shadow plus a GPU buffer, and the GPU record that
// tells shaders the counts, the attribute mask and the strides. Owned by its creator.
struct GeometryInformation
{
    uint32_t vertexCount = 0;
    int32_t cardCount = 1; // per-vertex data layers of each attribute buffer at creation
    uint32_t blockSize = 0;
    uint32_t vertexCapacity = 0;
    std::vector<Surface*> surfaces; // at least one, at most kGeometryMaxSurfaces
    std::vector<VertexAttributeDesc> attributes;
    std::vector<GpuBufferHandle*> attributeBuffers; // parallel to attributes
    bool recordOnGpu = false;                       // a GPU program writes the record; uploads leave it alone
    // Attributes and indices live in the GPU-only allocator's pool, placed anew every frame by the record's
    // offsets; the geometry owns neither its attribute buffers nor its surfaces' index buffers.
    bool storageOnGpu = false;
    GpuBufferHandle* gpuRecord = nullptr;
    int32_t semanticAttribute[GeometrySlotCount] = {-1, -1, -1, -1, -1, -1, -1, -1};
};

// Surface count 0 means one; more than the record holds are capped with a warning. Nothing is uploaded.
GeometryInformation* geometryCreate(uint32_t vertexCount, int32_t cardCount, uint32_t blockSize, uint32_t surfaceCount,
                                    const std::vector<VertexAttributeDesc>& layout);
// No vertices, one card, block size 1024, max(1, surface count) surfaces whose storage comes from the GPU-only
// allocator's pool (made on first use), and a GPU-only record "GeometryInformation (GPUAllocated)".
GeometryInformation* geometryCreateGPUAllocated(uint32_t surfaceCount, const std::vector<VertexAttributeDesc>& layout);
// Two triangles in the z = 0 plane with VTXCoords and VTXUV0, uploaded.
GeometryInformation* geometryCreateQuad(float width, float height);
// Same layout, vertices and triangles; default surface names and materials; not uploaded.
GeometryInformation* geometryClone(const GeometryInformation* source);
// The same with `cardCount` cards; with a card count other than the source's, every card starts as a copy of the
// source's first.
GeometryInformation* geometryCloneWithCards(const GeometryInformation* source, int32_t cardCount);
void geometryDestroy(GeometryInformation* geometry);
// Empties the three lists without touching the buffers or surfaces they held.
void geometryReleaseStorage(GeometryInformation* geometry);

void geometryAddAttribute(GeometryInformation* geometry, const VertexAttributeDesc& desc);
// The vertex capacity after the call; grown buffers keep their CPU contents.
uint32_t geometryReserveVertices(GeometryInformation* geometry, uint32_t n);
void surfaceInit(Surface* surface);
// Sets the triangle count to n, growing the index buffer when needed.
void surfaceReserveTriangles(Surface* surface, uint32_t n);
uint32_t surfaceAddTriangle(Surface* surface, uint32_t a, uint32_t b, uint32_t c);

// Appends the source's vertices and the triangles of its first surface to the destination's first surface.
void geometryAppend(GeometryInformation* destination, const GeometryInformation* source);
// map[source attribute] = destination attribute of the same name, -1 where there is none.
void geometryMapAttributes(const GeometryInformation* source, const GeometryInformation* destination,
                           int32_t map[kGeometryAttributeMapSize]);
void geometryCopyVertex(const GeometryInformation* source, uint32_t sourceVertex, GeometryInformation* destination,
                        uint32_t destinationVertex, const int32_t map[kGeometryAttributeMapSize]);
std::string geometryUniqueSurfaceName(const GeometryInformation* geometry, const std::string& name);

// Writes dirty buffers and, unless a GPU program owns it, the record.
void geometryUpload(GeometryInformation* geometry);
bool geometryHasDirtyBuffers(const GeometryInformation* geometry);
// The GPU record as geometryUpload writes it.
GeometryRecord geometryBuildRecord(const GeometryInformation* geometry);

// Mean of the unit face normals around each vertex; vertices without a triangle get (0, 0, 0).
void geometryComputeNormals(GeometryInformation* geometry);
// min x, y, z, max x, y, z of VTXCoords; untouched for a geometry without vertices.
void geometryComputeBounds(const GeometryInformation* geometry, float bounds[6]);
int32_t geometryTriangleCount(const GeometryInformation* geometry);
// The farthest a model's vertex may lie from the origin on any axis: bounds, depth and shadow fitting stay
// meaningful within it.
constexpr float kModelCoordinateLimit = 1.0e7f;
// Why `count` positions (x, y, z after one another) cannot be drawn, naming the first vertex that is not finite or
// lies past the limit; empty when every one fits.
std::string geometryPositionsProblem(const float* positions, size_t count);
// The first of `count` positions that is not finite or lies past the limit; `count` when every one fits.
size_t geometryFirstOutsidePosition(const float* positions, size_t count);
// Why the position cannot be drawn ("lies at (x, y, z), ...").
std::string geometryPositionProblem(const float* position);

int32_t geometryFindAttribute(const GeometryInformation* geometry, const std::string& name);
GpuBufferHandle* geometryFindAttributeBuffer(const GeometryInformation* geometry, const std::string& name);
uint8_t* geometryFindAttributeData(const GeometryInformation* geometry, const std::string& name);
bool geometryHasSemantic(const GeometryInformation* geometry, int32_t semantic);
bool geometryHasSemanticBuffer(const GeometryInformation* geometry, int32_t slot);
// Null when the slot names no attribute.
uint8_t* geometryAttributeElement(const GeometryInformation* geometry, int32_t slot, uint32_t vertex);
uint8_t* geometryUV0Element(const GeometryInformation* geometry, uint32_t vertex);
uint32_t* surfaceTrianglePtr(const Surface* surface, uint32_t i);

// Bound in place of a built-in attribute that a geometry lacks; made by the first attribute of the run.
GpuBufferHandle* geometryDummyAttribute();
