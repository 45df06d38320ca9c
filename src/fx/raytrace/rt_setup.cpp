/*
 * Builds the constant block a ray pass reads, from three sources: the camera, a snapshot of frame
 * values and the ray tracer's own rows. raytracerSetup joins the steps: it takes the snapshot,
 * lets rtSetupBlock write the named members, then fills in the rows. Engine globals are read only
 * while the snapshot is taken, so rtSetupBlock depends on its arguments alone.
 */
#include "fx/raytrace/rt_setup.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "fx/raytrace/raytracer.h"
#include "fx/scene/scene_player.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_lighting.h"
#include "scene/camera.h"

#include <cmath>
#include <numbers>

namespace
{
// The passes assume this aspect, whatever the render size.
constexpr float kAspect = 1.7777778f;
} // namespace

GpuBlock rtSetupBlock(const BlockLayoutInfo* layout, const Camera& camera, const RTSetupFrame& frame,
                      int32_t passSelector)
{
    // fov is the full vertical angle in degrees, and t is half the view's height at distance 1.
    // For 90 degrees t is 1, which makes rt_fov_params about {3.56, 2, 1.78, 1}: full width and
    // height, then the halves.
    const float t = std::tan(camera.fov / 180.0f * std::numbers::pi_v<float> / 2.0f);
    const float n = camera.zNear, f = camera.zFar;
    // Third-column entries of the first two rows: they scale with view depth, so after the
    // perspective divide they are a constant screen offset.
    const float jitter[2] = {camera.projection.m[2], camera.projection.m[6]};
    const float size[2] = {frame.renderWidth, frame.renderHeight};
    GpuBlock block(layout, kRTSetupBlock);
    block.set("rt_projection", camera.projection)
        .set("rt_camera_world", camera.world)
        .set("rt_camera_position", camera.position)
        .set("rt_one", int32_t(1))
        .set("rt_fov_params", vec4{2.0f * t * kAspect, 2.0f * t, t * kAspect, t})
        .set("rt_clip_params", vec4{n, f, 2.0f * n * f, f - n})
        .set("rt_jitter", jitter)
        .set("rt_render_size", size)
        .set("rt_envmap_intensity", frame.envmapIntensity)
        .set("rt_light_count", int32_t(frame.lightCount))
        .set("rt_pass_selector", passSelector)
        .set("rt_reflection", int32_t(passSelector == kRTReflectionPass ? 1 : 0))
        .set("rt_gradient_index", frame.gradientIndex);
    return block;
}

RTSetupFrame raytracerSetupFrame(const raytracerfx* raytracer)
{
    RTSetupFrame frame;
    if (currentScenePlayer)
        frame.envmapIntensity = currentScenePlayer->envmapIntensity.asFloat();
    frame.lightCount = uint32_t(deferredShaderLightCount());
    const auto* gradient = currentRegistry ? static_cast<GradientResource*>(get_by_name_type(
                                                 raytracer->reflectionGradient.string_value, PinTypeGradient))
                                           : nullptr;
    // A missing registry, resource or gradient gives -1, the same as the struct's default.
    frame.gradientIndex = gradient && gradient->gradient ? gradient->gradient->textureRow : -1;
    frame.renderWidth = float(renderSize.width);
    frame.renderHeight = float(renderSize.height);
    return frame;
}

GpuBlock raytracerSetup(const BlockLayoutInfo* layout, const raytracerfx* raytracer, const Camera& camera,
                        int32_t passSelector)
{
    // fill comes last, so the rows are written into a block that already holds the camera and
    // frame values.
    GpuBlock block = rtSetupBlock(layout, camera, raytracerSetupFrame(raytracer), passSelector);
    block.fill(*raytracer);
    return block;
}
