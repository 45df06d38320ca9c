#pragma once
#include <cstdint>
#include <vector>

// Encodes 8-bit pixels into a complete PNG file in memory.
bool pngWriterEncode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                     std::vector<uint8_t>& out);
