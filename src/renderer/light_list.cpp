/*
 * Turns the scene's lights into the block of records that the lighting programs read, and binds
 * the shadow maps and projected images those records refer to. deferredBuildLightList filters the
 * lights, gives them slots, packs one record per light and uploads the block. BindLightSamplers
 * then puts each texture at the array element named by deferredLightSlots. The two halves meet
 * only through list position, so the lights handed to BindLightSamplers must stand in the order of
 * deferredLightList, or a record would sample another light's map.
 */
#include "renderer/light_list.h"

#include "engine/api/frame_ring.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "graph/component_descriptor.h"
#include "graph/graph_manager.h"
#include "scene/light.h"
#include "shaders/shader_compiler.h"
#include "shaders/shader_reflection.h"

#include <cmath>
#include <span>

std::vector<Light*> deferredLightList;
std::vector<LightSlots> deferredLightSlots;
BufferRange deferredLightBuffer;

namespace
{
vec3 normalised(vec3 v)
{
    // A zero vector is returned unchanged, since dividing by its length would fill the record with
    // NaN.
    const float length = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    return length > 0.0f ? vec3{v.x / length, v.y / length, v.z / length} : v;
}

// One type bit plus the properties found on the light. Volumetric is honoured for spot lights
// only; a directional or point light with the setting gets no bit. A volumetric spot that casts
// shadows gives 2 + 128 + 64 + 8 = 202.
uint32_t flagsOf(const Light& light)
{
    uint32_t flags = 0;
    switch (light.lightType)
    {
    case LightTypeDirectional:
        flags |= LightFlagDirectional;
        break;
    case LightTypeSpot:
        flags |= LightFlagSpot | LightFlagLocal | (light.volumetric ? LightFlagVolumetric : 0u);
        break;
    case LightTypePoint:
        flags |= LightFlagPoint | LightFlagLocal;
        break;
    }
    if (light.castShadows)
        flags |= LightFlagCastsShadows;
    if (light.projectedImage)
        flags |= LightFlagProjectedImage;
    if (light.area)
        flags |= LightFlagArea;
    return flags;
}

// Callback that lightRecordPack hands to the record's fill, for rows whose stored value differs
// from what the record holds. A form not listed here writes nothing.
void convertRow(GpuBlock& block, const EngineComponent&, const CvarDescriptor& row, const Cvar& cvar)
{
    switch (row.gpuForm)
    {
    case LightFormTagMask:
        block.set(row.gpuMember, int32_t(tagMaskFromString(cvar.string_value)));
        break;
    case LightFormPlane:
        // Reads two floats starting at x, so it relies on y directly following x in the value.
        block.set(row.gpuMember, std::span<const float>(&cvar.value.x, 2));
        break;
    case LightFormHalfCone:
        // A full cone of 90 degrees becomes cos(45 degrees), about 0.707; a wider cone gives a
        // smaller number.
        block.set(row.gpuMember, cosf(cvar.asFloat() / 2.0f * float(M_PI / 180.0)));
        break;
    }
}

// Places each texture at its element; holes get the white stand-in (a far depth: unshadowed).
void placeAt(std::vector<TextureBinding::Entry>& entries, int32_t element, const TextureHandle* texture,
             uint32_t capacity)
{
    // Elements past the declared array are dropped here, so the list never grows beyond the
    // capacity.
    if (element < 0 || uint32_t(element) >= capacity || !texture || texture->id == 0)
        return;
    if (entries.size() <= size_t(element))
        entries.resize(size_t(element) + 1, {txtFallbackWhite()->id, 0});
    entries[size_t(element)] = {texture->id, 0};
}

// Array size of a sampler in the context's current pipeline. Zero covers both no pipeline and a
// name the program does not declare, so callers can use it as a yes or no.
uint32_t declaredCount(const RenderContext& context, const char* name)
{
    if (!context.pipeline)
        return 0;
    const auto found = context.pipeline->bindings.find(name);
    if (found == context.pipeline->bindings.end() || found->second.empty())
        return 0;
    return found->second.front().count;
}
} // namespace

