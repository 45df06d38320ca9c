#include "renderer/frame_materials.h"

#include "core/log.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"

#include <cstring>
#include <set>

FrameMaterialTable frameMaterials;
std::map<MaterialTextureKey, int32_t> materialTextureIndices;
BufferRange deferredMaterialBuffer;

namespace
{
std::vector<GpuMaterialRecord> packed(kFrameMaterialCapacity);

void putVec3(float out[3], vec3 v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

int32_t indexOf(const TextureHandle* texture, bool srgb)
{
    if (!texture)
        return -1;
    const auto found = materialTextureIndices.find({texture, srgb});
    return found == materialTextureIndices.end() ? -1 : found->second;
}
} // namespace

void frameMaterialsReset()
{
    frameMaterials.entries[0] = FrameMaterialEntry{};
    // Entry 0 is all zero, not the record defaults.
    memset(static_cast<void*>(&frameMaterials.entries[0].record), 0, sizeof(SurfaceMaterialRecord));
    frameMaterials.count = 1;
    frameMaterials.overflowReported = false;
}

int32_t frameMaterialsAppend(const SurfaceMaterialRecord& record, const Matrix& transform)
{
    if (frameMaterials.count >= kFrameMaterialCapacity)
    {
        if (!frameMaterials.overflowReported)
            LOG_WARN("frameMaterialsAppend", __LINE__,
                     "Frame material table full (%d entries): surface drawn without material",
                     int32_t(kFrameMaterialCapacity));
        frameMaterials.overflowReported = true;
        return 0;
    }
    FrameMaterialEntry& entry = frameMaterials.entries[frameMaterials.count];
    entry.record = record;
    entry.transform = transform;
    return int32_t(frameMaterials.count++);
}

GpuMaterialRecord frameMaterialPack(const SurfaceMaterialRecord& r)
{
    GpuMaterialRecord g{};
    putVec3(g.diffuse, r.diffuse);
    g.transparency = r.transparency;
    putVec3(g.emissive, r.emissive);
    g.roughness = r.roughness;
    putVec3(g.triplanarScale, r.triplanarScale);
    g.reserved = r.reserved;
    g.normalFactor = r.normalFactor;
    g.emissiveFactor = r.emissiveFactor;
    g.temporalAccumulationFactor = r.temporalAccumulationFactor;
    g.shadowmapBias = r.shadowmapBias;
    g.metalness = r.metalness;
    g.albedoTexture = indexOf(r.albedoTexture, r.albedoTexture && r.albedoTexture->srgb);
    g.emissiveTexture = indexOf(r.emissiveTexture, false);
    g.normalTexture = indexOf(r.normalTexture, false);
    g.metallicRoughnessTexture = indexOf(r.metallicRoughnessTexture, false);
    const std::pair<bool, uint32_t> bits[] = {
        {r.reflective != 0, 0},
        {r.reflect != 0, 2},
        {r.ssr != 0, 3},
        {r.voxelize != 0, 4},
        {r.transparency > 0.0f, 5},
        {r.doublesided != 0, 6},
        {r.flat != 0, 7},
        {r.shadowCast != 0, 8},
        {r.shadowReceive != 0, 9},
        {r.textureMappingMode == 1, 10},
        {r.terminateRaytracing != 0, 11},
        {r.specularVoxelLighting != 0, 14},
        {r.diffuseVoxelLighting != 0, 15},
        {r.reprojectLighting != 0, 16},
    };
    for (const auto& [on, bit] : bits)
        if (on)
            g.flags |= 1u << bit;
    return g;
}

void deferredBuildMaterialTextureTable()
{
    materialTextureIndices.clear();
    std::set<MaterialTextureKey> textures;
    const uint32_t count = std::min(frameMaterials.count, kFrameMaterialCapacity);
    for (uint32_t i = 0; i < count; ++i)
    {
        const SurfaceMaterialRecord& r = frameMaterials.entries[i].record;
        if (r.albedoTexture)
            textures.insert({r.albedoTexture, r.albedoTexture->srgb != 0});
        for (const TextureHandle* texture : {r.emissiveTexture, r.normalTexture, r.metallicRoughnessTexture})
            if (texture)
                textures.insert({texture, false});
    }
    materialTextureIndices[{nullptr, false}] = -1;
    materialTextureIndices[{nullptr, true}] = -1;
    int32_t next = 0;
    for (const MaterialTextureKey& key : textures)
        materialTextureIndices[key] = next++;
    // Records at and above count stay zero.
    std::fill(packed.begin(), packed.end(), GpuMaterialRecord{});
    for (uint32_t i = 0; i < count; ++i)
        packed[i] = frameMaterialPack(frameMaterials.entries[i].record);
    deferredMaterialBuffer = gpubufferAllocConst(packed.data(), kFrameMaterialCapacity * kGpuMaterialRecordBytes);
}

void BindMaterialTextures(RenderContext& context)
{
    if (!context.pipeline || !context.pipeline->requiredNames.count("material_textures"))
        return;
    const auto found = context.pipeline->bindings.find("material_textures");
    const uint32_t capacity =
        found == context.pipeline->bindings.end() || found->second.empty() ? 0 : found->second.front().count;
    TextureBinding binding;
    binding.flags = BindingHasSamplerKind;
    binding.samplerKind = 6;
    for (const auto& [key, index] : materialTextureIndices)
    {
        if (index < 0 || uint32_t(index) >= capacity || !key.first || key.first->id == 0)
            continue;
        if (binding.entries.size() <= size_t(index))
            binding.entries.resize(size_t(index) + 1, {txtFallbackWhite()->id, 0});
        binding.entries[size_t(index)] = {key.first->id, -1, key.second};
    }
    // Without textures in the frame the array still gets its descriptor set made here, so that the name counts
    // as bound for the draw.
    if (binding.entries.empty())
        binding.entries.push_back({txtFallbackWhite()->id, 0});
    BindTextures(context, {{"material_textures", binding}});
}
