#pragma once
#include "engine/api/grd_texture.h"

// The lookup textures many shaders sample, made once at start-up and bound by name to every program that
// declares them ("s_LTC1", "s_LTC2", "s_BRDF", "s_NoiseR", "s_NoiseRGBA", "s_BlueNoise").
struct LookupTextures
{
    TextureHandle* ltc1 = nullptr;
    TextureHandle* ltc2 = nullptr;
    TextureHandle* brdf = nullptr;
    TextureHandle* noiseR = nullptr;
    TextureHandle* noiseRGBA = nullptr;
    TextureArrayHandle* blueNoise = nullptr;
};
extern LookupTextures lookupTextures;

// Seeds of the noise textures' generator.
constexpr uint32_t kNoiseSeed[3] = {1249219u, 880833023u, 363685288u};
// Rows and columns by which the green channel of "noiseRGBA" trails its red channel.
constexpr int32_t kNoiseGreenRows = 17;
constexpr int32_t kNoiseGreenColumns = 37;

// Creates the six textures, in place of any made before, and hands them to the global texture binding.
void lookupTexturesCreate();
