#include "fx/raytrace/rt_setup.h"

#include "core/project.h"
#include "core/startup_options.h"
#include "fx/raytrace/raytracer.h"
#include "fx/scene/scene_player.h"
#include "graph/resource_registry.h"
#include "renderer/deferred_lighting.h"
#include "scene/camera.h"

#include <cmath>
#include <cstring>
#include <numbers>

namespace
{
// The passes assume this aspect, whatever the render size.
constexpr float kAspect = 1.7777778f;
} // namespace

RTSetup rtSetupBuild(const Camera& camera, const RTSetupInputs& inputs, int32_t passSelector)
{
    RTSetup out{};
    std::memcpy(out.projection, camera.projection.m, sizeof(out.projection));
    std::memcpy(out.cameraToWorld, camera.world.m, sizeof(out.cameraToWorld));
    out.cameraPosition[0] = camera.position.x;
    out.cameraPosition[1] = camera.position.y;
    out.cameraPosition[2] = camera.position.z;
    out.one = 1;
    const float t = std::tan(camera.fov / 180.0f * std::numbers::pi_v<float> / 2.0f);
    out.fovParams[0] = 2.0f * t * kAspect;
    out.fovParams[1] = 2.0f * t;
    out.fovParams[2] = t * kAspect;
    out.fovParams[3] = t;
    const float n = camera.zNear, f = camera.zFar;
    out.clipParams[0] = n;
    out.clipParams[1] = f;
    out.clipParams[2] = 2.0f * n * f;
    out.clipParams[3] = f - n;
    out.jitter[0] = camera.projection.m[2];
    out.jitter[1] = camera.projection.m[6];
    out.renderSize[0] = inputs.renderWidth;
    out.renderSize[1] = inputs.renderHeight;
    out.primaryTraceRange = inputs.primaryTraceRange;
    out.secondaryTraceRange = inputs.secondaryTraceRange;
    out.roughnessClamp = inputs.roughnessClamp;
    out.envmapIntensity = inputs.envmapIntensity;
    out.lightCount = inputs.lightCount;
    out.startSurfaceDistance = inputs.startSurfaceDistance;
    out.passSelector = passSelector;
    out.reflection = passSelector == 33 ? 1 : 0;
    out.gradientIndex = inputs.gradientIndex;
    return out;
}

RTSetupInputs raytracerSetupInputs(const raytracerfx* raytracer)
{
    RTSetupInputs inputs;
    inputs.primaryTraceRange = raytracer->primaryTraceRange.asFloat();
    inputs.secondaryTraceRange = raytracer->secondaryTraceRange.asFloat();
    inputs.roughnessClamp = raytracer->roughnessClamp.asFloat();
    inputs.startSurfaceDistance = raytracer->startSurfaceDistance.asFloat();
    if (currentScenePlayer)
        inputs.envmapIntensity = currentScenePlayer->envmapIntensity.asFloat();
    inputs.lightCount = uint32_t(deferredShaderLightCount());
    const auto* gradient = currentRegistry ? static_cast<GradientResource*>(get_by_name_type(
                                                 raytracer->reflectionGradient.string_value, PinTypeGradient))
                                           : nullptr;
    inputs.gradientIndex = gradient && gradient->gradient ? gradient->gradient->textureRow : -1;
    inputs.renderWidth = float(renderSize.width);
    inputs.renderHeight = float(renderSize.height);
    return inputs;
}

void raytracerSetupParams(RTSetup& out, const raytracerfx* raytracer, const Camera* camera)
{
    out = rtSetupBuild(*camera, raytracerSetupInputs(raytracer), -1);
}

void raytracerSetupParamsReflection(RTSetup& out, const raytracerfx* raytracer, const Camera* camera)
{
    out = rtSetupBuild(*camera, raytracerSetupInputs(raytracer), 33);
}

void raytracerSetupParamsTransparency(RTSetup& out, const raytracerfx* raytracer, const Camera* camera)
{
    out = rtSetupBuild(*camera, raytracerSetupInputs(raytracer), 32);
}
