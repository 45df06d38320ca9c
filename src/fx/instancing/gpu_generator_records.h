#pragma once
// What the GPU instancing generators work out on the CPU for their compute programs: the instance counts they
// ask for, their grids and matrices. Plain functions of cvar values, checked without a device.
#include "core/math.h"

#include <cstdint>

// A count asked by a cvar or a grid, in 64 bits so that a product cannot wrap, bounded to what one generator
// may write (kMaxPlacedInstances).
struct GeneratorCount
{
    uint32_t count = 0;
    bool clamped = false; // the asked count was above the bound, or negative
};
GeneratorCount boundedCount(int64_t asked);

// A cvar value truncated toward zero into an i32; NaN gives 0 and values beyond the range saturate.
int32_t cvarToInt(float value);

// Image indices of the image generator's textures.
enum ImageSlot
{
    ImageColor,
    ImageScale,
    ImageDisplacement,
    ImageRotation,
    ImageMask,
    ImageSlotCount
};

// The image generator's columns x rows, each asked by "Replicas" and at least 1.
struct ImageGrid
{
    int32_t columns, rows;
};
ImageGrid imageInstancingGrid(float columns, float rows);
GeneratorCount imageInstancingCount(ImageGrid grid);

// A grid of cells over a box: volume and voxelizer instancing.
// The grid's cells, each at least 1.
struct GridCells
{
    int32_t x, y, z;
};
GridCells gridCells(vec3 resolution);
uint64_t gridThreads(GridCells grid);
// "Max Instances" of at least 1, bounded.
GeneratorCount maxInstancesCount(float maxInstances);
// The box scaled by its dimensions and moved to its position.
Matrix boxWorldMatrix(vec3 position, vec3 dimensions);

// The source instances each invocation traces from: the source set's count, at least 1.
uint32_t traceBouncesSourceCount(uint32_t sourceSetCount);
// Bounces (at least 1) x v.
GeneratorCount traceBouncesCount(float bounces, uint32_t sourceCount);

// The directional light's window: diag(w, h, far, 1) x T(-0.5, -0.5, 0), the depth map's unit square onto the
// light's orthographic window.
Matrix directionalLightWindow(float width, float height, float farPlane);
// "replicas" bounded to 0..kMaxPlacedInstances; negative values clamp to 0 and count as clamped.
GeneratorCount lightInstancingCount(float replicas);
