#pragma once
// The 4-point ramp: 256 values through four control values, computed on the CPU and uploaded every frame.
#include "fx/texture/texture_generator.h"

#include <array>

struct CpuImage;

constexpr int32_t kRampTexels = 256;

// The ramp of one mode ("Interpolation Type" clamped to 0 .. 2 and truncated: discrete, linear, Bezier).
std::array<float, kRampTexels> rampValues(float interpolationType, const std::array<float, 4>& values);

class texgen4pointrampfx : public TextureComponent<texgen4pointrampfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    using TextureComponent::TextureComponent;
    ~texgen4pointrampfx() override;

    void Build();
    void Generate(Timestep timestep);

    Cvar interpolationType, v0, v1, v2, v3, baseValue, scale, colorGradient;
    CpuImage* staging = nullptr;
};
