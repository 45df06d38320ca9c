#include "fx/instancing/gpu_generator_records.h"

#include "fx/instancing/instance_placement.h"

#include <algorithm>
#include <cmath>

namespace
{
uint32_t above(float value, float threshold) { return value > threshold ? 1u : 0u; }

Vec3Pad padded(vec3 v) { return {v.x, v.y, v.z, 0}; }

int32_t atLeastOne(float value) { return std::max(cvarToInt(value), 1); }
} // namespace

GeneratorCount boundedCount(int64_t asked)
{
    if (asked < 0)
        return {0, true};
    if (asked > int64_t(kMaxPlacedInstances))
        return {kMaxPlacedInstances, true};
    return {uint32_t(asked), false};
}

int32_t cvarToInt(float value)
{
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31: the conversion stays defined.
    return int32_t(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

ImageInstancingRecord imageInstancingRecord(const ImageInstancingSettings& s)
{
    const auto halfTurns = [](vec3 degrees) { return padded({degrees.x / 180, degrees.y / 180, degrees.z / 180}); };
    ImageInstancingRecord record{};
    record.scaleSampling = cvarToInt(s.scaleSampling);
    record.rotationSampling = cvarToInt(s.rotationSampling);
    record.colorSampling = cvarToInt(s.colorSampling);
    record.plane = cvarToInt(s.plane);
    record.gridPattern = cvarToInt(s.gridPattern);
    record.alignRotationToImage = above(s.alignRotationToImage, 0.5f);
    record.dimensions[0] = s.dimensions[0];
    record.dimensions[1] = s.dimensions[1];
    record.columns = atLeastOne(s.replicas[0]);
    record.rows = atLeastOne(s.replicas[1]);
    record.baseScale = padded(s.baseScale);
    record.scaleFactor = padded(s.scaleFactor);
    record.displacementFactor = padded(s.displacementFactor);
    record.baseRotation = halfTurns(s.baseRotationDegrees);
    record.rotationFactor = halfTurns(s.rotationFactorDegrees);
    record.colorFactor = s.colorFactor;
    std::copy(std::begin(s.images), std::end(s.images), record.images);
    return record;
}

GeneratorCount imageInstancingCount(const ImageInstancingRecord& record)
{
    return boundedCount(int64_t(record.columns) * int64_t(record.rows));
}

GridCells gridCells(vec3 resolution)
{
    return {atLeastOne(resolution.x), atLeastOne(resolution.y), atLeastOne(resolution.z)};
}

uint64_t gridThreads(GridCells grid) { return uint64_t(grid.x) * uint64_t(grid.y) * uint64_t(grid.z); }

GeneratorCount maxInstancesCount(float maxInstances) { return boundedCount(atLeastOne(maxInstances)); }

Matrix boxWorldMatrix(vec3 p, vec3 d) { return {{d.x, 0, 0, p.x, 0, d.y, 0, p.y, 0, 0, d.z, p.z, 0, 0, 0, 1}}; }

TraceBouncesRecord traceBouncesRecord(const Matrix& itemMatrix, uint32_t sourceSetCount)
{
    return {itemMatrix, std::max(sourceSetCount, 1u)};
}

GeneratorCount traceBouncesCount(float bounces, uint32_t sourceCount)
{
    return boundedCount(int64_t(atLeastOne(bounces)) * int64_t(std::max(sourceCount, 1u)));
}

Matrix directionalLightWindow(float w, float h, float farPlane)
{
    return {{w, 0, 0, -0.5f * w, 0, h, 0, -0.5f * h, 0, 0, farPlane, 0, 0, 0, 0, 1}};
}

GeneratorCount lightInstancingCount(float replicas) { return boundedCount(cvarToInt(replicas)); }
