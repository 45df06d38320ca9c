// Writes the picture that the crowd sample lays out as a wall of cubes, each coloured by its texel and sized by
// its brightness: a sunset sky, a bright sun on the horizon and dark hills in front of it.
#include "tools/png_file.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
struct Rgb
{
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: crowd_picture <output.png>\n");
        return 1;
    }
    constexpr uint32_t width = 64, height = 48;
    constexpr float horizon = 30.0f, sunX = 32.0f, sunY = 27.0f, sunRadius = 9.0f;
    const Rgb zenith = {0.10f, 0.05f, 0.30f}, glow = {0.95f, 0.45f, 0.20f}, sun = {1.0f, 0.95f, 0.55f},
              hillNear = {0.02f, 0.10f, 0.12f}, hillFar = {0.10f, 0.22f, 0.30f};
    std::vector<uint8_t> pixels(size_t(width) * height * 3);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x)
        {
            const float fx = float(x) + 0.5f, fy = float(y) + 0.5f;
            Rgb colour = mix(zenith, glow, std::pow(std::clamp(fy / horizon, 0.0f, 1.0f), 1.5f));
            const float sunDistance = std::hypot(fx - sunX, fy - sunY);
            if (sunDistance < sunRadius)
                colour = sun;
            else
                colour = mix(colour, sun, 0.6f * std::exp(-(sunDistance - sunRadius) * 0.35f));
            // Two ridges: the far one in front of the sun's lower half, the near one lower and darker.
            const float farRidge = horizon + 2.0f * std::sin(fx * 0.21f) + 1.5f * std::sin(fx * 0.07f + 1.0f);
            const float nearRidge = horizon + 7.0f + 3.0f * std::sin(fx * 0.13f + 2.0f);
            if (fy > nearRidge)
                colour = hillNear;
            else if (fy > farRidge)
                colour = hillFar;
            uint8_t* p = &pixels[(size_t(y) * width + x) * 3];
            p[0] = uint8_t(255.0f * colour.r);
            p[1] = uint8_t(255.0f * colour.g);
            p[2] = uint8_t(255.0f * colour.b);
        }
    return writePngFile(argv[1], pixels, width, height, 3) ? 0 : 1;
}
