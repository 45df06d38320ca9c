#pragma once
// Shared by the asset tools: tightly packed 8-bit rows, top row first, written as one PNG file.
#include "platform/png_writer.h"

#include <cstdio>
#include <vector>

inline bool writePngFile(const char* path, const std::vector<uint8_t>& pixels, uint32_t width, uint32_t height,
                         uint32_t channels)
{
    std::vector<uint8_t> png;
    if (!pngWriterEncode(pixels.data(), width, height, channels, png))
        return false;
    FILE* file = fopen(path, "wb");
    if (!file)
        return false;
    const bool written = fwrite(png.data(), 1, png.size(), file) == png.size();
    return fclose(file) == 0 && written;
}
