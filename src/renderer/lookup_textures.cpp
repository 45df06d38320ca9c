/*
 * Bakes colour gradients and scalar curves into two lookup textures, one row apiece, and writes
 * the row number back into the gradient or curve. Each texture has a CPU image that is filled
 * first and from which the changed rows are uploaded. Gradients are rebaked as a whole list, a
 * gradient's row being its list position. Curves are appended one at a time through the shared
 * nextCurveRow, until curveTextureResetRows starts over at row 0.
 */
#include "renderer/lookup_textures.h"

#include "core/log.h"
#include "engine/api/grd_image.h"
#include "engine/api/grd_texture.h"
#include "engine/api/resource_binding.h"
#include "engine/api/texture_upload.h"
#include "graph/cvar.h"
#include "graph/resource_files.h"
#include "graph/resource_registry.h"
#include "renderer/gradient_evaluation.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
TextureHandle* gradients = nullptr;
CpuImage* gradientImage = nullptr;
TextureHandle* curves = nullptr;
CpuImage* curveImage = nullptr;
// First free row of the curve texture; rows below it belong to curves added since the last reset.
int32_t nextCurveRow = 0;

// Marks that share a position give zero-length knot intervals; their terms drop out instead of dividing by zero.
float ratio(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

// Creates the texture on first request; the empty list bakes no gradient. The result is still null
// if creation failed.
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

// The predefined shapes ignore the keys and return early; the rest find the segment around x and
// blend its two ends. Keys must be sorted by rising x, since the search stops at the first key not
// below x.
float curveValueAt(const CurveValue& curve, float x)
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
    // With keys at 0, 0.5 and 1, x = 0.7 stops at j = 2, so p = 1, q = 2 and w = 0.4. An x exactly
    // on a later key falls in the segment that ends there with w = 1, so a discrete curve still
    // returns the key before it.
    const size_t p = j == 0 ? 0 : j - 1;
    const size_t q = p + 1;
    // Past the last key, or with a single key, there is no segment to blend and the value is held.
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
        // The neighbours outside the curve repeat the end keys. The polynomial gives y1 at w = 0
        // and y2 at w = 1, so the curve passes through its keys; with just two keys it reduces to
        // a straight line.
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

void GradientCieLABCurveEvaluator::Evaluate(float t, const Gradient& gradient, float rgba[4]) const
{
    // Pointers into the gradient's own entries, valid only while those are unchanged; they are
    // used for this one call. The bake below uses the same evaluator.
    std::vector<const GradientEntry*> marks;
    marks.reserve(gradient.entries.size());
    for (const GradientEntry& entry : gradient.entries)
        marks.push_back(&entry);
    gradientEvaluateCieLab(t, marks, rgba);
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
    std::vector<const GradientEntry*> marks;
    for (size_t i = 0; i < list.size(); ++i)
    {
        if (i >= size_t(kLookupTextureRows))
        {
            // Marks a gradient without a row, replacing any row number left from an earlier,
            // shorter list.
            list[i]->textureRow = -1;
            continue;
        }
        list[i]->textureRow = int32_t(i);
        marks.clear();
        for (const GradientEntry& entry : list[i]->entries)
            marks.push_back(&entry);
        // Four half floats per texel, so row i starts i * width * 4 values into the image.
        uint16_t* row = reinterpret_cast<uint16_t*>(gradientImage->pixels) + i * kLookupTextureWidth * 4;
        for (int32_t j = 0; j < kLookupTextureWidth; ++j)
        {
            float rgba[4] = {0.0f, 0.0f, 0.0f, 1.0f};
            // Dividing by 127 puts t = 0 on texel 0 and t = 1 on texel 127, so both ends of the
            // gradient are baked exactly.
            gradientEvaluateCieLab(float(j) / 127.0f, marks, rgba);
            for (int ch = 0; ch < 4; ++ch)
                row[j * 4 + ch] = floatToHalf(rgba[ch]);
        }
    }
    // The rows in use, in bands small enough for the frame's staging ring: a whole-texture upload would take
    // the flushing path, which the editor cannot afford in the middle of its frame.
    constexpr uint32_t kRowsPerUpload = kLookupTextureRows / 2;
    // At least one row goes up even for an empty list. The last band is shortened to what remains:
    // one row more than a band makes a full upload and a second of one row.
    const uint32_t rows = uint32_t(std::clamp<size_t>(list.size(), 1, kLookupTextureRows));
    for (uint32_t first = 0; first < rows; first += kRowsPerUpload)
        UploadTextureLayer(uint32_t(gradients->id), 0, first, kLookupTextureWidth,
                           std::min(kRowsPerUpload, rows - first), gradientImage);
}

void curveTextureCreate()
{
    if (!curves)
    {
        // The image comes first because the texture takes its size and format from it, and
        // curveTextureAddCurve later writes its rows there.
        curveImage = imgAlloc(kLookupTextureWidth, kLookupTextureRows, R16F);
        if (!curveImage)
            return;
        curves = txtCreate("CurveTexture", Texture2D, curveImage->width, curveImage->height, curveImage->type);
    }
    if (curves)
        TextureUpdate(curves, curveImage, 0);
}

// Bakes the curve into the next free row and returns that row, or -1 when the texture is missing
// or full.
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
    // The row spans 0 to the largest key position, not 0 to 1. With a last key at 2, texel 127
    // holds the value at 2. The range is not stored with the row, so a reader has to scale its x
    // to match.
    float range = 0.0f;
    for (const CurveKey& key : curve.keys)
        range = std::max(range, key.x);
    const int32_t r = nextCurveRow;
    uint16_t* row = reinterpret_cast<uint16_t*>(curveImage->pixels) + r * kLookupTextureWidth;
    for (int32_t i = 0; i < kLookupTextureWidth; ++i)
        row[i] = floatToHalf(curveValueAt(curve, float(double(i) / 127.0 * double(range))));
    UploadTextureLayer(uint32_t(curves->id), 0, uint32_t(r), kLookupTextureWidth, 1, curveImage);
    curve.texture_row = r;
    ++nextCurveRow;
    return r;
}

// Rows are handed out again from 0 and overwritten, so a curve's earlier texture_row is stale
// after this until the curve is added again.
void curveTextureResetRows() { nextCurveRow = 0; }

// Plain access that creates nothing: null until the source or an update has made the texture.
TextureHandle* gradientTexture() { return gradients; }

TextureHandle* curveTexture() { return curves; }

const CpuImage* gradientTextureImage() { return gradientImage; }

const CpuImage* curveTextureImage() { return curveImage; }

// Hooks the lazy sources to their global texture names and routes the resource loaders' gradient
// updates to the bake here.
void lookupTexturesInstall()
{
    globalTextureSetSource("s_Gradients", gradientSource);
    globalTextureSetSource("s_Curves", curveSource);
    resourceLoaders().updateGradientTexture = gradientTextureUpdate;
}
