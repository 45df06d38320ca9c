#pragma once
// The parameter blocks of the post effects, packed by member name into the layout the effect's program
// declares. Settings that the shader reads as they are fill their members from the effects' descriptor rows;
// the values here are those the code derives (sizes, flags, camera terms, linked transforms).
#include "core/math.h"
#include "graph/gpu_block.h"

#include <array>
#include <cstdint>

class Camera;

using Float2 = std::array<float, 2>;

inline constexpr const char* kGlowBlock = "GlowParamsBuffer";
inline constexpr const char* kDepthOfFieldBlock = "PostDepthOfFieldParamsBuffer";
inline constexpr const char* kCustomPostBlock = "PostprocessParamsBuffer";
inline constexpr const char* kExternalPostBlock = "CustomPostprocessParamsBuffer";
// The external post shader users start from; its block is the one every external shader receives.
inline constexpr const char* kExternalPostTemplate = "shaders/custom/post/template.fsh";
inline constexpr const char* kSimpleImageBlock = "PostprocessParamsBuffer";
inline constexpr const char* kTonemapBlock = "TonemapParamsBuffer";
inline constexpr const char* kColorMixerBlock = "ColorMixerParamsBuffer";
inline constexpr const char* kDisplaceBlock = "PostDisplaceParamsBuffer";
inline constexpr const char* kAberrationBlock = "PostAberrationParamsBuffer";
inline constexpr const char* kScreenshotBlock = "PostScreenshotAccumulateParamsBuffer";

// The projection jitter of a camera: the off-centre terms (row 0, column 2) and (row 1, column 2).
Float2 cameraJitter(const Camera* camera);

// Writes a target's size and its inverse (0 for an empty side) into the two members.
GpuBlock& setTargetSize(GpuBlock& block, const char* size, const char* invSize, uint32_t width, uint32_t height);

// `Passes` clamped to 1 .. 32 and truncated.
int32_t glowPassCount(float passes);
// A blur pass into a target of width x height: the threshold only in pass 0, the colour times the intensity.
GpuBlock glowBlurParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, vec4 threshold, vec4 color,
                        float intensity, int32_t pass);
// The merge keeps the last blur pass's fields and takes the destination's size.
GpuBlock glowMergeParams(GpuBlock lastBlur, uint32_t width, uint32_t height);

// The camera's terms and the settings the code derives: both focus distances scaled by the far plane, the
// adaptation speed sent as a flag, the focus points clamped to 1 .. 16.
struct DepthOfFieldSettings
{
    float focusPoint = 1.0f;
    float focusScale = 0.01f;
    float adaptationSpeed = 0.1f;
    int32_t points = 3;
};
GpuBlock depthOfFieldParams(const BlockLayoutInfo* layout, const Camera& camera, uint32_t width, uint32_t height,
                            const DepthOfFieldSettings& settings, float delta);

// The custom post program's block (the struct `params` of its template): size, jitter and texture flips.
GpuBlock customPostParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, Float2 jitter,
                          std::array<int32_t, 3> flipY);

// The external post shader's block: the texture flips.
GpuBlock externalPostParams(const BlockLayoutInfo* layout, std::array<int32_t, 3> flipY);

// The size and orientation of a bound image; absent when the effect binds the fallback.
struct BoundImage
{
    bool present = false;
    int32_t width = 1;
    int32_t height = 1;
    uint8_t flipY = 0;
};

// One image's placement on screen: rotation in degrees about the centre, scale and translation.
struct ImageTransform
{
    float rotation = 0.0f;
    Float2 scale{1.0f, 1.0f};
    Float2 translation{0.0f, 0.0f};
};
// The images' aspects, presence and flips, the alpha transform (the colour's while linked) and the rotation
// matrices of both.
GpuBlock simpleImageParams(const BlockLayoutInfo* layout, const ImageTransform& color, const ImageTransform& alpha,
                           bool linkAlphaToColor, BoundImage colorImage, BoundImage alphaImage, uint32_t width,
                           uint32_t height);

// The lift / gamma / gain terms of the tonemap, per channel.
struct TonemapGrading
{
    vec3 lift;
    vec3 exponent;
    vec3 gain;
};
// An exponent that the terms would make NaN, infinite or zero falls back to 1.
TonemapGrading tonemapGrading(vec4 lift, vec4 gamma, vec4 gain);
GpuBlock tonemapParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, const TonemapGrading& grading);

GpuBlock colorMixerParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height);

// The tag mask and the flip record (flipY, 0, 0, 1) of the image, the mask and the displacement.
GpuBlock displaceParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, uint32_t tagMask,
                        std::array<uint8_t, 3> flipY);

GpuBlock aberrationParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, Float2 jitter,
                          uint32_t tagMask);

// The screenshot's accumulation pass: `reset` starts a new sum.
GpuBlock screenshotParams(const BlockLayoutInfo* layout, bool reset);
