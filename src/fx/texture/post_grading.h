#pragma once
// Colour grading of the post chain: tonemap curves with lift / gamma / gain, and a 3 x 3 channel mixer.
#include "fx/texture/post_effect.h"

class posttonemapfx : public PostEffect<posttonemapfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    TonemapParams Params(uint32_t width, uint32_t height) const;

    Cvar type, lift, gamma, gain, contrast, exposure, blend, saturation;
    ShaderProgram* program = nullptr;
};

class postcolormixerfx : public PostEffect<postcolormixerfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    ColorMixerParams Params(uint32_t width, uint32_t height) const;

    Cvar redRed, redGreen, redBlue, greenRed, greenGreen, greenBlue, blueRed, blueGreen, blueBlue, hueShift;
    ShaderProgram* program = nullptr;
};
