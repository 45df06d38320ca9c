#pragma once
#include "graph/gpu_block.h"

#include <cstdint>

// The uniform block of the scene-wide shading settings that the lighting and the composite read.
inline constexpr const char* kSceneSettingsBlock = "DeferredCompositeSetupBuffer";

// The block as the composite program declares it (every program that reads it includes the same declaration);
// null while that program is not built.
const BlockLayoutInfo* sceneSettingsLayout();

// The temporal resolve's block: the weight of the new frame and the gamma of the history's neighbourhood clamp.
inline constexpr const char* kTemporalResolveBlock = "TAAResolveParamsBuffer";

// The block as the composite's resolve program declares it; null while that program is not built.
const BlockLayoutInfo* temporalResolveLayout();
// The block of a resolve whose weight and gamma code gives (the voxel light's, the ray tracer's).
GpuBlock temporalResolveParams(const BlockLayoutInfo* layout, float blend, float gamma);

// The scene-wide shading settings of a frame: the blocks, which the scene player's rows and these computed values
// fill, and the values the passes read themselves.
struct SceneRenderSettings
{
    explicit SceneRenderSettings(const BlockLayoutInfo* layout = sceneSettingsLayout(),
                                 const BlockLayoutInfo* resolveLayout = temporalResolveLayout())
        : block(layout, kSceneSettingsBlock), resolve(resolveLayout, kTemporalResolveBlock)
    {
    }

    GpuBlock block;
    GpuBlock resolve; // the composite's temporal resolve
    float envmapIntensity = 0.0f;
    float raytraceStrength = 0.0f;
    float volumetricFogStrength = 0.0f;
    int32_t blendMode = 0;       // 0 additive, 1 alpha blend
    float taaBlendFactor = 1.0f; // below 1 the composite is resolved against the history
    float jitter[2] = {};        // clip-space units
};
