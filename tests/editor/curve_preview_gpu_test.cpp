/*
 * Checks that the curve editor and the lookup texture agree on a curve's shape. Each sample curve
 * is written to a texture row under each interpolation mode, then a widget on the same curve is
 * evaluated at the x of every texel and must give the same half-float bits.
 */
#include "editor/curve_editor.h"
#include "engine/api/grd_image.h"
#include "gpu_test_device.h"
#include "renderer/lookup_textures.h"

#include <string>
#include <vector>

namespace
{
class CurvePreview : public GpuTest
{
};

// The widget draws, at every texel's x, the value the shaders sample there.
TEST_F(CurvePreview, WidgetDrawsTheCurveTheTextureHolds)
{
    const struct
    {
        const char* label;
        std::vector<CurveKey> keys;
    } table[] = {
        {"peak", {{0.0f, 0.0f}, {0.5f, 1.0f}, {1.0f, 0.0f}}},
        {"uneven steps", {{0.0f, 0.1f}, {0.1f, 0.9f}, {0.35f, 0.2f}, {0.9f, 0.6f}, {1.0f, 1.0f}}},
        {"ending before 1", {{0.0f, 1.0f}, {0.2f, 0.0f}, {0.6f, 0.7f}}},
        {"starting after 0", {{0.3f, 0.4f}, {0.5f, 0.0f}, {0.7f, 1.0f}, {1.0f, 0.5f}}},
        {"two keys", {{0.0f, 0.2f}, {1.0f, 0.8f}}},
        {"keys sharing an x", {{0.0f, 0.0f}, {0.5f, 0.2f}, {0.5f, 0.9f}, {1.0f, 0.4f}}},
    };
    curveTextureResetRows();
    for (const auto& row : table)
        for (const int32_t interpolation : {CurveDiscrete, CurveLinear, CurveCubic})
        {
            CurveValue curve;
            curve.keys = row.keys;
            curve.interpolation = interpolation;
            const int32_t r = curveTextureAddCurve(curve);
            // A negative row would turn into an offset before the image's first pixel, so the test
            // stops here.
            ASSERT_GE(r, 0);
            const auto* texels =
                reinterpret_cast<const uint16_t*>(curveTextureImage()->pixels) + r * kLookupTextureWidth;
            CurveEdit widget(&curve);
            const float range = row.keys.back().x;
            for (int32_t i = 0; i < kLookupTextureWidth; ++i)
            {
                // Texels span 0 to the last key's x, not 0 to 1: with a range of 0.6, texel 0
                // samples x 0 and texel 127 samples x 0.6.
                const float x = float(double(i) / 127.0 * double(range));
                EXPECT_EQ(floatToHalf(widget.Evaluate(0, x)), texels[i])
                    << row.label << ", interpolation " << interpolation << ", texel " << i << " (x " << x << ")";
            }
        }
}
} // namespace
