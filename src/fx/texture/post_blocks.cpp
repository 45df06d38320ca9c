#include "fx/texture/post_blocks.h"

#include "scene/camera.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
void setSize(float size[2], float invSize[2], uint32_t width, uint32_t height)
{
    size[0] = float(width);
    size[1] = float(height);
    invSize[0] = width ? 1.0f / float(width) : 0.0f;
    invSize[1] = height ? 1.0f / float(height) : 0.0f;
}

void copy3(float out[3], vec3 v)
{
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

int32_t flag(float value) { return value > 0.5f ? 1 : 0; }

float channel(vec4 v, int c) { return c == 0 ? v.x : c == 1 ? v.y : v.z; }

void setChannel(vec3& v, int c, float value) { (c == 0 ? v.x : c == 1 ? v.y : v.z) = value; }
} // namespace

Float2 cameraJitter(const Camera* camera)
{
    if (!camera)
        return {0.0f, 0.0f};
    return {camera->projection.m[2], camera->projection.m[6]};
}

int32_t glowPassCount(float passes) { return int32_t(std::clamp(passes, 1.0f, 32.0f)); }

GlowParams glowBlurParams(uint32_t width, uint32_t height, vec4 threshold, vec4 color, float intensity, int32_t pass)
{
    GlowParams p{};
    setSize(p.size, p.invSize, width, height);
    if (pass == 0)
        copy3(p.threshold, {threshold.x, threshold.y, threshold.z});
    copy3(p.color, {color.x * intensity, color.y * intensity, color.z * intensity});
    p.pass = float(pass);
    return p;
}

GlowParams glowMergeParams(GlowParams lastBlur, uint32_t width, uint32_t height)
{
    setSize(lastBlur.size, lastBlur.invSize, width, height);
    return lastBlur;
}

DepthOfFieldParams depthOfFieldParams(const Camera& camera, uint32_t width, uint32_t height,
                                      const DepthOfFieldSettings& s, float delta)
{
    DepthOfFieldParams p{};
    setSize(p.size, p.invSize, width, height);
    const float t = 2.0f * std::tan(camera.fov * 0.5f * kDegToRad);
    const float aspect = height ? float(width) / float(height) : 1.0f;
    const Float2 jitter = cameraJitter(&camera);
    p.fovScaled[0] = t * aspect;
    p.fovScaled[1] = t;
    p.frustumHalf[0] = t * aspect * 0.5f + jitter[0];
    p.frustumHalf[1] = t * 0.5f + jitter[1];
    const float n = camera.zNear, f = camera.zFar;
    p.clip[0] = n;
    p.clip[1] = f;
    p.clip[2] = 2.0f * n * f;
    p.clip[3] = f - n;
    p.far = f;
    p.debugBlurSize = s.debugBlurSize > 0.5f ? 1.0f : 0.0f;
    p.focusPoint = f * s.focusPoint;
    p.focusScale = f * s.focusScale;
    p.autoFocusAdapt = s.adaptationSpeed > 0.5f ? 1.0f : 0.0f;
    p.autoFocusTracking = flag(s.tracking);
    p.autoFocusArea = s.area;
    p.autoFocusPoints = std::clamp(int32_t(std::clamp(s.points, -1e6f, 1e6f)), 1, 16);
    p.autoFocusBias = s.bias;
    p.delta = delta;
    return p;
}

CustomPostParams customPostParams(uint32_t width, uint32_t height, Float2 jitter, float param1, float param2,
                                  std::array<int32_t, 3> flipY)
{
    CustomPostParams p{};
    setSize(p.resolution, p.invResolution, width, height);
    p.frustumShift[0] = jitter[0];
    p.frustumShift[1] = jitter[1];
    p.param1 = param1;
    p.param2 = param2;
    std::copy(flipY.begin(), flipY.end(), p.flipY);
    return p;
}

ExternalPostParams externalPostParams(std::array<float, 4> params, vec4 color1, vec4 color2,
                                      std::array<int32_t, 3> flipY)
{
    ExternalPostParams p{};
    std::copy(params.begin(), params.end(), p.params);
    std::memcpy(p.color1, &color1, sizeof(p.color1));
    std::memcpy(p.color2, &color2, sizeof(p.color2));
    std::copy(flipY.begin(), flipY.end(), p.flipY);
    return p;
}