std::vector<LightSlots> lightSlotsAssign(const std::vector<Light*>& lights)
{
    // Sized for all the records at once, so the result can be indexed by record whatever the
    // number of lights.
    std::vector<LightSlots> slots(kLightRecordCount);
    int32_t shadow = 0;
    int32_t projector = 0;
    for (size_t i = 0; i < lights.size() && i < kLightRecordCount; ++i)
    {
        // Dereferenced without a check: the list must hold no null, which deferredBuildLightList
        // ensures.
        const Light& light = *lights[i];
        LightSlots& s = slots[i];
        s.flags = flagsOf(light);
        if (light.projectedImage)
            s.projector = projector++;
        if (light.castShadows)
        {
            // Full and reduced maps share one counter because both go into the same sampler
            // arrays. If light A has both and light B only a full map, A gets 0 and 1 and B gets
            // 2. Slot 0 is also the default, so it is the shadow flag that tells a real slot 0
            // from no map.
            s.shadowmap = shadow++;
            if (light.reducedShadowMaps[0])
                s.reducedShadowmap = shadow++;
        }
    }
    return slots;
}

GpuBlock lightRecordPack(const BlockLayoutInfo* element, const Light& light, const LightSlots& slots)
{
    // The owner's rows go in first and the derived members after them; without an owner only the
    // derived ones are set.
    GpuBlock record(element, kLightRecord);
    if (light.lightOwner)
        record.fill(*light.lightOwner, convertRow);
    const Matrix& w = light.world;
    vec3 forward = {0, 0, 1};
    vec3 direction;
    // The light points along its local +Z, turned into world space by the matrix's 3x3 part; scale
    // in that matrix is removed by normalising below.
    vec3MulMat3(&forward, &w, &direction);
    // World to shadow clip space: the view first, then the shadow projection.
    Matrix shadowView;
    mat4MulSafe(&light.view, &shadowView, &light.shadowMatrices[0]);
    // The world matrix keeps its translation in elements 3, 7 and 11, and its X and Y axes in
    // columns 0 and 1, hence the strides of four.
    record.set("direction", normalised(direction))
        .set("position", vec3{w.m[3], w.m[7], w.m[11]})
        .set("axis_y", normalised({w.m[1], w.m[5], w.m[9]}))
        .set("axis_x", normalised({w.m[0], w.m[4], w.m[8]}))
        .set("flags", int32_t(slots.flags))
        .set("projector_slot", slots.projector)
        .set("reduced_shadowmap_slot", slots.reducedShadowmap)
        .set("shadowmap_slots[0]", slots.shadowmap)
        .set("view", light.view)
        .set("shadow_matrices[0]", light.shadowMatrices[0])
        .set("shadow_view_matrices[0]", shadowView);
    return record;
}

GpuBlock lightRecordsPack(const BlockLayoutInfo* layout, const std::vector<Light*>& lights,
                          const std::vector<LightSlots>& slots)
{
    GpuBlock records(layout, kLightRecordsBlock);
    const BlockLayoutInfo* element = blockElementLayout(layout, "lights");
    for (size_t i = 0; i < lights.size() && i < slots.size() && i < kLightRecordCount; ++i)
        records.setElement("lights", uint32_t(i), lightRecordPack(element, *lights[i], slots[i]));
    return records;
}

const BlockLayoutInfo* lightRecordsLayout()
{
    // Built on the first call and kept for the life of the process, so the returned pointer stays
    // valid. An empty result is kept too: a failed compile is not tried again.
    static const std::map<std::string, BlockLayoutInfo> blocks =
        shaderTextBlocks(kLightRecordsBlock, "#include <shaders/materials/commons_lights.glsl>", "lights[0].intensity");
    const auto found = blocks.find(kLightRecordsBlock);
    return found == blocks.end() ? nullptr : &found->second;
}

