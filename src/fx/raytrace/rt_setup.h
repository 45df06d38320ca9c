#pragma once
#include "graph/gpu_block.h"

#include <cstdint>

class Camera;
class raytracerfx;
struct BlockLayoutInfo;

// The camera and trace settings every ray pass reads; the ray tracer's rows fill its trace settings.
inline constexpr const char* kRTSetupBlock = "RTSetupBuffer";

// What the block takes besides the camera and the ray tracer's rows: the frame's values.
struct RTSetupFrame
{
    float envmapIntensity = 1.0f;
    uint32_t lightCount = 0;
    int32_t gradientIndex = -1;
    float renderWidth = 0.0f;
    float renderHeight = 0.0f;
};

// Pass selectors: both rays in one pass, or the reflection or the transparency pass alone.
inline constexpr int32_t kRTBothPasses = -1;
inline constexpr int32_t kRTReflectionPass = 33;
inline constexpr int32_t kRTTransparencyPass = 32;

// The block in the given layout from the camera and the frame; the caller adds the ray tracer's rows (fill).
GpuBlock rtSetupBlock(const BlockLayoutInfo* layout, const Camera& camera, const RTSetupFrame& frame,
                      int32_t passSelector);
// This frame's values: the render size, the scene player's envmap intensity, the light list and the
// "Reflection Gradient" row.
RTSetupFrame raytracerSetupFrame(const raytracerfx* raytracer);
// The whole block for a pass of the ray tracer, in the layout of the program the pass binds.
GpuBlock raytracerSetup(const BlockLayoutInfo* layout, const raytracerfx* raytracer, const Camera& camera,
                        int32_t passSelector);
