/*
 * Declares the record of buffers, voxel images, bounds and instance tables that ray tracers share.
 * It has no methods and releases nothing itself: its handles are raw pointers that start out null.
 * The raytracerfx constructor creates the record if there is none and keeps a pointer to it.
 */
#pragma once
#include "core/math.h"

#include <array>
#include <cstdint>
#include <string>

namespace GFXAPI
{
struct Framebuffer;
}
struct GpuBufferHandle;
struct TextureHandle;

// The process-wide GPU scene structure the ray tracer traces against.
struct RaytracePartition
{
    std::array<int32_t, 8192> instanceTagMasks{};
    uint32_t instanceCount = 0;
    uint32_t surfacesSinceTransform = 0;
    uint32_t previousInstanceCount = 0;
    uint32_t previousSurfacesSinceTransform = 0;
    GpuBufferHandle* bboxBuffer = nullptr;
    GpuBufferHandle* bboxReadbackBuffer = nullptr;
    GpuBufferHandle* geometryBuffer = nullptr;
    GpuBufferHandle* indexBuffer = nullptr;
    GpuBufferHandle* facesBuffer = nullptr;
    GpuBufferHandle* voxelColorsBuffer = nullptr;
    GpuBufferHandle* voxelOcclusionBuffer = nullptr;
    GpuBufferHandle* faceListBuffer = nullptr;
    GpuBufferHandle* faceListTailsBuffer = nullptr;
    GpuBufferHandle* locationBuffer = nullptr;
    GpuBufferHandle* locationReadbackBuffer = nullptr;
    TextureHandle* gridMarkers = nullptr;
    TextureHandle* voxelColors = nullptr;
    TextureHandle* voxelOccupancy = nullptr;
    TextureHandle* voxelBounceColors = nullptr;
    std::array<vec3, 4> bounds{};
    uint8_t automaticBounds = 1;
    GFXAPI::Framebuffer* partitionFramebuffer = nullptr;
    // As long as instanceTagMasks, so one index suits both tables. These strings make the record
    // large, too large to put on a stack lightly.
    std::array<std::string, 8192> instanceNames;
};
