#pragma once
// Depth of field: a circle of confusion from the layer's scene depth blurs the source, with an auto focus that
// a compute pass keeps in a small GPU buffer from frame to frame.
#include "fx/texture/post_effect.h"

struct GpuBufferHandle;

class postdepthoffieldfx : public PostEffect<postdepthoffieldfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using PostEffect::PostEffect;
    ~postdepthoffieldfx() override;

    void Build();
    void Render(Camera* camera, GFXAPI::Framebuffer* source, GFXAPI::Framebuffer* destination, Timestep timestep);
    DepthOfFieldSettings Settings() const;

    Cvar focusPoint, focusScale, adaptationSpeed, area, bias, points, tracking, debugBlurSize;
    GFXAPI::Framebuffer* cocFramebuffer = nullptr;
    GpuBufferHandle* dynamicParams = nullptr;
};
