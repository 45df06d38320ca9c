#pragma once
// The parameter blocks of the post effects, packed on the CPU apart from their upload. Each struct is the
// block's exact byte layout; bytes the shaders do not read are zero.
#include "core/math.h"

#include <array>
#include <cstdint>

class Camera;

using Float2 = std::array<float, 2>;

// The projection jitter of a camera: the off-centre terms (row 0, column 2) and (row 1, column 2).
Float2 cameraJitter(const Camera* camera);

// "GlowParamsBuffer" (52 bytes).
struct GlowParams
{
    float size[2];
    float invSize[2];
    float threshold[3];
    float pad0;
    float color[3];
    float pad1;
    float pass;
};
static_assert(sizeof(GlowParams) == 52);

// `Passes` clamped to 1 .. 32 and truncated.
int32_t glowPassCount(float passes);
// A blur pass into a target of width x height: the threshold only in pass 0, the colour times the intensity.
GlowParams glowBlurParams(uint32_t width, uint32_t height, vec4 threshold, vec4 color, float intensity, int32_t pass);
// The merge keeps the last blur pass's fields and takes the destination's size.
GlowParams glowMergeParams(GlowParams lastBlur, uint32_t width, uint32_t height);

// "PostDepthOfFieldParamsBuffer" (96 bytes).
struct DepthOfFieldParams
{
    float size[2];
    float invSize[2];
    float fovScaled[2];   // t w / h, t
    float frustumHalf[2]; // t w / h / 2 + jitter x, t / 2 + jitter y
    float clip[4];        // near, far, 2 near far, far - near
    float far;
    float debugBlurSize;
    float focusPoint; // far x `Focus Point`
    float focusScale; // far x `Focus Scale`
    float autoFocusAdapt;
    int32_t autoFocusTracking;
    float autoFocusArea;
    int32_t autoFocusPoints;
    float autoFocusBias;
    float delta;
    float pad[2];
};
static_assert(sizeof(DepthOfFieldParams) == 96);

struct DepthOfFieldSettings
{
    float focusPoint = 1.0f;
    float focusScale = 0.01f;
    float adaptationSpeed = 0.1f;
    float area = 0.5f;
    float bias = 0.5f;
    float points = 3.0f;
    float tracking = 0.0f;
    float debugBlurSize = 0.0f;
};
DepthOfFieldParams depthOfFieldParams(const Camera& camera, uint32_t width, uint32_t height,
                                      const DepthOfFieldSettings& settings, float delta);

// "PostprocessParamsBuffer" of the custom post program (64 bytes, std140 `PostprocessParams`).
struct CustomPostParams
{
    float resolution[2];
    float invResolution[2];
    float frustumShift[2];
    float pad0[2];
    float param1;
    float param2;
    float pad1[2];
    int32_t flipY[3];
    int32_t pad3;
};
static_assert(sizeof(CustomPostParams) == 64);
CustomPostParams customPostParams(uint32_t width, uint32_t height, Float2 jitter, float param1, float param2,
                                  std::array<int32_t, 3> flipY);

// "CustomPostprocessParamsBuffer" of the external post shader (64 bytes).
struct ExternalPostParams
{
    float params[4];
    float color1[4];
    float color2[4];
    int32_t flipY[3];
    int32_t pad;
};
static_assert(sizeof(ExternalPostParams) == 64);
ExternalPostParams externalPostParams(std::array<float, 4> params, vec4 color1, vec4 color2,
                                      std::array<int32_t, 3> flipY);

// "PostprocessParamsBuffer" of the simple image (256 bytes).
struct SimpleImageParams
{
    int32_t operation;
    int32_t colorAsAlpha;
    float colorScale;
    float colorBase;
    float alphaScale;
    float alphaBase;
    int32_t colorRepeat;
    int32_t alphaRepeat;
    float colorRotation;
    float alphaRotation;
    int32_t colorPresent;
    int32_t alphaPresent;
    float colorAspect;
    float alphaAspect;
    int32_t colorFlipY;
    int32_t alphaFlipY;
    float colorTranslation[2];
    float colorScreenScale[2];
    float alphaTranslation[2];
    float alphaScreenScale[2];
    float colorMatrix[16];
    float alphaMatrix[16];
    float size[2];
    float invSize[2];
    float saturation;
    float pad[3];
};
static_assert(sizeof(SimpleImageParams) == 256);

