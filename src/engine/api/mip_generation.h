#pragma once
#include <cstdint>

struct TextureHandle;

// Fills mips 1 and up of an Rgba8 or Rgba16F 2D texture from mip 0 in one dispatch and leaves the texture in
// GENERAL. Other types are left alone. Returns 1.
int32_t txtGenerateMipmaps(TextureHandle* texture);
// Fills mips 1 and up of a cube texture with increasingly blurred copies of its mip 0; the roughness of mip m
// is step x m. False when nothing was recorded (one mip, or the program cannot run).
bool txtFilterCubemap(TextureHandle* texture, float roughnessStep);
