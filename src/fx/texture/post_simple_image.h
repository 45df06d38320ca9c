#pragma once
// Simple image 2D: lays a colour image, with an optional alpha image, over the source through a screen
// transform, a value scale and base, one of five operations and a saturation control.
#include "fx/texture/post_effect.h"
#include "shaders/shader_program.h"

class postsimpleimage2dfx : public PostEffect<postsimpleimage2dfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    // The block in the given layout for the bound images and a target of width x height.
    GpuBlock Params(const BlockLayoutInfo* layout, BoundImage color, BoundImage alpha, uint32_t width,
                    uint32_t height) const;

    Cvar colorTexture, alphaTexture, colorRepeat, alphaRepeat;
    Cvar colorRotation, colorScreenScale, colorTranslation, alphaRotation, alphaScreenScale, alphaTranslation,
        linkAlpha; // the "Transform" branch
    OwnedProgram program;
};