// The size and orientation of a bound image; absent when the effect binds the fallback.
struct BoundImage
{
    bool present = false;
    int32_t width = 1;
    int32_t height = 1;
    uint8_t flipY = 0;
};

struct SimpleImageSettings
{
    int32_t operation = 0;
    float colorAsAlpha = 0.0f;
    float colorRepeat = 0.0f;
    float alphaRepeat = 0.0f;
    float colorScale = 1.0f;
    float colorBase = 0.0f;
    float alphaScale = 1.0f;
    float alphaBase = 0.0f;
    float saturation = 1.0f;
    float colorRotation = 0.0f;
    Float2 colorScreenScale{1.0f, 1.0f};
    Float2 colorTranslation{0.0f, 0.0f};
    float alphaRotation = 0.0f;
    Float2 alphaScreenScale{1.0f, 1.0f};
    Float2 alphaTranslation{0.0f, 0.0f};
    float linkAlphaToColor = 1.0f;
};
SimpleImageParams simpleImageParams(const SimpleImageSettings& settings, BoundImage color, BoundImage alpha,
                                    uint32_t width, uint32_t height);

// The lift / gamma / gain terms of the tonemap, per channel.
struct TonemapGrading
{
    vec3 lift;
    vec3 exponent;
    vec3 gain;
};
// An exponent that the terms would make NaN, infinite or zero falls back to 1.
TonemapGrading tonemapGrading(vec4 lift, vec4 gamma, vec4 gain);

// "TonemapParamsBuffer" (96 bytes).
struct TonemapParams
{
    float size[2];
    float invSize[2];
    float lift[3];
    float liftW;
    float exponent[3];
    float exponentW;
    float gain[3];
    float gainW;
    float contrast[4];
    float saturation;
    float exposure;
    float blend;
    int32_t type;
};
static_assert(sizeof(TonemapParams) == 96);
TonemapParams tonemapParams(uint32_t width, uint32_t height, const TonemapGrading& grading, vec4 contrast,
                            float saturation, float exposure, float blend, int32_t type);

// "ColorMixerParamsBuffer" (68 bytes).
struct ColorMixerParams
{
    float size[2];
    float invSize[2];
    float red[3];
    float pad0;
    float green[3];
    float pad1;
    float blue[3];
    float pad2;
    float hueShift;
};
static_assert(sizeof(ColorMixerParams) == 68);
ColorMixerParams colorMixerParams(uint32_t width, uint32_t height, vec3 red, vec3 green, vec3 blue, float hueShift);

// The per-image record of the displace block: flipY, 0, 0, 1.
struct DisplaceImageRecord
{
    int32_t flipY;
    float zero[2];
    float one;
};

// "PostDisplaceParamsBuffer" (96 bytes).
struct DisplaceParams
{
    float size[2];
    float invSize[2];
    float offsetStrength[2];
    float radialStrength[2];
    float colorSeparation;
    uint32_t tagMask;
    float pad[2];
    DisplaceImageRecord image;
    DisplaceImageRecord mask;
    DisplaceImageRecord displacement;
};
static_assert(sizeof(DisplaceParams) == 96);
DisplaceParams displaceParams(uint32_t width, uint32_t height, Float2 offsetStrength, Float2 radialStrength,
                              float colorSeparation, uint32_t tagMask, std::array<uint8_t, 3> flipY);

// "PostAberrationParamsBuffer" (48 bytes).
struct AberrationParams
{
    float size[2];
    float invSize[2];
    float jitter[2];
    float pad0[2];
    float strength;
    float spread;
    uint32_t tagMask;
    float pad1;
};
static_assert(sizeof(AberrationParams) == 48);
AberrationParams aberrationParams(uint32_t width, uint32_t height, Float2 jitter, float strength, float spread,
                                  uint32_t tagMask);
