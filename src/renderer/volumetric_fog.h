#pragma once
#include "renderer/volumetric_params.h"

class EngineComponent;
struct RaytracePartition;

void volumetricFogInitPrograms();
// The current layer's fog image of this frame from the voxel grid, the G-buffer and the previous frame's image,
// through the voxelizer's published record and the rows of `fog` that fill the fog block. Without a partition or
// without fog (null) the image is white (1, 1, 1, 1) and nothing is dispatched.
void RenderVolumetricFog(RaytracePartition* partition, const VoxelLightingSettings& record, const EngineComponent* fog);
