#pragma once
#include "renderer/volumetric_params.h"

struct RaytracePartition;

// The lighting program and the temporary targets every layer shares ("deferred_voxel_lighting_temp"), once at
// start-up after the render size is fixed.
void voxelLightingInitPrograms();

// The current layer's voxel lighting and occlusion of this frame: one lighting dispatch into the temporaries,
// then a temporal resolve of each into the layer's side. Without a partition, with the voxelizer off, with no
// surface in the partition or when the lighting cannot run, the lighting of this side is black and the
// occlusion keeps its contents; nothing is resolved.
void RenderVoxelizationLighting(RaytracePartition* partition, const VoxelLightingSettings& record);
