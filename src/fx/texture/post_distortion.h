/*
 * Declares two effects that follow the same pattern: Build makes the program, and Render needs it
 * to draw source into destination.
 */
#pragma once
// Screen distortions of the post chain: displacement by an image and radial chromatic aberration.
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

class postdisplacefx : public PostEffect<postdisplacefx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);

    // An unset mask or displacement image reads as white; an unset displaced image means the
    // source picture.
    Cvar mask, displacementImage, displacedImage, includedTags;
    OwnedProgram program;
};

class postaberrationfx : public PostEffect<postaberrationfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);

    Cvar includedTags;
    OwnedProgram program;
};
