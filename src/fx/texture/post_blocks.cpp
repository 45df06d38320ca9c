/*
 * Turns effect settings into the named shader parameters of the post-processing and image passes.
 * The params functions fill a GpuBlock by field name and return it by value; setTargetSize writes
 * the size and inverse size that several of them share. Nothing here keeps state or draws, so the
 * results depend on the arguments alone. A zero size, a null camera or an absent image gets a
 * fixed substitute value instead of a division by zero or a null access.
 */
#include "fx/texture/post_blocks.h"

#include "scene/camera.h"

#include <algorithm>
#include <cmath>

namespace
{
float channel(vec4 v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

void setChannel(vec3& v, int c, float value) { (c == 0 ? v.x : c == 1 ? v.y : v.z) = value; }

vec4 withW(vec3 v, float w) { return {v.x, v.y, v.z, w}; }
} // namespace

Float2 cameraJitter(const Camera* camera)
{
    if (!camera)
        return {0.0f, 0.0f};
    // The third column of the first two projection rows, where an off-centre frustum puts its
    // shift; a centred one gives zero.
    return {camera->projection.m[2], camera->projection.m[6]};
}

GpuBlock& setTargetSize(GpuBlock& block, const char* size, const char* invSize, uint32_t width, uint32_t height)
{
    const Float2 extent{float(width), float(height)};
    const Float2 inverse{width ? 1.0f / float(width) : 0.0f, height ? 1.0f / float(height) : 0.0f};
    return block.set(size, extent).set(invSize, inverse);
}

// Clamped first, then truncated: 0.4 gives 1, 5.9 gives 5 and 40 gives 32.
int32_t glowPassCount(float passes) { return int32_t(std::clamp(passes, 1.0f, 32.0f)); }

GpuBlock glowBlurParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, vec4 threshold, vec4 color,
                        float intensity, int32_t pass)
{
    GpuBlock block(layout, kGlowBlock);
    setTargetSize(block, "glow_size", "glow_inv_size", width, height);
    // Only pass 0 carries the threshold; the later ones get zero, so it is not applied twice.
    const vec3 extracted = pass == 0 ? vec3{threshold.x, threshold.y, threshold.z} : vec3{0, 0, 0};
    return block.set("glow_threshold", extracted)
        .set("glow_color", vec3{color.x * intensity, color.y * intensity, color.z * intensity})
        .set("glow_pass", float(pass));
}

// lastBlur is a copy, so the caller's block keeps its size. The merge inherits the colour and pass
// number of the last blur and replaces the size alone.
GpuBlock glowMergeParams(GpuBlock lastBlur, uint32_t width, uint32_t height)
{
    setTargetSize(lastBlur, "glow_size", "glow_inv_size", width, height);
    return lastBlur;
}

GpuBlock depthOfFieldParams(const BlockLayoutInfo* layout, const Camera& camera, uint32_t width, uint32_t height,
                            const DepthOfFieldSettings& s, float delta)
{
    // Height of the view at distance 1: a fov of 90 degrees gives 2. At 1920 x 1080 dof_fov then
    // starts with 3.56 and 2, followed by the halves 1.78 and 1 plus jitter.
    const float t = 2.0f * std::tan(camera.fov * 0.5f * kDegToRad);
    const float aspect = height ? float(width) / float(height) : 1.0f;
    const Float2 jitter = cameraJitter(&camera);
    const float n = camera.zNear, f = camera.zFar;
    GpuBlock block(layout, kDepthOfFieldBlock);
    // Focus point and scale are fractions of the far distance: 0.05 with a far plane at 1000
    // focuses at 50. adaptationSpeed acts as a switch here, on above 0.5, and points is held to 1
    // to 16.
    return block
        .set("dof_size", vec4{float(width), float(height), width ? 1.0f / float(width) : 0.0f,
                              height ? 1.0f / float(height) : 0.0f})
        .set("dof_fov", vec4{t * aspect, t, t * aspect * 0.5f + jitter[0], t * 0.5f + jitter[1]})
        .set("dof_clip", vec4{n, f, 2.0f * n * f, f - n})
        .set("dof_far", f)
        .set("dof_focus_point", f * s.focusPoint)
        .set("dof_focus_scale", f * s.focusScale)
        .set("dof_autofocus_adapt", s.adaptationSpeed > 0.5f ? 1.0f : 0.0f)
        .set("dof_autofocus_points", std::clamp(s.points, 1, 16))
        .set("dof_delta", delta);
}

GpuBlock customPostParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, Float2 jitter,
                          std::array<int32_t, 3> flipY)
{
    GpuBlock block(layout, kCustomPostBlock);
    setTargetSize(block, "params.resolution", "params.inv_resolution", width, height);
    return block.set("params.frustum_shift", jitter)
        .set("params.txt1_flip_y", flipY[0])
        .set("params.txt2_flip_y", flipY[1])
        .set("params.txt3_flip_y", flipY[2]);
}

GpuBlock externalPostParams(const BlockLayoutInfo* layout, std::array<int32_t, 3> flipY)
{
    GpuBlock block(layout, kExternalPostBlock);
    const std::array<int32_t, 4> flips{flipY[0], flipY[1], flipY[2], 0};
    return block.set("flip_y", flips);
}

