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
    // The block in the given layout, seen through the camera into a destination of width x height.
    GpuBlock Params(const BlockLayoutInfo* layout, const Camera& camera, uint32_t width, uint32_t height,
                    float delta) const;

    Cvar focusPoint, focusScale, adaptationSpeed, points, debugBlurSize;
    GFXAPI::Framebuffer* cocFramebuffer = nullptr;
    GpuBufferHandle* dynamicParams = nullptr;
};
