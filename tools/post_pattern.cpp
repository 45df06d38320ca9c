// Writes the image that the post-effect sample lays on, distorts with and reads in its custom programs: soft
// concentric rings in warm and cool tones whose alpha fades out towards the border.
#include "tools/png_file.h"

#include <cmath>
#include <cstdio>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: post_pattern <output.png>\n");
        return 1;
    }
    constexpr uint32_t size = 256;
    std::vector<uint8_t> pixels(size_t(size) * size * 4);
    for (uint32_t y = 0; y < size; ++y)
        for (uint32_t x = 0; x < size; ++x)
        {
            const float u = (float(x) + 0.5f) / size - 0.5f, v = (float(y) + 0.5f) / size - 0.5f;
            const float r = std::sqrt(u * u + v * v);
            const float ring = 0.5f + 0.5f * std::cos(r * 40.0f);
            const float angle = std::atan2(v, u);
            const float fade = std::fmax(0.0f, 1.0f - r * 2.0f);
            uint8_t* p = &pixels[(size_t(y) * size + x) * 4];
            p[0] = uint8_t(255.0f * (0.55f + 0.45f * ring));
            p[1] = uint8_t(255.0f * (0.35f + 0.3f * std::sin(angle * 3.0f) * ring + 0.2f));
            p[2] = uint8_t(255.0f * (0.85f - 0.6f * ring));
            p[3] = uint8_t(255.0f * std::fmin(1.0f, fade * 1.6f));
        }
    return writePngFile(argv[1], pixels, size, size, 4) ? 0 : 1;
}
