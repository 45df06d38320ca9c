#include "fx/scene/scene_render_settings.h"

#include "core/clock.h"
#include "core/startup_options.h"
#include "fx/scene/scene_player.h"
#include "scene/light.h"
#include "scene/scene.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
constexpr uint32_t kJitterSequenceLength = 71;
constexpr float kScreenshotJitterRange = 4.0f;

bool on(const Cvar& cvar) { return cvar.value.x > 0.5f; }

void copyColor(float* out, const Cvar& cvar, int count)
{
    const float values[4] = {cvar.value.x, cvar.value.y, cvar.value.z, cvar.value.w};
    std::copy(values, values + count, out);
}

float jitterOffset(uint32_t index, uint32_t base, int32_t extent, float range)
{
    if (extent <= 0)
        return 0.0f;
    return (2.0f * HaltonSequence(index, base) - 1.0f) / float(extent) * range;
}
} // namespace

float HaltonSequence(uint32_t index, uint32_t base)
{
    float f = 1.0f;
    float r = 0.0f;
    while (index != 0 && base > 1)
    {
        f = f / float(base);
        r = r + f * float(index % base);
        index = uint32_t(std::floor(float(index) / float(base)));
    }
    return r;
}

SceneRenderSettings& BuildSceneRenderSettings(SceneRenderSettings& out, sceneplayerfx* player)
{
    std::memset(&out, 0, sizeof(out));
    const sceneplayerfx& s = *player;
    copyColor(out.ambient, s.ambient, 4);
    copyColor(out.fill, s.fill, 4);
    copyColor(out.fogColor, s.fogColor, 3);
    out.fogColorBlend = s.fogColorBlend.value.x;
    out.fogRange = s.fogRange.value.x;
    out.fogHeight = s.fogHeight.value.x;
    out.fogHeightDensity = s.fogHeightDensity.value.x;
    out.vxOcclusionStrength = s.vxOcclusionStrength.value.x;
    out.specularOcclusionFromDiffuse = s.ssaoSpecularFromDiffuse.value.x;
    out.vxIlluminationStrength = s.vxIlluminationStrength.value.x;
    out.vxIlluminationBaseStrength = s.vxIlluminationBaseStrength.value.x;
    out.occlusionBaseStrength = s.occlusionBaseStrength.value.x;
    out.ssrStrength = s.ssrStrength.value.x;
    out.ssaoIntensity = s.ssaoIntensity.value.x;
    out.volumetricFogStrength = on(s.fogEnabled) ? s.fogStrength.value.x : 0.0f;
    out.volumetricFogIntensity = s.fogIntensity.value.x;
    out.raytraceStrength = s.rtStrength.value.x;
    out.envmapIntensity = s.envmapIntensity.value.x;
    out.blendMode = std::clamp(cvarTruncateToInt(s.blendMode.value.x), 0, 2);

    const bool screenshots = on(s.setupForScreenshots);
    out.taaBlendFactor = screenshots ? 1.0f : s.newFrameBlendFactor.value.x;
    out.taaClampGamma = s.neighborhoodClampGamma.value.x;

    uint32_t n = renderFrameNumber;
    if (s.jitterSequenceIndex.value.x >= 0.0f && !screenshots)
        n = uint32_t(cvarTruncateToInt(s.jitterSequenceIndex.value.x));
    const uint32_t i = n % kJitterSequenceLength + 1;
    const float range = screenshots ? kScreenshotJitterRange : s.cameraJitterRange.value.x;
    out.jitter[0] = jitterOffset(i, 2, renderSize.width, range);
    out.jitter[1] = jitterOffset(i, 3, renderSize.height, range);
    return out;
}

void UpdateLightShadowMatrices(Scene* scene)
{
    for (Light* light : scene->lights)
        if (light->castShadows)
            light->shadowMatrices[0] = light->projection;
}

VoxelLightingSettings& BuildVolumetricParams(VoxelLightingSettings& out, sceneplayerfx* player)
{
    const sceneplayerfx& s = *player;
    if (const auto* voxelizer = dynamic_cast<const VoxelLightingPublisher*>(s.voxelizer))
        out = voxelizer->settings;
    else
    {
        // Nothing was voxelized: the voxel passes take their disabled paths.
        out = VoxelLightingSettings{};
        out.voxelizerEnabled = 0;
    }
    return out;
}
