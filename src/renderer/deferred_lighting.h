#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace GFXAPI
{
struct Framebuffer;
}
class GpuBlock;
class Light;
struct BlockLayoutInfo;
struct SceneRenderSettings;
struct ShaderProgram;
struct TextureHandle;

// "DeferredRenderLightsParamsBuffer" of the lighting passes (a test holds it against their block).
struct DeferredRenderLightsParams
{
    float jitter[2];
    float size[2];
    int32_t lightCount;
    float envmapIntensity;
    float raytraceScale;
    float raytraceStrength;
};

// The frame's lighting into the current framebuffer: image-based light, every light of the list with its
// shadows, ambient occlusion, then the ray-traced reflection and transparency merged in. gbuffer is the current
// state's "deferred_deep".
void deferredRenderLights(const std::string& environmentMap, const SceneRenderSettings* settings,
                          GFXAPI::Framebuffer* gbuffer);
inline constexpr const char* kDownscaleDepthBlock = "DownscaleDepthParamsBuffer";
inline constexpr const char* kRTPropertyToStencilBlock = "CopyRTMaterialPropertyToStencilParamsBuffer";
// The reduction pass's parameters for a shadow map of that size.
GpuBlock downscaleDepthParams(const BlockLayoutInfo* layout, int32_t sourceWidth, int32_t sourceHeight);
// Fills the reduced shadow map of each light from its shadow map.
void deferredDownscaleShadowmaps(const std::vector<Light*>& lights);
// The stencil pass's parameters: it marks the pixels whose material has `property`.
GpuBlock rtPropertyToStencilParams(const BlockLayoutInfo* layout, int32_t property);
// Stencil 1 where the material's ray-tracing property (a bit of its flags) is set.
void CopyRTMaterialPropertyToStencil(TextureHandle* materialTarget, int property);

// The 1 x 1 black stand-in for the ray tracer's images while there is no ray tracer.
TextureHandle* deferredRaytraceFallback();
// The light count the shaders get: the listed lights that have a record.
int32_t deferredShaderLightCount();
// The multi-light program for the current light records: built, once per pattern, for their number of lights
// and knowing which light owns the shadow map at each element, so that the pass filters only the maps of its
// lights and reads every record at fixed offsets.
ShaderProgram* deferredMultiLightProgram();