GpuBlock simpleImageParams(const BlockLayoutInfo* layout, const ImageTransform& color, const ImageTransform& alpha,
                           bool linkAlphaToColor, BoundImage colorImage, BoundImage alphaImage, uint32_t width,
                           uint32_t height)
{
    // Linking shares only the placement; presence, aspect and flip still come from the alpha image
    // itself.
    const ImageTransform& alphaPlaced = linkAlphaToColor ? color : alpha;
    const auto aspect = [](BoundImage image)
    { return image.present && image.height ? float(image.width) / float(image.height) : 1.0f; };
    const Matrix colorMatrix = entRotationFromEuler(0.0f, 0.0f, color.rotation);
    const Matrix alphaMatrix = entRotationFromEuler(0.0f, 0.0f, alphaPlaced.rotation);
    GpuBlock block(layout, kSimpleImageBlock);
    setTargetSize(block, "si_size", "si_inv_size", width, height);
    return block.set("si_alpha_rotation", alphaPlaced.rotation)
        .set("si_alpha_screen_scale", alphaPlaced.scale)
        .set("si_alpha_translation", alphaPlaced.translation)
        .set("si_color_present", int32_t(colorImage.present))
        .set("si_alpha_present", int32_t(alphaImage.present))
        .set("si_color_aspect", aspect(colorImage))
        .set("si_alpha_aspect", aspect(alphaImage))
        .set("si_color_flip_y", colorImage.present ? int32_t(colorImage.flipY) : 0)
        .set("si_alpha_flip_y", alphaImage.present ? int32_t(alphaImage.flipY) : 0)
        .set("si_color_matrix", colorMatrix.m)
        .set("si_alpha_matrix", alphaMatrix.m);
}

TonemapGrading tonemapGrading(vec4 lift, vec4 gamma, vec4 gain)
{
    const auto mean = [](vec4 v) { return (v.x + v.y + v.z) / 3.0f; };
    TonemapGrading g{};
    for (int c = 0; c < 3; ++c)
    {
        // Each colour adds only its deviation from the mean, while w moves all three channels:
        // lift (0.1, 0.2, 0.3) with w 0.05 has mean 0.2 and gives -0.05, 0.05 and 0.15.
        const float l = channel(lift, c) - mean(lift) + lift.w;
        const float k = channel(gain, c) - mean(gain) + gain.w + 1.0f;
        const float y = channel(gamma, c) - mean(gamma) + gamma.w + 0.5f;
        // m = (0.5 - l) / (k - l) is where mid grey lies between lift and gain, and the exponent
        // solves m^exponent = y. With l 0, k 1 and y 0.5 it is 1; y 0.75 gives about 0.415, as
        // 0.5^0.415 is 0.75. When y is 1 its logarithm is 0, so the ratio is infinite and the
        // exponent 0, which the test below replaces.
        const float ratio = std::log((0.5f - l) / (k - l)) / std::log(y);
        double exponent = 1.0 / double(ratio);
        // Lift at or above mid grey, gain at or below lift or a neutral gamma have no curve: keep the image linear.
        if (!std::isfinite(float(exponent)) || float(exponent) == 0.0f)
            exponent = 1.0;
        setChannel(g.lift, c, l);
        setChannel(g.gain, c, k);
        setChannel(g.exponent, c, float(exponent));
    }
    return g;
}

GpuBlock tonemapParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, const TonemapGrading& grading)
{
    GpuBlock block(layout, kTonemapBlock);
    setTargetSize(block, "tm_size", "tm_inv_size", width, height);
    return block.set("tm_lift", withW(grading.lift, 0.0f))
        .set("tm_exponent", withW(grading.exponent, 1.0f))
        .set("tm_gain", withW(grading.gain, 0.0f));
}

GpuBlock colorMixerParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height)
{
    GpuBlock block(layout, kColorMixerBlock);
    // setTargetSize returns a reference to the local block; returning by value copies it out
    // before it is destroyed.
    return setTargetSize(block, "mix_size", "mix_inv_size", width, height);
}

GpuBlock displaceParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, uint32_t tagMask,
                        std::array<uint8_t, 3> flipY)
{
    GpuBlock block(layout, kDisplaceBlock);
    setTargetSize(block, "dsp_size", "dsp_inv_size", width, height);
    // The cast keeps the bits, so a mask with its top bit set goes over as a negative number.
    block.set("dsp_tag_mask", int32_t(tagMask));
    const char* const records[3][2] = {{"dsp_image.flip_y", "dsp_image.one"},
                                       {"dsp_mask.flip_y", "dsp_mask.one"},
                                       {"dsp_displacement.flip_y", "dsp_displacement.one"}};
    for (size_t i = 0; i < 3; ++i)
        block.set(records[i][0], int32_t(flipY[i])).set(records[i][1], 1.0f);
    return block;
}

GpuBlock aberrationParams(const BlockLayoutInfo* layout, uint32_t width, uint32_t height, Float2 jitter,
                          uint32_t tagMask)
{
    GpuBlock block(layout, kAberrationBlock);
    setTargetSize(block, "ab_size", "ab_inv_size", width, height);
    return block.set("ab_jitter", jitter).set("ab_tag_mask", int32_t(tagMask));
}

GpuBlock screenshotParams(const BlockLayoutInfo* layout, bool reset)
{
    GpuBlock block(layout, kScreenshotBlock);
    block.set("shot_reset", reset ? 1 : 0);
    return block;
}
