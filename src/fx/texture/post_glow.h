#pragma once
// Glow: the bright part of the source, blurred at half resolution in ping-pong passes, added back tinted.
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

class postglowfx : public PostEffect<postglowfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;
    ~postglowfx() override;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);

    Cvar intensity, passes, color, threshold;
    OwnedProgram blur;
    OwnedProgram merge;
    TextureHandle* temp[2] = {};
    GFXAPI::Framebuffer* framebuffer = nullptr;
};
