#pragma once

class RenderContext;

// Named regions of GPU commands for graphics debuggers. Each records nothing when the driver has no debug
// markers.
void DebugMarkerBegin(RenderContext& context, const char* name);
void DebugMarkerEnd(RenderContext& context);
// The same on a context of their own, for code without one at hand; inside a root context the markers land
// between the surrounding passes.
void GpuMarkerBegin(const char* name);
void GpuMarkerEnd();
// Whether markers reach the driver; callers skip building marker names otherwise.
bool GpuMarkersAvailable();
