#pragma once
#include "engine/api/grd_compute.h"

// Each records nothing on an inactive context, and skips its work, after reporting the names, when a name
// the program requires was not bound.
void Dispatch(RenderContext& context, uint32_t x, uint32_t y, uint32_t z);
// The group counts come from the three 32-bit words at the range's offset.
void DispatchIndirect(RenderContext& context, const BufferRange& arguments);
