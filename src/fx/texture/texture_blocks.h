#pragma once
// The parameter blocks of the texture generators and processors, packed on the CPU apart from their upload.
#include "core/math.h"
#include "graph/gpu_block.h"

#include <cstdint>

inline constexpr const char* kFromDepthBlock = "FromDepthParamsBuffer";
inline constexpr const char* kMaskFromDepthBlock = "MaskFromDepthParamsBuffer";
inline constexpr const char* kMaskFromTagsBlock = "MaskFromTagsParamsBuffer";
inline constexpr const char* kFromNormalBlock = "FromNormalParamsBuffer";
inline constexpr const char* kTextureProcessBlock = "TextureProcessParamsBuffer";

// A G-buffer generator's block, packed by member name into the layout its program declares: opened by the
// target's size and its inverse ("size", "size_inv"); the settings the shader reads as they are fill the rest
// from the generator's descriptor rows.
GpuBlock generatorParams(const BlockLayoutInfo* layout, const char* block, int32_t width, int32_t height);

// The mask's switches go to the shader as the cvar values truncated to integers.
struct MaskFromDepthFlags
{
    float repeat = 0.0f;
    float worldspaceDepth = 0.0f;
    float invert = 0.0f;
    float includeBackground = 0.0f;
};
GpuBlock maskFromDepthParams(const BlockLayoutInfo* layout, int32_t width, int32_t height,
                             const MaskFromDepthFlags& flags);

// The custom generator's and processor's blocks are declared by users' programs, which start from the default
// programs' declarations: packed by those member names into the layout the user's program declares.
// The custom generator's block: the target's size as given and its inverse; its rows fill the parameters.
GpuBlock texGenCustomParams(const BlockLayoutInfo* layout, float width, float height);
// The custom processor's block: the target's size and its inverse and the source's texture record; its rows fill
// the parameters.
GpuBlock texProcessCustomParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t sourceFlipY);

// The merge processor's block, packed by member name: the target's size and the sources' texture records
// (the second's flip is 0 when there is no second source texture); its descriptor rows fill the rest.
GpuBlock textureMergeParams(const BlockLayoutInfo* layout, int32_t width, int32_t height, int32_t flipY1,
                            int32_t flipY2);
