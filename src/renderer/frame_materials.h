#pragma once
#include "core/math.h"
#include "engine/api/gpu_buffer.h"
#include "graph/gpu_block.h"
#include "graph/surface_material_record.h"

#include <cstdint>
#include <map>
#include <utility>
#include <vector>

class RenderContext;
struct TextureHandle;

constexpr uint32_t kFrameMaterialCapacity = 512;

struct FrameMaterialEntry
{
    Matrix transform{};
    SurfaceMaterialRecord record;
};

// The surfaces drawn this frame. Entry 0 stays zero and stands for "no material".
struct FrameMaterialTable
{
    std::vector<FrameMaterialEntry> entries = std::vector<FrameMaterialEntry>(kFrameMaterialCapacity);
    uint32_t count = 1;
    bool overflowReported = false;
};

// A texture with the view it is sampled through (true: sRGB).
using MaterialTextureKey = std::pair<const TextureHandle*, bool>;

extern FrameMaterialTable frameMaterials;
// Texture -> element of "material_textures"; rebuilt with the records.
extern std::map<MaterialTextureKey, int32_t> materialTextureIndices;
// The uploaded records, bound as "MaterialPropertiesDataBuffer".
extern BufferRange deferredMaterialBuffer;

// Start of a layer: only entry 0 remains.
void frameMaterialsReset();
// Appends a record and returns its index; a full table refuses with index 0 (one warning per frame).
int32_t frameMaterialsAppend(const SurfaceMaterialRecord& record, const Matrix& transform);
// Numbers the textures of the first count entries, packs their records and uploads all 512.
void deferredBuildMaterialTextureTable();
// The shaders' record "MaterialPropertiesGPU", as one element of the array "materials"; null when its
// declaration does not compile.
const BlockLayoutInfo* frameMaterialRecordLayout();
// One record packed into that layout, its textures numbered as the last table build numbered them.
GpuBlock frameMaterialPack(const SurfaceMaterialRecord& record);
// Binds the numbered textures as the array "material_textures"; nothing when the program does not declare it.
void BindMaterialTextures(RenderContext& context);
