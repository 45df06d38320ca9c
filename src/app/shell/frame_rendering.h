#pragma once
#include "app/startup.h"

#include <vector>

struct ImageResource;
struct TextureHandle;
class RenderContext;

// Every image record of the current registry, in the registry's name order.
std::vector<ImageResource*> collect_image_resources();
// The colour image of the last non-layer image record of the current project; null when there is none.
TextureHandle* publishedImage();

// The size record project loading returns; the layer renderer renders with it.
extern RenderSize layerRenderSize;
// On at start; prewarming switches it off for the run.
extern bool hotReloadEnabled;

void onFrame();
// True when the production has ended (outside the editor, after 295 seconds); forced frames never end it.
bool RenderFrame(float time, bool forced);
void renderLayers(const RenderSize& size, float time);
void renderContextClear(RenderContext* context);
