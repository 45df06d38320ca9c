#pragma once
#include "renderer/scene_render_settings.h"
#include "renderer/volumetric_params.h"

#include <cstdint>

class sceneplayerfx;
struct Scene;

// The radical inverse of index in base, in [0, 1); 0 for index 0.
float HaltonSequence(uint32_t index, uint32_t base);
// Every field from the scene player's cvars, the render size and the frame number, and the block packed from the
// player's rows and these values; the block's reserved members stay zero.
SceneRenderSettings& BuildSceneRenderSettings(SceneRenderSettings& out, sceneplayerfx* player);
// What the scene's voxelizer published; without a voxelizer nothing voxelized and no rows to fill the voxel blocks.
VoxelLightingSettings& BuildVolumetricParams(VoxelLightingSettings& out, sceneplayerfx* player);
// Shadow matrix 0 of every shadow-casting light = its projection; the view is applied by the shadow pass.
void UpdateLightShadowMatrices(Scene* scene);
