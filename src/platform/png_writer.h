#pragma once
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

// 8-bit pixels as the encoder reads them: row y starts at pixels + y * rowStride (negative for rows stored
// bottom first) and holds width pixels of pixelBytes bytes, of which the first `channels` are written.
struct PngPixels
{
    const uint8_t* pixels = nullptr;
    uint32_t width = 0;
    uint32_t height = 0;
    uint32_t channels = 0;   // 1 grey, 2 grey and alpha, 3 RGB, 4 RGBA
    uint32_t pixelBytes = 0; // at least channels
    ptrdiff_t rowStride = 0;
};

// Encodes into a complete PNG file in memory. Fast settings: every row filtered with Sub, the stream compressed at
// a low level. The file lies in this thread's scratch and stays valid until the thread's next encoding; empty
// when the image cannot be encoded.
std::span<const uint8_t> pngWriterEncodeToScratch(const PngPixels& image);
// The same, copied into `out` (replacing what it held; its storage is reused).
bool pngWriterEncode(const PngPixels& image, std::vector<uint8_t>& out);
// Tightly packed rows, top row first.
bool pngWriterEncode(const uint8_t* pixels, uint32_t width, uint32_t height, uint32_t channels,
                     std::vector<uint8_t>& out);
