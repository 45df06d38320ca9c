/*
 * Turns cvar floats into the grids, instance counts and matrices that the generators hand to their
 * compute programs. Counts and grid sizes go through cvarToInt, are raised to 1 where a zero would
 * empty a grid, and the counts end in boundedCount.
 */
#include "fx/instancing/gpu_generator_records.h"

#include "fx/instancing/instance_placement.h"

#include <algorithm>
#include <cmath>

namespace
{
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
    // std::clamp hands NaN back unchanged, and converting it to an integer is undefined, so it has
    // to leave here.
    if (std::isnan(value))
        return 0;
    // 2147483520 is the largest float below 2^31: the conversion stays defined.
    return int32_t(std::clamp(value, -2147483648.0f, 2147483520.0f));
}

ImageGrid imageInstancingGrid(float columns, float rows) { return {atLeastOne(columns), atLeastOne(rows)}; }

GeneratorCount imageInstancingCount(ImageGrid grid) { return boundedCount(int64_t(grid.columns) * int64_t(grid.rows)); }

GridCells gridCells(vec3 resolution)
{
    return {atLeastOne(resolution.x), atLeastOne(resolution.y), atLeastOne(resolution.z)};
}

uint64_t gridThreads(GridCells grid) { return uint64_t(grid.x) * uint64_t(grid.y) * uint64_t(grid.z); }

GeneratorCount maxInstancesCount(float maxInstances) { return boundedCount(atLeastOne(maxInstances)); }

Matrix boxWorldMatrix(vec3 p, vec3 d) { return {{d.x, 0, 0, p.x, 0, d.y, 0, p.y, 0, 0, d.z, p.z, 0, 0, 0, 1}}; }

uint32_t traceBouncesSourceCount(uint32_t sourceSetCount) { return std::max(sourceSetCount, 1u); }

GeneratorCount traceBouncesCount(float bounces, uint32_t sourceCount)
{
    return boundedCount(int64_t(atLeastOne(bounces)) * int64_t(std::max(sourceCount, 1u)));
}

Matrix directionalLightWindow(float w, float h, float farPlane)
{
    // With w = 10, x = 0 lands on -5 and x = 1 on 5; depth 0..1 becomes 0..farPlane.
    return {{w, 0, 0, -0.5f * w, 0, h, 0, -0.5f * h, 0, 0, farPlane, 0, 0, 0, 0, 1}};
}

// Skips atLeastOne on purpose of range: 0 is a valid, unclamped count, while -3 gives 0 and counts
// as clamped.
GeneratorCount lightInstancingCount(float replicas) { return boundedCount(cvarToInt(replicas)); }
