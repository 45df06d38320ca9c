#pragma once
#include "scene_gpu_fixture.h"

// The ray tracer's images are made once per run, at the layer size of the first ray tracer: every fixture of
// this binary renders at that one size so that the tests pass in one process in any order.
inline constexpr RenderSize kRaytraceLayer = {160, 90};
