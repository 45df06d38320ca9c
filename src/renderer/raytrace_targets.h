#pragma once

struct TextureHandle;

// The ray tracer's process-wide images, made by the first ray tracer and kept for the run. The lighting and
// composite read them through these handles; before any ray tracer exists the holder is empty.
struct RaytraceTargets
{
    TextureHandle* raytrace = nullptr;
    TextureHandle* glassReflection = nullptr;
    TextureHandle* composite = nullptr;
    TextureHandle* hitReflection = nullptr;   // "{0}:hitDirectionPrimitiveIDReflection"
    TextureHandle* hitTransparency = nullptr; // "{0}:hitDirectionPrimitiveIDTransparency"
    TextureHandle* shadedReflection = nullptr;
    TextureHandle* shadedTransparency = nullptr;
};

// Null until a ray tracer made the images.
const RaytraceTargets* raytraceTargets();
void raytraceSetTargets(const RaytraceTargets& targets);
