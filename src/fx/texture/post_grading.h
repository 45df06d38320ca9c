#pragma once
// Colour grading of the post chain: tonemap curves with lift / gamma / gain, and a 3 x 3 channel mixer.
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

class posttonemapfx : public PostEffect<posttonemapfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    // The block in the given layout for a destination of width x height.
    GpuBlock Params(const BlockLayoutInfo* layout, uint32_t width, uint32_t height) const;

    Cvar lift, gamma, gain;
    OwnedProgram program;
};

class postcolormixerfx : public PostEffect<postcolormixerfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    GpuBlock Params(const BlockLayoutInfo* layout, uint32_t width, uint32_t height) const;

    OwnedProgram program;
};
