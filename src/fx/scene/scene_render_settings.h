#pragma once
#include <cstdint>

class sceneplayerfx;
struct Scene;

// The scene-wide shading settings with the frame's camera jitter, uploaded unchanged as the uniform block
// "DeferredCompositeSetupBuffer".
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

// The radical inverse of index in base, in [0, 1); 0 for index 0.
float HaltonSequence(uint32_t index, uint32_t base);
// Every field from the scene player's cvars, the render size and the frame number; reserved bytes zero.
SceneRenderSettings& BuildSceneRenderSettings(SceneRenderSettings& out, sceneplayerfx* player);
// Shadow matrix 0 of every shadow-casting light = its projection; the view is applied by the shadow pass.
void UpdateLightShadowMatrices(Scene* scene);
