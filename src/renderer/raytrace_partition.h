#pragma once
#include "engine/api/grd_compute.h"
#include "engine/api/resource_binding.h"
#include "graph/gpu_block.h"
#include "renderer/transform_params.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class EngineComponent;
class InstanceBufferSet;
class Object;
struct GpuBufferHandle;
struct Material;
struct ShaderProgram;
struct TextureHandle;
namespace GFXAPI
{
struct Framebuffer;
}

// The process-wide GPU scene structure that ray tracing and voxelization read: every frame the renderers whose
// surfaces reflect or voxelize copy their transformed vertices into it and register each such surface as an
// instance; the GeometryPartition step then sorts the faces into a 256^3 grid with a run of faces per cell.
// The word layouts of every buffer and the grid walk are owned by
// assets/shaders/geometry_partitioning/raytrace_commons.glsl; shaders bind the buffers through
// fxBindTransformedGeometry and the markers as "s_grid_marker" (partitionGridMarkerBinding).

constexpr uint32_t kPartitionInstances = 8192;
// What a submission beyond kPartitionInstances in one frame returns; renderers store -1 for it.
constexpr uint32_t kPartitionRefused = 0xffffffffu;
constexpr int32_t kPartitionGridCells = 256;
constexpr uint32_t kSurfaceLocationRecordBytes = 64;

struct RaytracePartition
{
    std::array<int32_t, kPartitionInstances> instanceTagMasks{};
    uint32_t instanceCount = 0; // this frame's instances; the index the next submission gets
    uint32_t surfacesSinceTransform = 0;
    uint32_t previousInstanceCount = 0;
    uint32_t previousSurfacesSinceTransform = 0;
    GpuBufferHandle* bboxBuffer = nullptr;             // "BBoxBuffer": grid box at bytes 128 and 144
    GpuBufferHandle* bboxReadbackBuffer = nullptr;     // its copy, mapped, one build behind the GPU
    GpuBufferHandle* geometryBuffer = nullptr;         // "GeometryRaytrace": transformed vertices
    GpuBufferHandle* indexBuffer = nullptr;            // "TransformedDataIndices": three vertices a face
    GpuBufferHandle* facesBuffer = nullptr;            // "TransformedDataFaces": the instance of each face
    GpuBufferHandle* voxelColorsBuffer = nullptr;      // one word per cell
    GpuBufferHandle* voxelOcclusionBuffer = nullptr;   // one word per cell
    GpuBufferHandle* voxelBlocksBuffer = nullptr;      // one word per 8^3 block: content at last copy, reached since
    GpuBufferHandle* voxelBlockListBuffer = nullptr;   // the blocks the frame's copy visits
    GpuBufferHandle* faceListBuffer = nullptr;         // "GeometryIndicesList": the cells' face runs
    GpuBufferHandle* faceListTailsBuffer = nullptr;    // one word per cell: where its run starts
    GpuBufferHandle* locationBuffer = nullptr;         // one 64-byte record per instance
    GpuBufferHandle* locationReadbackBuffer = nullptr; // its copy, mapped
    TextureHandle* gridMarkers = nullptr;              // r32ui 64 x 64 x 128: one bit per cell (mip 0), per 4^3 (mip 2)
    TextureHandle* voxelColors = nullptr;
    TextureHandle* voxelOccupancy = nullptr;
    TextureHandle* voxelBounceColors = nullptr;
    // [0], [1] never change; [2], [3] the voxel box's corners, used as the grid box without automaticBounds.
    float bounds[4][3] = {};
    uint8_t automaticBounds = 1;
    GFXAPI::Framebuffer* partitionFramebuffer = nullptr; // no attachments, 256 x 256
    bool plainRasterisationLogged = false;               // the device lacks conservative rasterisation: said once
    std::vector<std::string> instanceNames = std::vector<std::string>(kPartitionInstances);
};

// The one partition, made by the first ray tracer; null before.
extern RaytracePartition* raytracePartition;

RaytracePartition* raytracePartitionCreate();
// Builds the partition's compute programs once; true when the ones every build needs exist.
bool rtPartitionInitPrograms();

// Start of a layer frame: this frame's counters become the previous frame's, and count from 0 again.
void rtPartitionResetCounters(RaytracePartition* partition);

