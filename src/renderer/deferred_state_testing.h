#pragma once
// For tests only: the program keeps every layer state it made for the whole run.
#include "renderer/deferred_state.h"

// Frees a layer's targets and framebuffers (the device lets go of the images once their frame is done) and the
// state itself; clears the current state when it was this one.
void deferredDestroyLayerState(DeferredRendererState* state);
