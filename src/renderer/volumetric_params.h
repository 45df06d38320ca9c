#pragma once
#include <cstdint>

// The voxelizer's published lighting settings, and with the scene player's fog values filled in, the record
// the fog and voxel-lighting passes build their blocks from. One layout for both: the voxelizer publishes the
// whole block and the scene player overwrites its own words. 26 words, fixed order and width.
struct VoxelLightingSettings
{
    float lightSmoothingPositionFactor = 5.0f; // word 0
    float lightSmoothingNormalFactor = 1.0f;
    float lightSmoothingColorFactor = 1.0f;
    float lightFalloff = 1.0f;
    float occlusionFalloff = 1.0f;
    float lightTraceDistanceScale = 1.0f;
    float reprojectionTolerance = 20.0f;
    float temporalAccumulationFactor = 0.0f; // word 7, scene player
    float traceMaxRange = 4096.0f;
    float scattering = 0.0f; // words 9-20, scene player
    float traceStep = 0.0f;
    float samplingMip = 0.0f;
    uint32_t fogEnabled = 0;
    float noiseOffset[3] = {};
    float tintColor[3] = {};
    float noiseBase = 0.0f;
    float noiseStrength = 0.0f;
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

// "VoxelFogParams", 88 bytes.
struct VoxelFogParams
{
    float lightSmoothingPositionFactor;
    float lightSmoothingNormalFactor;
    float lightSmoothingColorFactor;
    float lightFalloff;
    float occlusionFalloff;
    float lightTraceDistanceScale;
    float traceMaxRange;
    float reprojectionTolerance;
    float scattering;
    float samplingMip;
    float traceStep;
    int32_t reserved44;
    float noiseOffset[3];
    int32_t reserved60;
    float tintColor[3];
    float noiseBase;
    float noiseStrength;
    float temporalAccumulationFactor;
};
static_assert(sizeof(VoxelFogParams) == 88);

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

VoxelFogParams voxelFogParams(const VoxelLightingSettings& record);
VoxelLightingParams voxelLightingParams(const VoxelLightingSettings& record);
