#pragma once
#include "core/math.h"

#include <cstdint>

struct TextureHandle;

// One entry of the frame's material table: what a drawn surface looks like. Renderers start from these
// defaults, let MeshMaterialParams::fillGpuMaterial write its fields, then set their own flags; the
// deferred renderer packs the table into the shaders' MaterialPropertiesGPU records.
struct SurfaceMaterialRecord
{
    uint64_t owner = 0; // uuid of the drawing component
    vec3 diffuse{0, 0, 0};
    vec3 emissive{0, 0, 0};
    float transparency = 0.0f;
    float roughness = 0.0f;
    float reserved = 0.0f; // no producer writes it
    float metalness = 0.0f;
    float normalFactor = 0.0f;
    float shadowmapBias = 0.0f;
    float emissiveFactor = 1.0f;
    float temporalAccumulationFactor = 1.0f;
    vec3 triplanarScale{1, 1, 1};
    TextureHandle* albedoTexture = nullptr;
    TextureHandle* emissiveTexture = nullptr;
    TextureHandle* normalTexture = nullptr;
    TextureHandle* metallicRoughnessTexture = nullptr;
    int32_t textureMappingMode = 0;
    uint8_t rendererCleared = 0; // renderers keep it off
    uint8_t voxelize = 0;        // renderer
    uint8_t visible = 1;
    uint8_t reflect = 0; // renderer
    uint8_t reflective = 0;
    uint8_t ssr = 0;
    uint8_t doublesided = 0;
    uint8_t flat = 0;
    uint8_t shadowCast = 0;    // renderer
    uint8_t shadowReceive = 0; // renderer
    uint8_t terminateRaytracing = 0;
    uint8_t unused[2] = {0, 0};
    uint8_t specularVoxelLighting = 1;
    uint8_t diffuseVoxelLighting = 1;
    uint8_t reprojectLighting = 1;
};
