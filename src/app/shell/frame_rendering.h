#pragma once
#include "app/startup.h"
#include "graph/resource_registry.h"

#include <vector>

struct ImageResource;
struct TextureHandle;
class RenderContext;

// The size record project loading returns; the layer renderer renders with it.
extern RenderSize layerRenderSize;
// On at start; prewarming switches it off for the run.
extern bool hotReloadEnabled;

void onFrame();
// True when the production has ended (outside the editor, after 295 seconds); forced frames never end it.
bool RenderFrame(float time, bool forced);
// The frame's layers; in the editor also the project "Preview Selected Project" names when no layer draws it, in a
// state of its own, for the editor's windows alone.
void renderLayers(const RenderSize& size, float time);
// Start-up's warm-up: renders every project of the list twice near its start (forced frames, shown nowhere) and
// returns once the device has run them.
// True when a warm-up frame published a picture: without one a recording could write no frame.
bool prewarmProjects();
// Start-up's last step outside the editor: the recorder steps the clock by frames, the player follows its music.
// Without music it can play, the player's clock starts with the first shown frame, as the music would: the warm-up
// and whatever else ran since the clock was reset do not count as show time.
void startShowTime(AppMode mode);
void renderContextClear(RenderContext* context);
