#pragma once
#include <cstdint>

class Camera;
class raytracerfx;

// "RTSetupBuffer": the camera and trace settings of the ray tracer's passes (228 bytes).
struct RTSetup
{
    float projection[16];    // row-major, with the frame's jitter
    float cameraToWorld[16]; // the camera's own transform
    float cameraPosition[3];
    uint32_t one;
    float fovParams[4];  // 2 tan(fov/2) 16/9, 2 tan(fov/2), tan(fov/2) 16/9, tan(fov/2)
    float clipParams[4]; // near, far, 2 near far, far - near
    float jitter[2];     // projection (row 0, column 2) and (row 1, column 2)
    float renderSize[2];
    float primaryTraceRange;
    float secondaryTraceRange;
    float roughnessClamp;
    float envmapIntensity;
    uint32_t lightCount;
    float startSurfaceDistance;
    int32_t passSelector; // -1 both, 33 reflection, 32 transparency
    int32_t reflection;   // 1 reflection, 0 transparency; left 0 for both
    int32_t gradientIndex;
};
static_assert(sizeof(RTSetup) == 228);

// What the record takes besides the camera: the ray tracer's settings and the frame's values.
struct RTSetupInputs
{
    float primaryTraceRange = 1000.0f;
    float secondaryTraceRange = 1000.0f;
    float roughnessClamp = 0.0f;
    float startSurfaceDistance = 7.5f;
    float envmapIntensity = 1.0f;
    uint32_t lightCount = 0;
    int32_t gradientIndex = -1;
    float renderWidth = 0.0f;
    float renderHeight = 0.0f;
};

RTSetup rtSetupBuild(const Camera& camera, const RTSetupInputs& inputs, int32_t passSelector);
// The inputs of this frame: the ray tracer's cvars, the render size, the scene player's envmap intensity,
// the light list and the "Reflection Gradient" row.
RTSetupInputs raytracerSetupInputs(const raytracerfx* raytracer);
void raytracerSetupParams(RTSetup& out, const raytracerfx* raytracer, const Camera* camera);
void raytracerSetupParamsReflection(RTSetup& out, const raytracerfx* raytracer, const Camera* camera);
void raytracerSetupParamsTransparency(RTSetup& out, const raytracerfx* raytracer, const Camera* camera);