void deferredResetLightList()
{
    // The slots are cleared along with the list, so BindLightSamplers visits no light until the
    // next build. The lights themselves are not owned here.
    deferredLightList.clear();
    deferredLightSlots.clear();
    deferredLightBuffer = {};
}

void deferredBuildLightList(const std::vector<Light*>& lights)
{
    deferredLightList.clear();
    deferredLightList.reserve(lights.size());
    // An inactive light that casts shadows stays in the list and takes a record and slots. The
    // list can exceed 16 lights; the slots and records cover only the first 16.
    for (Light* light : lights)
        if (light && (light->active || light->castShadows))
            deferredLightList.push_back(light);
    deferredLightSlots = lightSlotsAssign(deferredLightList);
    // Without the block's layout no lighting program builds either.
    const GpuBlock records = lightRecordsPack(lightRecordsLayout(), deferredLightList, deferredLightSlots);
    // An empty block is not uploaded; the range is then reset instead of keeping the one from the
    // previous build.
    deferredLightBuffer =
        records.size() ? gpubufferAllocConst(records.data(), uint32_t(records.size())) : BufferRange{};
}

void BindLightSamplers(RenderContext& context, const std::vector<Light*>& lights)
{
    const uint32_t projectors = declaredCount(context, "LightProjectorSamplers");
    const uint32_t compared = declaredCount(context, "LightShadowmapCmpSamplers");
    const uint32_t plain = declaredCount(context, "LightShadowmapSamplers");
    if (!projectors && !compared && !plain)
        return;
    std::vector<TextureBinding::Entry> projectorEntries, shadowEntries;
    // One shadow list serves both arrays, so it is filled up to the larger count and cut to each
    // array's own count when bound. With 16 compared and 8 plain elements, a map in slot 10
    // reaches only the compared array.
    const uint32_t shadowCapacity = std::max(compared, plain);
    for (size_t i = 0; i < lights.size() && i < deferredLightSlots.size(); ++i)
    {
        const Light& light = *lights[i];
        const LightSlots& slots = deferredLightSlots[i];
        if (light.projectedImage)
            placeAt(projectorEntries, slots.projector, light.projectedImage, projectors);
        if (!light.castShadows)
            continue;
        placeAt(shadowEntries, slots.shadowmap, light.shadowMaps[0], shadowCapacity);
        // Tests the same pointer as lightSlotsAssign; the two conditions must stay alike, or a
        // reduced map would land in slot 0 over another light's map.
        if (light.reducedShadowMaps[0])
            placeAt(shadowEntries, slots.reducedShadowmap, light.reducedShadowMaps[0], shadowCapacity);
    }
    // Depth formats have no linear filtering: plain reads take the nearest sampler.
    auto binding = [](const std::vector<TextureBinding::Entry>& entries, uint32_t capacity, int32_t samplerKind)
    {
        TextureBinding b;
        b.flags = BindingHasSamplerKind;
        b.samplerKind = samplerKind;
        b.entries.assign(entries.begin(), entries.begin() + std::min<size_t>(entries.size(), capacity));
        return b;
    };
    TextureBindings bindings;
    if (projectors && !projectorEntries.empty())
        bindings["LightProjectorSamplers"] = binding(projectorEntries, projectors, 3);
    if (compared && !shadowEntries.empty())
        bindings["LightShadowmapCmpSamplers"] = binding(shadowEntries, compared, 9);
    if (plain && !shadowEntries.empty())
        bindings["LightShadowmapSamplers"] = binding(shadowEntries, plain, 4);
    if (!bindings.empty())
        BindTextures(context, bindings);
    // Unfilled elements get their stand-ins when the draw completes the sets.
    for (const char* name : {"LightProjectorSamplers", "LightShadowmapCmpSamplers", "LightShadowmapSamplers"})
        if (declaredCount(context, name))
            markBound(context, name);
}
