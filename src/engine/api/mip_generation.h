#pragma once
#include <cstdint>

struct TextureHandle;

// The programs' parameter blocks, "SpdConstants" and "FilterCubemapParamsBuffer", as the C++ side writes them
// (a test holds them against the shaders' blocks).
struct SpdConstants
{
    uint32_t mips;
    uint32_t numWorkGroups;
    uint32_t workGroupOffset[2];
    float invInputSize[2];
};
struct FilterCubemapParams
{
    float faceAsFloat;
    float roughness;
    float scale;
    float reserved;
    int32_t face;
    float minAlpha;
    float sourceMip;
    uint32_t targetSize;
};

// Fills mips 1 and up of an Rgba8 or Rgba16F 2D texture from mip 0 in one dispatch and leaves the texture in
// GENERAL. Other types are left alone. Returns 1.
int32_t txtGenerateMipmaps(TextureHandle* texture);
// Fills mips 1 and up of a cube texture with increasingly blurred copies of its mip 0; the roughness of mip m
// is step x m. False when nothing was recorded (one mip, or the program cannot run).
bool txtFilterCubemap(TextureHandle* texture, float roughnessStep);
