// Writes the split-sum environment BRDF table for GGX: 256 x 256 texels of two half floats
// (scale and bias applied to F0), N.V along a row, roughness down the rows.
#include "tools/half_float.h"

#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
constexpr int kSize = 256;
constexpr uint32_t kSamples = 1024;

// Mirrors the 32 bits by swapping ever smaller groups, then multiplies by 2^-32 to get a fraction:
// 1 gives 0.5, 2 gives 0.25 and 3 gives 0.75.
float radicalInverse(uint32_t bits)
{
    bits = (bits << 16u) | (bits >> 16u);
    bits = ((bits & 0x55555555u) << 1u) | ((bits & 0xAAAAAAAAu) >> 1u);
    bits = ((bits & 0x33333333u) << 2u) | ((bits & 0xCCCCCCCCu) >> 2u);
    bits = ((bits & 0x0F0F0F0Fu) << 4u) | ((bits & 0xF0F0F0F0u) >> 4u);
    bits = ((bits & 0x00FF00FFu) << 8u) | ((bits & 0xFF00FF00u) >> 8u);
    return float(bits) * 2.3283064365386963e-10f;
}

// Shadowing for one direction: 1 when k is 0 or nDotX is 1, falling towards 0 at grazing angles.
float smithG1(float nDotX, float k) { return nDotX / (nDotX * (1.0f - k) + k); }

// Averages over half vectors drawn from the GGX distribution. nDotV must be above 0, as it is a
// divisor.
void integrate(float nDotV, float roughness, float& scale, float& bias)
{
    // Puts the normal on the z axis and the view vector in the xz plane, so no y component is
    // needed below.
    const float vx = sqrtf(1.0f - nDotV * nDotV), vz = nDotV;
    const float a = roughness * roughness;
    const float k = a / 2.0f; // Schlick-GGX for image-based lighting
    scale = bias = 0.0f;
    for (uint32_t i = 0; i < kSamples; ++i)
    {
        const float u = float(i) / kSamples, v = radicalInverse(i);
        const float phi = 2.0f * float(M_PI) * u;
        // Maps v to a GGX half-vector angle: v = 0 gives the normal itself, and larger v tilts
        // further away.
        const float cosTheta = sqrtf((1.0f - v) / (1.0f + (a * a - 1.0f) * v));
        const float sinTheta = sqrtf(1.0f - cosTheta * cosTheta);
        const float hx = sinTheta * cosf(phi), hz = cosTheta;
        const float vDotH = vx * hx + vz * hz;
        // The z part of the view vector reflected about the half vector, L = 2(V.H)H - V.
        const float lz = 2.0f * vDotH * hz - vz;
        const float nDotL = lz, nDotH = hz;
        // Directions below the surface add nothing but still count in the division by kSamples.
        if (nDotL <= 0.0f || vDotH <= 0.0f)
            continue;
        const float g = smithG1(nDotL, k) * smithG1(nDotV, k);
        const float gVis = g * vDotH / (nDotH * nDotV);
        // Schlick's Fresnel weight splits the sum: (1 - fc) multiplies F0 and fc is the part
        // independent of it.
        const float fc = powf(1.0f - vDotH, 5.0f);
        scale += (1.0f - fc) * gVis;
        bias += fc * gVis;
    }
    scale /= kSamples;
    bias /= kSamples;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        fprintf(stderr, "usage: brdf_table <output.raw>\n");
        return 1;
    }
    std::vector<uint16_t> texels(kSize * kSize * 2);
    for (int y = 0; y < kSize; ++y)
        for (int x = 0; x < kSize; ++x)
        {
            float scale, bias;
            // Samples at texel centres, so neither input reaches 0; the smallest is 0.5 / 256.
            integrate((x + 0.5f) / kSize, (y + 0.5f) / kSize, scale, bias);
            texels[(y * kSize + x) * 2 + 0] = halfFromFloat(scale);
            texels[(y * kSize + x) * 2 + 1] = halfFromFloat(bias);
        }
    FILE* f = fopen(argv[1], "wb");
    if (!f || fwrite(texels.data(), 2, texels.size(), f) != texels.size())
    {
        fprintf(stderr, "brdf_table: cannot write %s\n", argv[1]);
        return 1;
    }
    // Buffered data may be written only on closing, so a failure there also fails the tool.
    return fclose(f) == 0 ? 0 : 1;
}
