#pragma once
#include <cstdint>
#include <vector>

struct CpuImage;
struct CurveValue;
struct Gradient;
struct TextureHandle;

// Shaders read gradients and curves as rows of two shared lookup textures, 128 samples a row, 256 rows.
constexpr int32_t kLookupTextureWidth = 128;
constexpr int32_t kLookupTextureRows = 256;

class GradientEvaluator
{
  public:
    // Writes red, green and blue of the colour at t into rgba; rgba[3] is left to the caller.
    virtual void Evaluate(float t, const Gradient& gradient, float rgba[4]) const = 0;
    virtual ~GradientEvaluator() = default;
};

// Centripetal Catmull-Rom through the neighbouring marks, interpolated in CIE L*a*b*.
class GradientCieLABCurveEvaluator : public GradientEvaluator
{
  public:
    void Evaluate(float t, const Gradient& gradient, float rgba[4]) const override;
};

// Bakes the gradients into rows 0 .. n - 1 of "ColorGradientTexture" (made on the first call), gives each its
// row and uploads the texture. Gradients beyond the last row keep row -1.
void gradientTextureUpdate(const std::vector<Gradient*>& gradients);
// The curve's value at x as its texture row holds it; the editor's curve widget draws the same.
float curveValueAt(const CurveValue& curve, float x);
// Makes "CurveTexture" when it does not exist, then uploads its CPU image.
void curveTextureCreate();
// Bakes the curve into the next free row and returns it; -1 when the rows of this layer are used up.
int32_t curveTextureAddCurve(CurveValue& curve);
// The layer renderer starts every layer's curves at row 0.
void curveTextureResetRows();

TextureHandle* gradientTexture();
TextureHandle* curveTexture();
const CpuImage* gradientTextureImage();
const CpuImage* curveTextureImage();

// Hands the textures to the GPU layer as "s_Gradients" and "s_Curves" and the gradient update to the
// gradient loader.
void lookupTexturesInstall();
