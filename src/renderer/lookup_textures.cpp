#include "renderer/lookup_textures.h"

#include "core/log.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_upload.h"
#include "graph/cvar.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "platform/color_space.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
TextureHandle* gradients = nullptr;
CpuImage* gradientImage = nullptr;
TextureHandle* curves = nullptr;
CpuImage* curveImage = nullptr;
int32_t nextCurveRow = 0;

// Marks that share a position give zero-length knot intervals; their terms drop out instead of dividing by zero.
float ratio(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

struct LabMark
{
    float lab[3];
    float pos;
};

LabMark toLab(const GradientEntry& mark, float pos)
{
    const ColorLab lab = colorSpaceRgbToLab({double(mark.r), double(mark.g), double(mark.b)});
    return {{float(lab.l), float(lab.a), float(lab.b)}, pos};
}

float curveSample(const CurveValue& curve, float x)
{
    switch (curve.interpolation)
    {
    case CurvePredefinedLinear:
        return x;
    case CurvePredefinedQuadratic:
        return x * x;
    case CurvePredefinedSmoothstep:
        return (3.0f - 2.0f * x) * x * x;
    default:
        break;
    }
    const std::vector<CurveKey>& keys = curve.keys;
    const size_t k = keys.size();
    if (k == 0)
        return 0.0f;
    size_t j = 0;
    while (j < k && !(x <= keys[j].x))
        ++j;
    const size_t p = j == 0 ? 0 : j - 1;
    const size_t q = p + 1;
    if (q >= k)
        return keys[p].y;
    const float w = ratio(x - keys[p].x, keys[q].x - keys[p].x);
    switch (curve.interpolation)
    {
    case CurveDiscrete:
        return keys[p].y;
    case CurveLinear:
        return (1.0f - w) * keys[p].y + w * keys[q].y;
    case CurveCubic:
    {
        const float y0 = p == 0 ? keys[0].y : keys[p - 1].y;
        const float y1 = keys[p].y;
        const float y2 = keys[q].y;
        const float y3 = q + 1 < k ? keys[q + 1].y : keys[k - 1].y;
        const float a0 = y3 - y2 - y0 + y1;
        const float a1 = y0 - y1 - a0;
        const float a2 = y2 - y0;
        return a0 * w * w * w + a1 * w * w + a2 * w + y1;
    }
    default:
        return 0.0f;
    }
}

TextureHandle* gradientSource()
{
    if (!gradients)
        gradientTextureUpdate({});
    return gradients;
}

TextureHandle* curveSource()
{
    if (!curves)
        curveTextureCreate();
    return curves;
}
} // namespace

void GradientCieLABCurveEvaluator::Evaluate(float t, const Gradient& gradient, float rgba[4]) const
{
    t = std::clamp(t, 0.0f, 1.0f);
    const std::vector<GradientEntry>& marks = gradient.entries;
    const int32_t n = int32_t(marks.size());
    if (n == 0)
    {
        rgba[0] = rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        return;
    }
    int32_t b = -1, c = -1;
    for (int32_t i = 0; i < n; ++i)
    {
        const float pos = marks[i].pos;
        if (pos < t && (b < 0 || pos > marks[b].pos))
            b = i;
        if (pos >= t && (c < 0 || pos < marks[c].pos))
            c = i;
    }
    if (c < 0)
        c = b;
    if (b < 0)
        b = c;
    if (b == c)
    {
        rgba[0] = marks[b].r;
        rgba[1] = marks[b].g;
        rgba[2] = marks[b].b;
        return;
    }
    const LabMark p0 = b > 0 ? toLab(marks[b - 1], marks[b - 1].pos) : toLab(marks[0], -0.1f);
    const LabMark p1 = toLab(marks[b], marks[b].pos);
    const LabMark p2 = toLab(marks[c], marks[c].pos);
    const LabMark p3 = c + 1 < n ? toLab(marks[c + 1], marks[c + 1].pos) : toLab(marks[n - 1], 1.1f);
    // Out-of-order positions would give negative distances; they count as coinciding.
    const float t0 = 0.0f;
    const float t1 = t0 + std::sqrt(std::max(0.0f, p1.pos - p0.pos));
    const float t2 = t1 + std::sqrt(std::max(0.0f, p2.pos - p1.pos));
    const float t3 = t2 + std::sqrt(std::max(0.0f, p3.pos - p2.pos));
    const float u = ratio(t - p1.pos, p2.pos - p1.pos);
    float lab[3];
    for (int ch = 0; ch < 3; ++ch)
    {
        const float v0 = p0.lab[ch], v1 = p1.lab[ch], v2 = p2.lab[ch], v3 = p3.lab[ch];
        const float m1 = (t2 - t1) * (ratio(v1 - v0, t1 - t0) - ratio(v2 - v0, t2 - t0) + ratio(v2 - v1, t2 - t1));
        const float m2 = (t2 - t1) * (ratio(v2 - v1, t2 - t1) - ratio(v3 - v1, t3 - t1) + ratio(v3 - v2, t3 - t2));
        lab[ch] = (2.0f * (v1 - v2) + m1 + m2) * u * u * u + (-3.0f * (v1 - v2) - 2.0f * m1 - m2) * u * u + m1 * u + v1;
    }
    const ColorRgb rgb = colorSpaceLabToRgb({lab[0], lab[1], lab[2]});
    rgba[0] = float(rgb.r);
    rgba[1] = float(rgb.g);
    rgba[2] = float(rgb.b);
}

