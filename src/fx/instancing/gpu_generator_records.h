#pragma once
// The parameter records the GPU instancing generators hand to their compute programs, and the instance counts
// they ask for. Plain functions of cvar values, so that every record can be checked without a device.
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

struct Vec3Pad
{
    float x = 0, y = 0, z = 0;
    uint32_t pad = 0;
};

// Remap and clamp of one image cvar, with the orientation flag of the texture actually bound.
struct ImageBlock
{
    uint32_t orientation = 0;
    uint32_t clip01 = 0;
    float remapFrom = 0;
    float remapTo = 1;
};

// Image indices of ImageInstancingSettings::images and of the record's blocks.
enum ImageSlot
{
    ImageColor,
    ImageScale,
    ImageDisplacement,
    ImageRotation,
    ImageMask,
    ImageSlotCount
};

struct ImageInstancingSettings
{
    float plane = 2;
    float scaleSampling = 0, rotationSampling = 0, colorSampling = 0;
    float gridPattern = 0;
    float alignRotationToImage = 1;
    float dimensions[2] = {10, 10};
    float replicas[2] = {8, 8};
    vec3 baseScale{0, 0, 0};
    vec3 scaleFactor{1, 1, 1};
    vec3 displacementFactor{1, 1, 1};
    vec3 baseRotationDegrees{0, 0, 0};
    vec3 rotationFactorDegrees{1, 1, 1};
    float colorFactor = 1;
    ImageBlock images[ImageSlotCount];
};

struct ImageInstancingRecord
{
    uint32_t zero0;
    int32_t scaleSampling;
    int32_t rotationSampling;
    int32_t colorSampling;
    uint32_t zero16;
    int32_t plane;
    int32_t gridPattern;
    uint32_t alignRotationToImage;
    float dimensions[2];
    int32_t columns;
    int32_t rows;
    Vec3Pad baseScale;
    Vec3Pad scaleFactor;
    Vec3Pad displacementFactor;
    Vec3Pad baseRotation;   // degrees / 180
    Vec3Pad rotationFactor; // degrees / 180
    float colorFactor;
    uint32_t zero132[3];
    ImageBlock images[ImageSlotCount];
};
static_assert(sizeof(ImageInstancingRecord) == 224);
ImageInstancingRecord imageInstancingRecord(const ImageInstancingSettings& s);
// columns x rows of the record.
GeneratorCount imageInstancingCount(const ImageInstancingRecord& record);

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

struct TraceBouncesRecord
{
    Matrix itemMatrix;
    uint32_t sourceCount; // v: the source set's count, at least 1
};
static_assert(sizeof(TraceBouncesRecord) == 68);
TraceBouncesRecord traceBouncesRecord(const Matrix& itemMatrix, uint32_t sourceSetCount);
// Bounces (at least 1) x v.
GeneratorCount traceBouncesCount(float bounces, uint32_t sourceCount);

// The directional light's window: diag(w, h, far, 1) x T(-0.5, -0.5, 0), the depth map's unit square onto the
// light's orthographic window.
Matrix directionalLightWindow(float width, float height, float farPlane);
// "replicas" bounded to 0..kMaxPlacedInstances; negative values clamp to 0 and count as clamped.
GeneratorCount lightInstancingCount(float replicas);
