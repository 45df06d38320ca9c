/*
 * Turns the scene player's cvars, the render size and the frame number into the values the frame's
 * passes read. Blend factors, fog strength and camera jitter are worked out once, then kept both
 * as plain fields and in packed blocks. Results go into objects the caller supplies, so nothing is
 * kept here between frames.
 */
#include "fx/scene/scene_render_settings.h"

#include "core/clock.h"
#include "core/startup_options.h"
#include "fx/scene/scene_player.h"
#include "scene/light.h"
#include "scene/scene.h"

#include <algorithm>
#include <cmath>

namespace
{
constexpr uint32_t kJitterSequenceLength = 71;
constexpr float kScreenshotJitterRange = 4.0f;

// Maps a Halton value from [0, 1) to [-1, 1), then scales it by range over extent. Index 2 in base
// 2 gives 0.25, so with extent 1000 and range 1 the offset is -0.0005.
float jitterOffset(uint32_t index, uint32_t base, int32_t extent, float range)
{
    if (extent <= 0)
        return 0.0f;
    return (2.0f * HaltonSequence(index, base) - 1.0f) / float(extent) * range;
}
} // namespace

float HaltonSequence(uint32_t index, uint32_t base)
{
    // Mirrors the digits of index around the point: 6 in base 2 adds 0, 0.25 and 0.125, giving
    // 0.375. A base below 2 skips the loop, which would otherwise divide by zero or never end.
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
    const sceneplayerfx& s = *player;
    out.envmapIntensity = s.envmapIntensity.asFloat();
    out.raytraceStrength = s.rtStrength.asFloat();
    out.volumetricFogStrength = s.fogEnabled.isOn() ? s.fogStrength.asFloat() : 0.0f;
    out.blendMode = std::clamp(s.blendMode.asInt(), 0, 2);

    const bool screenshots = s.setupForScreenshots.isOn();
    out.taaBlendFactor = screenshots ? 1.0f : s.newFrameBlendFactor.asFloat();

    uint32_t n = renderFrameNumber;
    if (s.jitterSequenceIndex.asFloat() >= 0.0f && !screenshots)
        n = uint32_t(s.jitterSequenceIndex.asInt());
    // Starts at 1 because index 0 yields 0 in both bases, which would put the jitter in a corner.
    // Frame 71 wraps back to index 1.
    const uint32_t i = n % kJitterSequenceLength + 1;
    const float range = screenshots ? kScreenshotJitterRange : s.cameraJitterRange.asFloat();
    out.jitter[0] = jitterOffset(i, 2, renderSize.width, range);
    out.jitter[1] = jitterOffset(i, 3, renderSize.height, range);

    out.block.fill(s)
        .set("volumetric_fog_strength", out.volumetricFogStrength)
        .set("transparency_blend_mode", out.blendMode)
        .set("taa_blend_factor", out.taaBlendFactor)
        .set("camera_jitter", out.jitter);
    out.resolve.fill(s).set("taa_new_frame_blend", out.taaBlendFactor);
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
    // The cast yields null both for a missing voxelizer and for a component that publishes no
    // settings, so both get the defaults.
    if (const auto* voxelizer = dynamic_cast<const VoxelLightingPublisher*>(s.voxelizer))
        out = voxelizer->settings;
    else
        out = VoxelLightingSettings{}; // nothing was voxelized: the voxel passes take their disabled paths
    return out;
}
