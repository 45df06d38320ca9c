#pragma once
#include "engine/api/grd_texture.h"

#include <array>
#include <cstring>
#include <vector>

// Uploads bytes (the texture's own pixel layout, rows top first) into one layer of a texture.
inline void upload(TextureHandle* texture, int32_t layer, const std::vector<uint8_t>& bytes)
{
    CpuImage* image = imgAlloc(texture->width, texture->height, texture->type);
    memcpy(image->pixels, bytes.data(), bytes.size());
    TextureUpdate(texture, image, layer);
    imgFree(image);
}

// texels Rgba8 texels of one colour.
inline std::vector<uint8_t> solid(int32_t texels, std::array<uint8_t, 4> colour)
{
    std::vector<uint8_t> bytes(size_t(texels) * 4);
    for (size_t i = 0; i < bytes.size(); i++)
        bytes[i] = colour[i % 4];
    return bytes;
}
