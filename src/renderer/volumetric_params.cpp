#include "renderer/volumetric_params.h"

GpuBlock voxelFogParams(const BlockLayoutInfo* layout, const VoxelLightingSettings& r, const EngineComponent& fog)
{
    GpuBlock block(layout, kVoxelFogBlock);
    block.set("fog_smoothing_position", r.lightSmoothingPositionFactor)
        .set("fog_smoothing_normal", r.lightSmoothingNormalFactor)
        .set("fog_smoothing_color", r.lightSmoothingColorFactor)
        .set("fog_light_falloff", r.lightFalloff)
        .set("fog_occlusion_falloff", r.occlusionFalloff)
        .set("fog_trace_distance_scale", r.lightTraceDistanceScale)
        .set("fog_trace_max_range", r.traceMaxRange)
        .set("fog_reprojection_tolerance", r.reprojectionTolerance)
        .fill(fog);
    return block;
}

VoxelLightingParams voxelLightingParams(const VoxelLightingSettings& r)
{
    return {r.lightSmoothingPositionFactor,
            r.lightSmoothingNormalFactor,
            r.lightSmoothingColorFactor,
            r.lightFalloff,
            r.occlusionFalloff,
            r.lightTraceDistanceScale,
            r.traceMaxRange,
            r.reprojectionTolerance,
            0,
            r.diffuse ? 1 : 0,
            r.specular ? 1 : 0,
            0};
}
