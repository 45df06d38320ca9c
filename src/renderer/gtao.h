#pragma once
#include <cstdint>

namespace GFXAPI
{
struct Framebuffer;
}
struct TextureHandle;

// Group counts of the two passes for a G-buffer whose first colour texture is width x height.
struct GtaoGroups
{
    uint32_t pyramidX, pyramidY; // 16 x 16 threads per group
    uint32_t mainX, mainY;       // 8 x 8
};
GtaoGroups gtaoGroupCounts(int32_t width, int32_t height);

// The view-space depth pyramid, made on the first RenderGTAO at the G-buffer's size; null before.
TextureHandle* gtaoDepthPyramid();

void gtaoInitPrograms();
// Writes the ambient-occlusion term of the current frame into target ("txtDeferredHBAO"); gbuffer is the
// current state's "deferred_deep".
void RenderGTAO(GFXAPI::Framebuffer* gbuffer, TextureHandle* target, float radius);
