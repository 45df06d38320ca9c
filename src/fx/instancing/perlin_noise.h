#pragma once
#include <array>
#include <cstdint>

// Gradient noise over a field that repeats every 256 units; the tables come from a fixed seed, so every
// build of them, in every run, samples the same field.
class PerlinNoise
{
  public:
    PerlinNoise();
    virtual ~PerlinNoise() = default;

    // Zero at every point with integer coordinates.
    float Noise(float x, float y, float z) const;

    std::array<std::array<float, 3>, 256> gradients; // unit vectors
    std::array<int32_t, 512> permutation;            // 256 + i repeats i
};

// The one process-wide field, built on the first call.
const PerlinNoise& GetPerlinNoise();