void gradientTextureUpdate(const std::vector<Gradient*>& list)
{
    if (!gradients)
    {
        gradients = txtCreate("ColorGradientTexture", Texture2D, kLookupTextureWidth, kLookupTextureRows, Rgba16F);
        gradientImage = imgAlloc(kLookupTextureWidth, kLookupTextureRows, Rgba16F);
    }
    if (!gradients || !gradientImage)
        return;
    if (list.size() > size_t(kLookupTextureRows))
        LOG_WARN("gradientTextureUpdate", __LINE__,
                 "%d gradients, the gradient texture holds %d; the rest are not baked", int32_t(list.size()),
                 kLookupTextureRows);
    const GradientCieLABCurveEvaluator evaluator;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (i >= size_t(kLookupTextureRows))
        {
            list[i]->textureRow = -1;
            continue;
        }
        list[i]->textureRow = int32_t(i);
        uint16_t* row = reinterpret_cast<uint16_t*>(gradientImage->pixels) + i * kLookupTextureWidth * 4;
        for (int32_t j = 0; j < kLookupTextureWidth; ++j)
        {
            float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            evaluator.Evaluate(float(j) / 127.0f, *list[i], rgba);
            for (int ch = 0; ch < 4; ++ch)
                row[j * 4 + ch] = floatToHalf(rgba[ch]);
        }
    }
    TextureUpdate(gradients, gradientImage, 0);
}

void curveTextureCreate()
{
    if (!curves)
    {
        curveImage = imgAlloc(kLookupTextureWidth, kLookupTextureRows, R16F);
        if (!curveImage)
            return;
        curves = txtCreate("CurveTexture", Texture2D, curveImage->width, curveImage->height, curveImage->type);
    }
    if (curves)
        TextureUpdate(curves, curveImage, 0);
}

int32_t curveTextureAddCurve(CurveValue& curve)
{
    if (!curves)
        curveTextureCreate();
    if (!curves)
        return -1;
    if (nextCurveRow >= kLookupTextureRows)
    {
        static bool reported = false;
        if (!reported)
            LOG_WARN("curveTextureAddCurve", __LINE__, "More than %d curves in one layer; the rest are not baked",
                     kLookupTextureRows);
        reported = true;
        curve.texture_row = -1;
        return -1;
    }
    float range = 0.0f;
    for (const CurveKey& key : curve.keys)
        range = std::max(range, key.x);
    const int32_t r = nextCurveRow;
    uint16_t* row = reinterpret_cast<uint16_t*>(curveImage->pixels) + r * kLookupTextureWidth;
    for (int32_t i = 0; i < kLookupTextureWidth; ++i)
        row[i] = floatToHalf(curveSample(curve, float(double(i) / 127.0 * double(range))));
    UploadTextureLayer(uint32_t(curves->id), 0, uint32_t(r), kLookupTextureWidth, 1, curveImage);
    curve.texture_row = r;
    ++nextCurveRow;
    return r;
}

void curveTextureResetRows() { nextCurveRow = 0; }

TextureHandle* gradientTexture() { return gradients; }

TextureHandle* curveTexture() { return curves; }

const CpuImage* gradientTextureImage() { return gradientImage; }

const CpuImage* curveTextureImage() { return curveImage; }

void lookupTexturesInstall()
{
    globalTextureSetSource("s_Gradients", gradientSource);
    globalTextureSetSource("s_Curves", curveSource);
    resourceLoaders().updateGradientTexture = gradientTextureUpdate;
}
