// Paints the sample production's sky as an equirectangular Radiance HDR image: a gradient from a pale horizon
// to a deep blue zenith, a sun with its glow, and a darker ground below the horizon.
#include "tools/radiance_hdr.h"

#include <cmath>
#include <cstdio>

namespace
{
constexpr float kPi = 3.14159265f;

struct Rgb
{
    float r, g, b;
};

Rgb mix(Rgb a, Rgb b, float t) { return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t}; }

// Longitude runs across (0 looks along +x, a quarter turn later along -z), latitude down (the top row looks up).
Rgb skyRadiance(float longitude, float latitude)
{
    const float dx = std::cos(latitude) * std::cos(longitude);
    const float dy = -std::sin(latitude);
    const float dz = -std::cos(latitude) * std::sin(longitude);
    const float elevation = std::asin(dy);

    const Rgb horizon = {0.8f, 0.82f, 0.88f};
    const Rgb zenith = {0.07f, 0.2f, 0.7f};
    const Rgb ground = {0.16f, 0.13f, 0.1f};
    Rgb sky = mix(horizon, zenith, std::pow(std::max(elevation, 0.0f) / (kPi / 2), 0.35f));
    // The ground darkens quickly below a soft horizon line.
    const float below = std::clamp(-elevation / 0.08f, 0.0f, 1.0f);
    Rgb colour = mix(sky, ground, below);

    // Sun low ahead and to the right of the sample camera, in its view.
    const float sunElevation = 9.0f * kPi / 180.0f, sunLongitude = -55.0f * kPi / 180.0f;
    const float sx = std::cos(sunElevation) * std::cos(sunLongitude);
    const float sy = std::sin(sunElevation);
    const float sz = -std::cos(sunElevation) * std::sin(sunLongitude);
    const float cosine = std::clamp(dx * sx + dy * sy + dz * sz, -1.0f, 1.0f);
    const float angle = std::acos(cosine);
    // A soft edge: the disc covers only a few texels of the map.
    const float disc = 40.0f * std::clamp((0.03f - angle) / 0.012f, 0.0f, 1.0f);
    const float glow = 1.6f * std::exp(-angle * 9.0f) * (1.0f - below);
    colour.r += disc + glow;
    colour.g += disc + glow * 0.85f;
    colour.b += disc + glow * 0.6f;
    return colour;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: sky_map <output.hdr>\n");
        return 1;
    }
    const int32_t width = 1024, height = 512;
    std::vector<float> rgb(size_t(width) * height * 3);
    for (int32_t y = 0; y < height; ++y)
        for (int32_t x = 0; x < width; ++x)
        {
            const float longitude = (float(x) / float(width - 1) * 2.0f - 1.0f) * kPi;
            const float latitude = (float(y) / float(height - 1) * 2.0f - 1.0f) * kPi / 2;
            const Rgb c = skyRadiance(longitude, latitude);
            float* out = &rgb[(size_t(y) * width + size_t(x)) * 3];
            out[0] = c.r;
            out[1] = c.g;
            out[2] = c.b;
        }
    const std::string file = hdrEncode(width, height, rgb);
    FILE* out = fopen(argv[1], "wb");
    if (!out || fwrite(file.data(), 1, file.size(), out) != file.size())
    {
        fprintf(stderr, "sky_map: cannot write %s\n", argv[1]);
        return 1;
    }
    fclose(out);
    return 0;
}