SimpleImageParams simpleImageParams(const SimpleImageSettings& s, BoundImage color, BoundImage alpha, uint32_t width,
                                    uint32_t height)
{
    SimpleImageParams p{};
    p.operation = s.operation;
    p.colorAsAlpha = flag(s.colorAsAlpha);
    p.colorScale = s.colorScale;
    p.colorBase = s.colorBase;
    p.alphaScale = s.alphaScale;
    p.alphaBase = s.alphaBase;
    p.colorRepeat = flag(s.colorRepeat);
    p.alphaRepeat = flag(s.alphaRepeat);
    const bool linked = s.linkAlphaToColor > 0.5f;
    const float alphaRotation = linked ? s.colorRotation : s.alphaRotation;
    const Float2 alphaScale = linked ? s.colorScreenScale : s.alphaScreenScale;
    const Float2 alphaTranslation = linked ? s.colorTranslation : s.alphaTranslation;
    p.colorRotation = s.colorRotation;
    p.alphaRotation = alphaRotation;
    p.colorPresent = color.present;
    p.alphaPresent = alpha.present;
    p.colorAspect = color.present && color.height ? float(color.width) / float(color.height) : 1.0f;
    p.alphaAspect = alpha.present && alpha.height ? float(alpha.width) / float(alpha.height) : 1.0f;
    if (color.present)
        p.colorFlipY = color.flipY;
    if (alpha.present)
        p.alphaFlipY = alpha.flipY;
    std::copy(s.colorTranslation.begin(), s.colorTranslation.end(), p.colorTranslation);
    std::copy(s.colorScreenScale.begin(), s.colorScreenScale.end(), p.colorScreenScale);
    std::copy(alphaTranslation.begin(), alphaTranslation.end(), p.alphaTranslation);
    std::copy(alphaScale.begin(), alphaScale.end(), p.alphaScreenScale);
    const Matrix colorMatrix = entRotationFromEuler(0.0f, 0.0f, s.colorRotation);
    const Matrix alphaMatrix = entRotationFromEuler(0.0f, 0.0f, alphaRotation);
    std::memcpy(p.colorMatrix, colorMatrix.m, sizeof(p.colorMatrix));
    std::memcpy(p.alphaMatrix, alphaMatrix.m, sizeof(p.alphaMatrix));
    setSize(p.size, p.invSize, width, height);
    p.saturation = s.saturation;
    return p;
}

TonemapGrading tonemapGrading(vec4 lift, vec4 gamma, vec4 gain)
{
    const auto mean = [](vec4 v) { return (v.x + v.y + v.z) / 3.0f; };
    TonemapGrading g{};
    for (int c = 0; c < 3; ++c)
    {
        const float l = channel(lift, c) - mean(lift) + lift.w;
        const float k = channel(gain, c) - mean(gain) + gain.w + 1.0f;
        const float y = channel(gamma, c) - mean(gamma) + gamma.w + 0.5f;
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

TonemapParams tonemapParams(uint32_t width, uint32_t height, const TonemapGrading& grading, vec4 contrast,
                            float saturation, float exposure, float blend, int32_t type)
{
    TonemapParams p{};
    setSize(p.size, p.invSize, width, height);
    copy3(p.lift, grading.lift);
    copy3(p.exponent, grading.exponent);
    p.exponentW = 1.0f;
    copy3(p.gain, grading.gain);
    std::memcpy(p.contrast, &contrast, sizeof(p.contrast));
    p.saturation = saturation;
    p.exposure = exposure;
    p.blend = blend;
    p.type = type;
    return p;
}

ColorMixerParams colorMixerParams(uint32_t width, uint32_t height, vec3 red, vec3 green, vec3 blue, float hueShift)
{
    ColorMixerParams p{};
    setSize(p.size, p.invSize, width, height);
    copy3(p.red, red);
    copy3(p.green, green);
    copy3(p.blue, blue);
    p.hueShift = hueShift;
    return p;
}

DisplaceParams displaceParams(uint32_t width, uint32_t height, Float2 offsetStrength, Float2 radialStrength,
                              float colorSeparation, uint32_t tagMask, std::array<uint8_t, 3> flipY)
{
    DisplaceParams p{};
    setSize(p.size, p.invSize, width, height);
    std::copy(offsetStrength.begin(), offsetStrength.end(), p.offsetStrength);
    std::copy(radialStrength.begin(), radialStrength.end(), p.radialStrength);
    p.colorSeparation = colorSeparation;
    p.tagMask = tagMask;
    p.image = {flipY[0], {0.0f, 0.0f}, 1.0f};
    p.mask = {flipY[1], {0.0f, 0.0f}, 1.0f};
    p.displacement = {flipY[2], {0.0f, 0.0f}, 1.0f};
    return p;
}

AberrationParams aberrationParams(uint32_t width, uint32_t height, Float2 jitter, float strength, float spread,
                                  uint32_t tagMask)
{
    AberrationParams p{};
    setSize(p.size, p.invSize, width, height);
    p.jitter[0] = jitter[0];
    p.jitter[1] = jitter[1];
    p.strength = strength;
    p.spread = spread;
    p.tagMask = tagMask;
    return p;
}
