#pragma once
// The audio loopback generator: a spectrogram of the system's audio output, scrolled down one row per frame with
// the newest 512-bin spectrum on top, filled on the CPU and uploaded whole.
#include "fx/texture/texture_generator.h"

struct AudioRingBuffer;
struct CpuImage;

// Moves the image's rows down by one (the last drops out) and writes min(width, 512) bins as halves into row 0.
// Only "r16f" images take a spectrum.
void spectrogramScroll(CpuImage& image, const float* bins);

class texgenloopbackfx : public TextureComponent<texgenloopbackfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const TextureOutputRow row;
    using TextureComponent::TextureComponent;
    ~texgenloopbackfx() override;

    void Build();
    void PostConfigure() override;
    void VariableResourceModified(Cvar* cvar) override;
    // Remakes texture and history at "Width" x "Height" of "Type", black.
    void RebuildTexture();
    // Starts the capture on the first call in the process and takes one spectrum from it.
    void Generate(Timestep timestep);
    // One frame from the given ring; without one (no capture) the texture keeps what it has.
    void Advance(const AudioRingBuffer* ring);

    Cvar type, width, height;
    CpuImage* history = nullptr;
};
