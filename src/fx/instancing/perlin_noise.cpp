/*
 * Builds a table of 256 unit gradients and a shuffled permutation from a fixed seed, then blends
 * the gradients at the eight corners of the cell round a point. The constructor fills both tables
 * and Noise() only reads them.
 */
#include "fx/instancing/perlin_noise.h"

#include <cmath>
#include <random>
#include <utility>

namespace
{
constexpr uint32_t kSeed = 2016;

// A uniform draw in [0, 1) from two 32-bit outputs, low word first; no library distribution, so the tables
// do not depend on the standard library's implementation.
float gradientComponent(std::mt19937& generator)
{
    const double low = generator();
    const double high = generator();
    const double u = (low + high * 4294967296.0) / 18446744073709551616.0;
    // Stretches u to the range -1 to 1: u = 0.25 gives -0.5.
    return float(2.0 * u - 1.0);
}

float fade(float t) { return t * t * t * (t * (6.0f * t - 15.0f) + 10.0f); }

struct Cell
{
    int32_t index;  // 0 .. 255
    float fraction; // 0 .. 1
};

Cell cellOf(float coordinate)
{
    const float fl = std::floor(coordinate);
    const int32_t whole = int32_t(fl);
    // The mask also wraps negative cells: -0.25 has floor -1, which gives index 255 and fraction
    // 0.75.
    return {whole & 255, coordinate - float(whole)};
}
} // namespace

PerlinNoise::PerlinNoise()
{
    std::mt19937 gradientGenerator(kSeed);
    // Copied before any draw, so the shuffle does not depend on how many draws the rejection loop
    // below uses up. Moving it changes the field.
    std::mt19937 shuffleGenerator = gradientGenerator;
    for (int32_t i = 0; i < 256; ++i)
    {
        float x, y, z, squared;
        do
        {
            z = gradientComponent(gradientGenerator);
            y = gradientComponent(gradientGenerator);
            x = gradientComponent(gradientGenerator);
            squared = x * x + y * y + z * z;
        } while (squared > 1.0f);
        // Points outside the unit sphere were redrawn, which keeps the directions from crowding
        // towards the cube's corners.
        const float length = std::sqrt(squared);
        gradients[i] = {x / length, y / length, z / length};
        permutation[i] = i;
    }
    for (int32_t k = 0; k < 256; ++k)
        std::swap(permutation[k], permutation[(shuffleGenerator() >> 1) & 255]);
    // The repeat spares a wrap in Noise(), where an index plus a permutation value reaches at most
    // 255 + 255 = 510.
    for (int32_t i = 0; i < 256; ++i)
        permutation[256 + i] = permutation[i];
}

float PerlinNoise::Noise(float x, float y, float z) const
{
    const Cell cx = cellOf(x), cy = cellOf(y), cz = cellOf(z);
    auto corner = [&](int32_t i, int32_t j, int32_t k)
    {
        const int32_t h = permutation[((cz.index + k) & 255) +
                                      permutation[((cy.index + j) & 255) + permutation[(cx.index + i) & 255]]];
        const std::array<float, 3>& g = gradients[h];
        return g[0] * (cx.fraction - float(i)) + g[1] * (cy.fraction - float(j)) + g[2] * (cz.fraction - float(k));
    };
    const float a = fade(cx.fraction), b = fade(cy.fraction), c = fade(cz.fraction);
    auto alongX = [&](int32_t j, int32_t k) { return (1.0f - a) * corner(0, j, k) + a * corner(1, j, k); };
    auto alongY = [&](int32_t k) { return (1.0f - b) * alongX(0, k) + b * alongX(1, k); };
    return (1.0f - c) * alongY(0) + c * alongY(1);
}

const PerlinNoise& GetPerlinNoise()
{
    static const PerlinNoise noise;
    return noise;
}
