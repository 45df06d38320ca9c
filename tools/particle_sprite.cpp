// Writes the soft round sprite that the samples' blended particles carry as their albedo texture: white in the
// middle, falling smoothly to black at the rim, so that each added quad lights a soft disc instead of a square.
#include "tools/png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: particle_sprite <output.png>\n");
        return 1;
    }
    constexpr uint32_t size = 64;
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float u = (float(x) + 0.5f) / float(size) * 2.0f - 1.0f;
            const float v = (float(y) + 0.5f) / float(size) * 2.0f - 1.0f;
            const float falloff = std::max(1.0f - (u * u + v * v), 0.0f);
            const auto level = uint8_t(std::lround(255.0f * falloff * falloff));
            uint8_t* p = &pixels[(size_t(y) * size + x) * 4];
            p[0] = p[1] = p[2] = p[3] = level;
        }
    return writePngFile(argv[1], pixels, size, size, 4) ? 0 : 1;
}
