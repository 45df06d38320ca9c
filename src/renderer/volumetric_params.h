#pragma once
#include "graph/gpu_block.h"

class EngineComponent;
struct BlockLayoutInfo;

// The voxel passes' blocks. The voxelizer's rows fill both: a row names its member of the lighting block and,
// with alsoFills, its member of the fog block; the fog settings' rows fill the rest of the fog block.
inline constexpr const char* kVoxelLightingBlock = "VoxelLightingParams";
inline constexpr const char* kVoxelFogBlock = "VoxelFogParams";
// The rows of the lighting and the occlusion resolves, each packed into its program's temporal resolve block.
inline constexpr const char* kVoxelIlluminationResolve = "VoxelIlluminationResolve";
inline constexpr const char* kVoxelOcclusionResolve = "VoxelOcclusionResolve";

// What the voxel passes take from the scene's voxelizer at a frame.
struct VoxelLightingSettings
{
    const EngineComponent* voxelizer = nullptr; // whose rows fill the blocks; null without a voxelizer
    bool voxelized = false;                     // this frame's grid was built: the lighting pass runs
};

// What the scene's voxelizer is to the scene player: the settings it publishes at each voxelization.
// Until its first step a voxelizer counts as voxelized.
struct VoxelLightingPublisher
{
    VoxelLightingSettings settings{.voxelized = true};
};

// The fog pass's block in the given layout: the voxelizer's rows and those of the component that holds the fog
// settings.
GpuBlock voxelFogParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record, const EngineComponent& fog);
// The lighting pass's block in the given layout, from the voxelizer's rows.
GpuBlock voxelLightingParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record);
// A resolve's block in the given layout, from the voxelizer's rows of that resolve (kVoxelIlluminationResolve or
// kVoxelOcclusionResolve).
GpuBlock voxelResolveParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& record, const char* rows);
