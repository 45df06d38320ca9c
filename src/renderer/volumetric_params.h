#pragma once
#include "graph/gpu_block.h"

#include <cstdint>

// The voxelizer's published lighting settings, the record the fog and voxel-lighting passes build their blocks
// from. 26 words, fixed order and width; words 7 and 9-20 are reserved.
struct VoxelLightingSettings
{
    float lightSmoothingPositionFactor = 5.0f; // word 0
    float lightSmoothingNormalFactor = 1.0f;
    float lightSmoothingColorFactor = 1.0f;
    float lightFalloff = 1.0f;
    float occlusionFalloff = 1.0f;
    float lightTraceDistanceScale = 1.0f;
    float reprojectionTolerance = 20.0f;
    uint32_t reserved7 = 0;
    float traceMaxRange = 4096.0f;
    uint32_t reserved9[12] = {};
    uint8_t voxelizerEnabled = 1; // word 21, bytes 0-2; byte 3 is never written
    uint8_t diffuse = 1;
    uint8_t specular = 1;
    uint8_t unused21 = 0;
    float illuminationBlend = 1.0f; // word 22
    float illuminationGamma = 0.57f;
    float occlusionBlend = 0.125f;
    float occlusionGamma = 0.75f;
};
static_assert(sizeof(VoxelLightingSettings) == 104);

// What the scene's voxelizer is to the scene player: the block it publishes at each voxelization.
struct VoxelLightingPublisher
{
    VoxelLightingSettings settings;
};

// "VoxelLightingParams", 48 bytes; the first 32 as in VoxelFogParams.
struct VoxelLightingParams
{
    float lightSmoothingPositionFactor;
    float lightSmoothingNormalFactor;
    float lightSmoothingColorFactor;
    float lightFalloff;
    float occlusionFalloff;
    float lightTraceDistanceScale;
    float traceMaxRange;
    float reprojectionTolerance;
    int32_t reserved32;
    int32_t diffuse;
    int32_t specular;
    int32_t reserved44;
};
static_assert(sizeof(VoxelLightingParams) == 48);

class EngineComponent;
struct BlockLayoutInfo;

// The fog pass's block; the fog settings' descriptor rows fill it.
inline constexpr const char* kVoxelFogBlock = "VoxelFogParams";
// The fog pass's block in the given layout: the voxelizer's words from its record, the rest from the rows of the
// component that holds the fog settings.
GpuBlock voxelFogParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record, const EngineComponent& fog);
VoxelLightingParams voxelLightingParams(const VoxelLightingSettings& record);
