// Writes the loader image shown while projects load: a dark vertical gradient with a bright bar.
#include "tools/png_file.h"

#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: loader_image <output.png>\n");
        return 1;
    }
    constexpr uint32_t width = 320, height = 180;
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
            // Half-open ranges: 8 rows centred on the height and 240 columns, leaving 40 pixels
            // free at either side.
            const bool bar = y >= 86 && y < 94 && x >= 40 && x < 280;
            // Multiplying before the integer division keeps the slope, as y / height alone would
            // be 0. The shade runs from 16 on the top row to 16 + 4296 / 180 = 39 on the bottom
            // row.
            const uint8_t shade = uint8_t(16 + y * 24 / height);
            p[0] = bar ? 230 : shade;
            p[1] = bar ? 170 : shade;
            p[2] = bar ? 60 : uint8_t(shade + 8);
        }
    return writePngFile(argv[1], pixels, width, height, 3) ? 0 : 1;
}
