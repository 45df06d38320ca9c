#include "renderer/frame_materials.h"

#include "core/log.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_compiler.h"

#include <cstring>
#include <optional>
#include <set>

FrameMaterialTable frameMaterials;
std::map<MaterialTextureKey, int32_t> materialTextureIndices;
BufferRange deferredMaterialBuffer;

namespace
{
std::vector<uint8_t> packed;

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

const BlockLayoutInfo* frameMaterialRecordLayout()
{
    static const std::optional<BlockLayoutInfo> layout =
        shaderStructLayout("MaterialPropertiesGPU", "#include <shaders/materials/commons.glsl>\n"
                                                    "layout(std140) uniform P { MaterialPropertiesGPU P_params; };\n");
    return layout ? &*layout : nullptr;
}

GpuBlock frameMaterialPack(const SurfaceMaterialRecord& r)
{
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
    uint32_t flags = 0;
    for (const auto& [on, bit] : bits)
        if (on)
            flags |= 1u << bit;
    GpuBlock g(frameMaterialRecordLayout(), "MaterialPropertiesGPU");
    g.set("diffuse", r.diffuse)
        .set("transparency", r.transparency)
        .set("emissive", r.emissive)
        .set("roughness", r.roughness)
        .set("triplanar_scale", r.triplanarScale)
        .set("reserved0", r.reserved)
        .set("normal_factor", r.normalFactor)
        .set("emissive_factor", r.emissiveFactor)
        .set("temporal_accumulation_factor", r.temporalAccumulationFactor)
        .set("shadowmap_bias", r.shadowmapBias)
        .set("metalness", r.metalness)
        .set("albedo_texture", indexOf(r.albedoTexture, r.albedoTexture && r.albedoTexture->srgb))
        .set("emissive_texture", indexOf(r.emissiveTexture, false))
        .set("normal_texture", indexOf(r.normalTexture, false))
        .set("metalic_roughness_texture", indexOf(r.metallicRoughnessTexture, false))
        .set("flags", int32_t(flags));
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
    // Records at and above count stay zero. Without the record's layout no program that reads them builds.
    const BlockLayoutInfo* layout = frameMaterialRecordLayout();
    if (!layout)
    {
        deferredMaterialBuffer = {};
        return;
    }
    const size_t stride = (size_t(layout->size) + 15) & ~size_t(15); // std140 array elements
    packed.assign(kFrameMaterialCapacity * stride, 0);
    for (uint32_t i = 0; i < count; ++i)
    {
        const GpuBlock record = frameMaterialPack(frameMaterials.entries[i].record);
        memcpy(packed.data() + i * stride, record.data(), record.size());
    }
    deferredMaterialBuffer = gpubufferAllocConst(packed.data(), uint32_t(packed.size()));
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
