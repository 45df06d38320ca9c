#include "renderer/light_list.h"

#include "engine/api/frame_ring.h"
#include "engine/api/grd_texture.h"
#include "engine/api/pipeline_cache.h"
#include "engine/api/resource_binding.h"
#include "graph/graph_manager.h"
#include "scene/light.h"

#include <cmath>
#include <cstring>

std::vector<Light*> deferredLightList;
std::vector<LightRecord> deferredLightRecords;
BufferRange deferredLightBuffer;

namespace
{
void putVec3(float out[3], vec3 v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

void normalise(float v[3])
{
    const float length = sqrtf(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
    if (length > 0.0f)
        for (int i = 0; i < 3; ++i)
            v[i] /= length;
}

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

// Slots are handed out in list order: a light's shadow map, then its reduced map. Projected images count on
// their own, so that two projectors never share an element.
void fillRecord(LightRecord& record, const Light& light, int32_t& shadowSlot, int32_t& projectorSlot)
{
    record = LightRecord{};
    const Matrix& w = light.world;
    record.flags = flagsOf(light);
    record.lightingExclusionMask = tagMaskFromString(light.lightingExcludedTags);
    record.view = light.view;
    record.shadowMatrices[0] = light.shadowMatrices[0];
    // World to shadow clip space: the view first, then the shadow projection.
    mat4MulSafe(&light.view, &record.shadowViewMatrices[0], &light.shadowMatrices[0]);
    memcpy(record.colour, &light.colour, sizeof(record.colour));
    vec3 forward = {0, 0, 1};
    vec3 direction;
    vec3MulMat3(&forward, &w, &direction);
    putVec3(record.direction, direction);
    normalise(record.direction);
    putVec3(record.position, {w.m[3], w.m[7], w.m[11]});
    putVec3(record.axisY, {w.m[1], w.m[5], w.m[9]});
    putVec3(record.axisX, {w.m[0], w.m[4], w.m[8]});
    normalise(record.axisY);
    normalise(record.axisX);
    record.areaSize[0] = light.areaSize[0];
    record.areaSize[1] = light.areaSize[1];
    record.intensity = light.intensity;
    record.range = light.zFar;
    const float angle = light.lightType == LightTypePoint ? 90.0f : light.fov;
    record.cosHalfAngle = cosf(angle / 2.0f * float(M_PI / 180.0));
    record.roughnessModifier = light.roughnessModifier;
    record.area = light.area ? 1u : 0u;
    record.projectedImageIntensity = light.projectedImageIntensity;
    if (light.projectedImage)
        record.projectorSlot = projectorSlot++;
    if (light.castShadows)
    {
        record.shadowmapSlots[0] = shadowSlot++;
        if (light.reducedShadowMaps[0])
            record.reducedShadowmapSlot = shadowSlot++;
    }
}

// Places each texture at its element; holes get the white stand-in (a far depth: unshadowed).
void placeAt(std::vector<TextureBinding::Entry>& entries, int32_t element, const TextureHandle* texture,
             uint32_t capacity)
{
    if (element < 0 || uint32_t(element) >= capacity || !texture || texture->id == 0)
        return;
    if (entries.size() <= size_t(element))
        entries.resize(size_t(element) + 1, {txtFallbackWhite()->id, 0});
    entries[size_t(element)] = {texture->id, 0};
}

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

void deferredResetLightList()
{
    deferredLightList.clear();
    deferredLightRecords.clear();
    deferredLightBuffer = {};
}

void deferredBuildLightList(const std::vector<Light*>& lights)
{
    deferredLightList.clear();
    deferredLightRecords.clear();
    deferredLightList.reserve(lights.size());
    for (Light* light : lights)
        if (light && (light->active || light->castShadows))
            deferredLightList.push_back(light);
    deferredLightRecords.resize(kLightRecordCount, LightRecord{});
    int32_t shadowSlot = 0;
    int32_t projectorSlot = 0;
    for (size_t i = 0; i < deferredLightList.size() && i < kLightRecordCount; ++i)
        fillRecord(deferredLightRecords[i], *deferredLightList[i], shadowSlot, projectorSlot);
    deferredLightBuffer =
        gpubufferAllocConst(deferredLightRecords.data(), uint32_t(kLightRecordCount * sizeof(LightRecord)));
}

void BindLightSamplers(RenderContext& context, const std::vector<Light*>& lights)
{
    const uint32_t projectors = declaredCount(context, "LightProjectorSamplers");
    const uint32_t compared = declaredCount(context, "LightShadowmapCmpSamplers");
    const uint32_t plain = declaredCount(context, "LightShadowmapSamplers");
    if (!projectors && !compared && !plain)
        return;
    std::vector<TextureBinding::Entry> projectorEntries, shadowEntries;
    const uint32_t shadowCapacity = std::max(compared, plain);
    for (size_t i = 0; i < lights.size() && i < deferredLightRecords.size(); ++i)
    {
        const Light& light = *lights[i];
        const LightRecord& record = deferredLightRecords[i];
        if (light.projectedImage)
            placeAt(projectorEntries, record.projectorSlot, light.projectedImage, projectors);
        if (!light.castShadows)
            continue;
        placeAt(shadowEntries, record.shadowmapSlots[0], light.shadowMaps[0], shadowCapacity);
        if (light.reducedShadowMaps[0])
            placeAt(shadowEntries, record.reducedShadowmapSlot, light.reducedShadowMaps[0], shadowCapacity);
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
