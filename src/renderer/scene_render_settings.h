#pragma once
#include <cstdint>

// The scene-wide shading settings with the frame's camera jitter, uploaded unchanged as the uniform block
// "DeferredCompositeSetupBuffer". The scene player fills it; the lighting and the composite read it.
struct SceneRenderSettings
{
    float ambient[4];
    float fill[4];
    float fogColor[3];
    float fogColorBlend;
    float fogRange;
    float fogHeight;
    float fogHeightDensity;
    float vxOcclusionStrength;
    float specularOcclusionFromDiffuse;
    float vxIlluminationStrength;
    float vxIlluminationBaseStrength;
    float occlusionBaseStrength;
    float ssrStrength;
    float ssaoIntensity;
    float volumetricFogStrength;
    float volumetricFogIntensity;
    float raytraceStrength;
    float envmapIntensity;
    int32_t blendMode; // 0 additive, 1 alpha blend
    float taaBlendFactor;
    float taaClampGamma;
    uint8_t reserved[12];
    float jitter[2]; // clip-space units
};
static_assert(sizeof(SceneRenderSettings) == 136, "the block layout is fixed by the shaders");
