#pragma once
#include "shaders/image_type.h"

#include <vulkan/vulkan.h>

#include <cstdint>

// A picture in host memory: rows top first, tightly packed. The record and its pixels are separate blocks of
// the plain heap; release them with imgFree.
struct CpuImage
{
    uint8_t* pixels = nullptr; // null for the depth types
    int32_t width = 0;
    int32_t height = 0;
    uint32_t depth = 1;
    uint32_t levels = 1;
    ImageType type = Rgba8;
};

// The format a texture of the type has on the GPU. Three-channel types are stored with four channels, since
// drivers need not support three-channel images; uploads add the fourth channel.
VkFormat imgTypeToVkFormat(ImageType type);
// Bytes of one texel of imgTypeToVkFormat (type).
uint32_t imgGpuBytesForImageType(ImageType type);

// Zero-filled pixels; null when the pixel block cannot be had (or its size does not fit 32 bits).
CpuImage* imgAlloc(int32_t width, int32_t height, ImageType type);
void imgFree(CpuImage* image);

// Converts count pixels between the few pairs the image readers need; other pairs log and write nothing.
void imgConvert(const uint8_t* source, ImageType sourceType, uint8_t* destination, ImageType destinationType,
                uint32_t count);

// Widens count pixels of a three-channel type to the four channels of its GPU format (alpha one); other types
// are copied as they are.
void imgExpandForGpu(const uint8_t* source, ImageType type, uint8_t* destination, uint32_t count);

// The one float-to-half conversion: nearest, ties away from zero; beyond the half range gives infinity, NaN
// gives 0x7E00 with the sign kept.
uint16_t floatToHalf(float value);
