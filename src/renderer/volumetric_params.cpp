#include "renderer/volumetric_params.h"

VoxelFogParams voxelFogParams(const VoxelLightingSettings& r)
{
    return {r.lightSmoothingPositionFactor,
            r.lightSmoothingNormalFactor,
            r.lightSmoothingColorFactor,
            r.lightFalloff,
            r.occlusionFalloff,
            r.lightTraceDistanceScale,
            r.traceMaxRange,
            r.reprojectionTolerance,
            r.scattering,
            r.samplingMip,
            r.traceStep,
            0,
            {r.noiseOffset[0], r.noiseOffset[1], r.noiseOffset[2]},
            0,
            {r.tintColor[0], r.tintColor[1], r.tintColor[2]},
            r.noiseBase,
            r.noiseStrength,
            r.temporalAccumulationFactor};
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
