#pragma once
#include "core/math.h"
#include "engine/api/resource_binding.h"

#include <cstdint>
#include <vector>

// The head of "ApplySkinningParamsBuffer"; the joint matrices follow it, row-major (a test holds the record
// against the program's block).
struct SkinningParamsHeader
{
    uint32_t vertexCount;
    uint32_t cardSlot;
    uint32_t reserved[2];
};
// Room of the joint palette: the parameter buffer holds the header and this many matrices.
constexpr uint32_t kSkinningMaxJoints = 1024;
constexpr uint64_t kSkinningParamsBytes = sizeof(SkinningParamsHeader) + 64ull * kSkinningMaxJoints;

// The GPU half of skinning: uploads the skinning matrices of a posed skeleton and rewrites card `slot` of the
// geometry's "VTXCoords" and "VTXNormals" from their rest-pose copies ("VTXCoordsCopy", "VTXNormalsCopy"),
// weighted by "VTXBonesWeights" (a vertex: joint 0, weight 0, joint 1, weight 1, ... as 16-bit values, the
// weights unsigned-normalised). `geometry` holds the geometry's attribute buffers and its record
// ("GeometryInformationBuffer"). The written attributes are ready for any later pass when it returns.
void applySkinningPalette(const BufferBindings& geometry, uint32_t vertexCount, uint32_t cardCount, int32_t slot,
                          const std::vector<Matrix>& skinningMatrices);

// The parameter buffer "ApplySkinningParamsBuffer"; made by the first call.
GpuBufferHandle* skinningParamsBuffer();