// "TransformGeometryParamsBuffer", 144 bytes; one builder per use.
struct TransformGeometryParams
{
    uint32_t format[4] = {3, 2, 2, 0};
    uint32_t vertexLimit = 0;
    uint32_t nodeLimit = 0;
    uint32_t reserved24[2] = {};
    uint32_t instance = 0;
    uint32_t surfacesSinceTransform = 0;
    uint32_t voxelize = 0;
    uint32_t reflect = 0;
    uint32_t material = 0;
    uint32_t reserved52[2] = {};
    uint32_t hasNormals = 0;
    uint32_t boundingBoxPass = 0;
    uint32_t automaticBounds = 0;
    uint32_t reserved72 = 0;
    uint32_t needsBox = 0;
    float bounds[4][4] = {}; // the box pass's bounds; a compute submission's surface index in [0][0]'s bits

    static TransformGeometryParams forCompute(const RaytracePartition& partition, uint32_t surface, bool voxelize,
                                              bool reflect, int32_t material, bool hasNormals);
    static TransformGeometryParams forDraw(const RaytracePartition& partition, bool hasNormals);
    static TransformGeometryParams forBoundingBox(const RaytracePartition& partition);
    static TransformGeometryParams forDrawIndirect(const RaytracePartition& partition, bool reflect, bool voxelize);
};

// "s_grid_marker" as the tracing programs sample it: all mips, nearest, clamped to the border.
TextureBinding partitionGridMarkerBinding(const RaytracePartition& partition);

// The voxel textures as readers sample them: mips 0 to 4, the ones the voxelizer writes, with the kind.
constexpr int32_t kVoxelTextureWrittenMips = 5;
TextureBinding partitionVoxelTextureBinding(const TextureHandle* texture, int32_t samplerKind);

// The state of the passes that rasterise the partition's instances into the attachment-less 256 x 256 target:
// no culling, depth or blending, depth clip -1..1, conservative rasterisation when asked and the device has it
// (else plain, said once per partition in the log: the partition's geometry stage widens faces to make up for it).
RenderState partitionRasterState(RaytracePartition& partition, bool conservative);
// "TransformParamsBuffer" of those passes: the vertices are in world space already, so the model, model-view
// and its inverse transpose, projection and camera matrices are the identity.
TransformParams partitionRasterTransform();
inline constexpr const char* kPartitionDrawBlock = "PartitionGeometryDrawParamsBuffer";
inline constexpr const char* kVoxelizationDispatchBlock = "VoxelizationDispatchParamsBuffer";
// "PartitionGeometryDrawParamsBuffer" of those passes: the instance drawn.
GpuBlock partitionDrawParams(const BlockLayoutInfo* layout, uint32_t instance);
// The voxelizing pass's block: how many lights the list holds and the tags of the instance drawn.
GpuBlock voxelizationDispatchParams(const BlockLayoutInfo* layout, uint32_t lightCount, uint32_t tagMask);

// What a ray tracer gives the build.
struct PartitionBuildSettings
{
    bool enabled = true;
    float voxelizationMethod = 2.0f; // conservative rasterisation from 2
    Material* countMaterial = nullptr;
    Material* renderMaterial = nullptr;
};
// A ray tracer's "enabled" and "voxelization_method" with the built-in partitioning materials.
PartitionBuildSettings partitionBuildSettingsOf(EngineComponent* raytracer);

// The frame's build, in the GeometryPartition step; nothing without a partition.
void rtPartitionBuild(const PartitionBuildSettings& settings, RaytracePartition* partition);
void rtPartitionBuild(EngineComponent* raytracer, RaytracePartition* partition);

// One 20-byte indexed command per instance into args: the instance's faces when the flag the caller asks for is
// set on it, else none.
void generateDrawElementsIndirect(RaytracePartition* partition, const BufferRange& args, bool reflect, bool voxelize);
void GenerateDrawElementsIndirectRaytrace(RaytracePartition* partition, const BufferRange& args);
void GenerateDrawElementsIndirectVoxelize(RaytracePartition* partition, const BufferRange& args);

// The renderer's transformation draw: every vertex of every instance of object through its material's geometry
// pass into the partition's vertices. Comes before the renderer's surface submissions.
void rtPartitionSubmitSurfaceDraw(ShaderProgram* program, const BufferBindings* callerBindings, Object* object,
                                  RaytracePartition* partition, const InstanceBufferSet* instances);
// One surface of the renderer's transformed geometry as the frame's next instance: its index, or
// kPartitionRefused once the frame holds kPartitionInstances.
uint32_t rtPartitionSubmitSurfaceCompute(Object* object, const std::string& name, uint32_t surface,
                                         RaytracePartition* partition, int32_t material,
                                         const InstanceBufferSet* instances, int32_t tagMask, bool voxelize,
                                         bool reflect);
