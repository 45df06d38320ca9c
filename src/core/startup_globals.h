#pragma once
#include "core/math.h"

#include <array>
#include <atomic>
#include <cstdint>

// Process-wide values shared by several subsystems, complete before main runs.

struct VertexAttributeDesc
{
    int32_t slot;
    int32_t kind;
    int32_t components;
    const char* name; // also the shader attribute name
};
constexpr int kVertexAttributeCount = 8;
extern const VertexAttributeDesc vertexAttributeDescs[kVertexAttributeCount];

struct BoundingBox
{
    vec3 min;
    vec3 max;
};
extern const BoundingBox emptyBox;
extern const BoundingBox unitBox;
extern const BoundingBox signedUnitBox;

// Persistent 64-bit uuids; seeded with the start time in seconds shifted left by 10.
extern std::atomic<uint64_t> nextUuid;

extern const char* const shaderCacheFolder;
extern const char* const shaderTmpGlslFolder;
extern const char* const applySkinningParamsBufferName;
extern const char* const instanceParamsBufferName;

constexpr int kMaterialParamRecords = 512;
constexpr int kMaterialParamWords = 34;
using MaterialParamTable = std::array<std::array<uint32_t, kMaterialParamWords>, kMaterialParamRecords>;
extern MaterialParamTable materialParamTable;

constexpr size_t kRibbonScratchBytes = 64000000;
// Scratch memory of the ribbon particle renderer, allocated at start and never freed.
extern uint8_t* const ribbonScratch;
