#pragma once
#include <cstdint>

// The large fixed buffer sizes of the GPU layer, in one place. They start at their full values and are
// cut to the device limits once, at start-up.
struct GpuCapacities
{
    uint64_t internalStagingBytes = 128000000; // chunk buffer of big uploads
    uint64_t allocatorPoolBytes = 512000000;   // data buffer of the GPU-only memory allocator
    uint64_t constRingBytes = 8000000;
    // Indirect commands and small per-draw storage data (the voxelization's parameters take 256 bytes for each of
    // up to 8192 partition instances).
    uint64_t indirectRingBytes = 4000000;
    uint64_t storageRingBytes = 8000000;
    uint64_t stagingRingBytes = 48000000;
    // The most a storage buffer bound whole may hold; larger buffers could not be bound.
    uint64_t storageRangeBytes = 134217728;
    // The ray-trace partition's transformed vertices and face lists, with the counts its shaders may fill
    // them to; a clamped buffer scales its count alike.
    uint64_t partitionGeometryBytes = 320000000;
    uint64_t partitionFaceListBytes = 256000004;
    uint64_t partitionVertexLimit = 30000000;
    uint64_t partitionNodeLimit = 50000000;
    // The largest range one storage binding may cover; buffers sized by the user (particles) fit under it.
    uint64_t storageBufferRange = UINT32_MAX;
};
extern GpuCapacities gpuCapacities;

// Every size is cut to maxMemoryAllocationSize; buffers that are bound whole as storage buffers are cut to
// maxStorageBufferRange too. One log line per size that changes, with the share kept and any count scaled.
// The storage range itself is kept as it stands.
void gpuCapacitiesClamp(GpuCapacities& capacities, uint64_t maxStorageBufferRange, uint64_t maxMemoryAllocationSize);
