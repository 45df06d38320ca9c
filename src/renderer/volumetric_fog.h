#pragma once
#include "renderer/volumetric_params.h"

struct RaytracePartition;

void volumetricFogInitPrograms();
// The current layer's fog image of this frame from the voxel grid, the G-buffer and the previous frame's image.
// Without a partition, or with the record's fog switched off, the image is white (1, 1, 1, 1) and nothing is
// dispatched: the grid the fog is lit by does not exist.
void RenderVolumetricFog(RaytracePartition* partition, const VoxelLightingSettings& record);
