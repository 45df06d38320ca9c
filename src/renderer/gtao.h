#pragma once
#include <cstdint>

class GpuBlock;
struct BlockLayoutInfo;

namespace GFXAPI
{
struct Framebuffer;
}
struct TextureHandle;

// The passes work in blocks of 16 x 16 pixels: the pyramid gives each block one thread (8 per group) and lists
// the blocks that hold a surface; the occlusion runs one 16 x 16 group per listed block.
struct GtaoGroups
{
    uint32_t pyramidX, pyramidY;
    uint32_t blocks; // the longest list: every block of the image
};
// For a G-buffer whose first colour texture is width x height.
GtaoGroups gtaoGroupCounts(int32_t width, int32_t height);

// The view-space depth pyramid, made on the first RenderGTAO at the G-buffer's size; null before.
TextureHandle* gtaoDepthPyramid();

// The occlusion pass's settings block; the scene player's rows fill it.
inline constexpr const char* kGtaoParamsBlock = "GTAOParamsBuffer";

inline constexpr const char* kGtaoDepthMipsBlock = "GTAOGenerateDepthMipsParamsBuffer";
// The depth pyramid pass's block: the fixed radii it prepares the pyramid for.
GpuBlock gtaoDepthMipsParams(const BlockLayoutInfo* layout);

void gtaoInitPrograms();
// The settings block as the occlusion program declares it; null while the program is not built.
const BlockLayoutInfo* gtaoParamsLayout();
// Writes the ambient-occlusion term of the current frame into target ("txtDeferredHBAO", of the G-buffer's size);
// gbuffer is the current state's "deferred_deep", params the settings block packed in gtaoParamsLayout().
void RenderGTAO(GFXAPI::Framebuffer* gbuffer, TextureHandle* target, const GpuBlock& params);
// Fills target with 1, no occlusion.
void gtaoClearUnoccluded(TextureHandle* target);
