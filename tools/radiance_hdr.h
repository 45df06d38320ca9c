/*
 * Packs a float image into the bytes of an HDR file held in a string. hdrEncode writes the text
 * header, then turns each row into four-byte pixels through hdrEncodePixel; rows of a width the
 * run-length form cannot express are stored pixel by pixel, the others split into their four
 * components.
 */
#pragma once
// Encodes float RGB pixels as a Radiance HDR file: shared exponents, scanlines run-length coded by component
// (literal runs only) where the format allows it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

inline void hdrEncodePixel(const float* rgb, uint8_t out[4])
{
    const float largest = std::max({rgb[0], rgb[1], rgb[2]});
    if (!(largest > 1e-32f))
    {
        out[0] = out[1] = out[2] = out[3] = 0;
        return;
    }
    int exponent = 0;
    // The largest component lands between 128 and 255: (1, 0.5, 0.25) has mantissa 0.5 and
    // exponent 1, giving 128, 64, 32 and 129.
    const float scale = std::frexp(largest, &exponent) * 256.0f / largest;
    for (int c = 0; c < 3; ++c)
        out[c] = uint8_t(std::clamp(rgb[c], 0.0f, largest) * scale);
    out[3] = uint8_t(exponent + 128);
}

// rgb holds width x height x 3 floats, top row first.
inline std::string hdrEncode(int32_t width, int32_t height, const std::vector<float>& rgb)
{
    std::string file =
        "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y " + std::to_string(height) + " +X " + std::to_string(width) + "\n";
    const bool runLength = width >= 8 && width <= 32767;
    std::vector<uint8_t> scanline(size_t(width) * 4);
    for (int32_t y = 0; y < height; ++y)
    {
        for (int32_t x = 0; x < width; ++x)
            hdrEncodePixel(&rgb[(size_t(y) * size_t(width) + size_t(x)) * 3], &scanline[size_t(x) * 4]);
        if (!runLength)
        {
            file.append(scanline.begin(), scanline.end());
            continue;
        }
        file += char(2);
        file += char(2);
        file += char(width >> 8);
        file += char(width & 0xFF);
        for (int c = 0; c < 4; ++c)
            for (int32_t x = 0; x < width;)
            {
                // A count up to 128 announces literal bytes and a greater one a repeat, so width
                // 300 is split into 128, 128 and 44.
                const int32_t count = std::min(width - x, 128);
                file += char(count);
                for (int32_t i = 0; i < count; ++i, ++x)
                    file += char(scanline[size_t(x) * 4 + size_t(c)]);
            }
    }
    return file;
}
