#pragma once
// For tests only: the program renders at one size for the whole run.
#include <cstddef>

// Frees the layer states the layer renderer made at the size of their first frame and forgets which project drew
// at each position, so that the next frame makes them at the current render size.
void releaseLayerStates();
// The layer states made so far, one a layer position.
size_t layerStateCount();
