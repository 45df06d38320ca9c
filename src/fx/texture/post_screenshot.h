#pragma once
// Screenshot accumulation: passes the image through and adds every frame into a float image four times the
// render size each way, written as "temp.png" on request.
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

class postscreenshotfx : public PostEffect<postscreenshotfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;
    ~postscreenshotfx() override;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);

    Cvar screenshot, reset;
    OwnedProgram program;
    TextureHandle* supersampled = nullptr;
};

// Shared by every screenshot node: set by a `Reset` press, sent to the next accumulation and cleared there.
extern bool postScreenshotResetPending;
