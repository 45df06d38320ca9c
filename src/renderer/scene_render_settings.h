#pragma once
#include "graph/gpu_block.h"

#include <cstdint>

// The uniform block of the scene-wide shading settings that the lighting and the composite read.
inline constexpr const char* kSceneSettingsBlock = "DeferredCompositeSetupBuffer";

// The block as the composite program declares it (every program that reads it includes the same declaration);
// null while that program is not built.
const BlockLayoutInfo* sceneSettingsLayout();

// The scene-wide shading settings of a frame: the block, which the scene player's rows and these computed values
// fill, and the values the passes read themselves.
struct SceneRenderSettings
{
    explicit SceneRenderSettings(const BlockLayoutInfo* layout = sceneSettingsLayout())
        : block(layout, kSceneSettingsBlock)
    {
    }

    GpuBlock block;
    float envmapIntensity = 0.0f;
    float raytraceStrength = 0.0f;
    float volumetricFogStrength = 0.0f;
    int32_t blendMode = 0; // 0 additive, 1 alpha blend
    float taaBlendFactor = 1.0f;
    float taaClampGamma = 0.0f;
    float jitter[2] = {}; // clip-space units
};
