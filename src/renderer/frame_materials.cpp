/*
 * Collects the frame's materials in a fixed table and turns them into the buffer and texture array
 * that shaders index. The order is reset, one append per surface, the table build, then texture
 * binding for the draws. The build numbers the textures before it packs the records, since a
 * packed record holds those numbers. Binding puts a texture in the array slot of its number, and
 * the index an append returned is the record's place in the buffer.
 */
#include "renderer/frame_materials.h"

#include "core/log.h"
#include "engine/api/frame_ring.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "shaders/shader_compiler.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>

FrameMaterialTable frameMaterials;
std::map<MaterialTextureKey, int32_t> materialTextureIndices;
BufferRange deferredMaterialBuffer;

namespace
{
std::vector<uint8_t> packed;

// Gives -1 for no texture, and also for one that the last table build did not see.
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
    frameMaterials.entries[0].record = SurfaceMaterialRecord::none();
    // Entry 0 is taken, so the first append returns 1 and 0 can mean a surface without material.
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
        // Holds the warning to one per reset, however many surfaces overflow.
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
    // Built on the first call and kept for the run. A failed build is kept as well, so later calls
    // return null without another try.
    static const std::optional<BlockLayoutInfo> layout =
        shaderStructLayout(kMaterialRecordBlock, "#include <shaders/materials/commons.glsl>\n"
                                                 "layout(std140) uniform P { MaterialPropertiesGPU P_params; };\n");
    return layout ? &*layout : nullptr;
}

GpuBlock frameMaterialPack(const SurfaceMaterialRecord& record)
{
    GpuBlock g(frameMaterialRecordLayout(), kMaterialRecordBlock);
    // Flag bits go into their member together, once all are known; "flags" is always written.
    std::array<std::pair<const char*, uint32_t>, 4> flagMembers{{{"flags", 0}}};
    size_t flagCount = 1;
    // Finds the member's bits or adds a slot for them, and returns null once all four slots are
    // taken. Names are compared as text because equal names may be different pointers.
    auto bitsOf = [&](const char* member) -> uint32_t*
    {
        for (size_t i = 0; i < flagCount; ++i)
            if (std::strcmp(flagMembers[i].first, member) == 0)
                return &flagMembers[i].second;
        if (flagCount == flagMembers.size())
            return nullptr;
        flagMembers[flagCount] = {member, 0};
        return &flagMembers[flagCount++].second;
    };
    for (const MaterialRecordValue& value : record.values())
    {
        if (value.form >= kMaterialFlag)
        {
            // The form carries the bit number: kMaterialFlag + 3 with a value of 1 sets bit 3,
            // which adds 8. A flag that is off still claims a slot, so its member gets written
            // too.
            const uint32_t bit = uint32_t(value.form - kMaterialFlag);
            uint32_t* bits = bitsOf(value.member);
            if (bits && bit < 32 && value.value.x > 0.5f)
                *bits |= 1u << bit;
        }
        else if (value.form == kMaterialTexture || value.form == kMaterialColourTexture)
            g.set(value.member,
                  indexOf(value.texture, value.form == kMaterialColourTexture && value.texture && value.texture->srgb));
        else
            g.set(value.member, std::span<const float>(&value.value.x, value.width));
    }
    // The shaders blend whatever is not fully opaque.
    const MaterialRecordValue* transparency = record.find("transparency");
    if (transparency && transparency->value.x > 0.0f)
        flagMembers[0].second |= 1u << kMaterialFlagTransparent;
    for (size_t i = 0; i < flagCount; ++i)
        g.set(flagMembers[i].first, int32_t(flagMembers[i].second));
    return g;
}

void deferredBuildMaterialTextureTable()
{
    materialTextureIndices.clear();
    std::set<MaterialTextureKey> textures;
    const uint32_t count = std::min(frameMaterials.count, kFrameMaterialCapacity);
    for (uint32_t i = 0; i < count; ++i)
    {
        // The sRGB rule must match the one in frameMaterialPack: with a different key the lookup
        // there would miss and the record would get -1. A texture shared by several materials
        // under one key takes one number.
        for (const MaterialRecordValue& value : frameMaterials.entries[i].record.values())
            if (value.texture)
                textures.insert({value.texture, value.form == kMaterialColourTexture && value.texture->srgb != 0});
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
    // Rounds up to a multiple of 16: 100 bytes become 112, and 96 stay 96.
    const size_t stride = (size_t(layout->size) + 15) & ~size_t(15); // std140 array elements
    // Full capacity whatever the count, so an index from frameMaterialsAppend lies inside the
    // buffer.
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
    // The array length the pipeline declares, or 0 when it has no such binding; textures numbered
    // at or above it are left out below.
    const uint32_t capacity =
        found == context.pipeline->bindings.end() || found->second.empty() ? 0 : found->second.front().count;
    TextureBinding binding;
    binding.flags = BindingHasSamplerKind;
    binding.samplerKind = 6;
    for (const auto& [key, index] : materialTextureIndices)
    {
        if (index < 0 || uint32_t(index) >= capacity || !key.first || key.first->id == 0)
            continue;
        // Slots without a texture hold the white fallback: if index 2 comes while the array is
        // empty, it grows to three, and 0 and 1 stay white until their textures arrive.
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
