/*
 * Converts between sRGB and L*a*b* by way of linear RGB and XYZ, the two public functions taking
 * the same steps in opposite order. Nothing is clamped, so a Lab colour outside sRGB gives
 * components below 0 or above 255.
 */
#include "platform/color_space.h"

#include <cmath>

namespace
{
constexpr double kWhiteX = 95.047;
constexpr double kWhiteY = 100.0;
constexpr double kWhiteZ = 108.883;
constexpr double kLabThreshold = 0.008856;

double toLinear(double v)
{
    v /= 255.0;
    return v > 0.04045 ? std::pow((v + 0.055) / 1.055, 2.4) : v / 12.92;
}

// The limit is toLinear's on the linear side: 0.04045 / 12.92 is about 0.0031308. Change both
// together.
double fromLinear(double v) { return v > 0.0031308 ? 1.055 * std::pow(v, 1.0 / 2.4) - 0.055 : 12.92 * v; }

double labForward(double v) { return v > kLabThreshold ? std::cbrt(v) : 7.787 * v + 16.0 / 116.0; }

double labInverse(double v)
{
    // Cubing first lets the test use the same limit as labForward.
    const double cube = v * v * v;
    return cube > kLabThreshold ? cube : (v - 16.0 / 116.0) / 7.787;
}
} // namespace

ColorLab colorSpaceRgbToLab(const ColorRgb& rgb)
{
    // The factor 100 matches the white point's scale: white gives y = 1 and so l = 116 - 16 = 100.
    const double r = toLinear(rgb.r) * 100.0;
    const double g = toLinear(rgb.g) * 100.0;
    const double b = toLinear(rgb.b) * 100.0;
    const double x = labForward((r * 0.4124 + g * 0.3576 + b * 0.1805) / kWhiteX);
    const double y = labForward((r * 0.2126 + g * 0.7152 + b * 0.0722) / kWhiteY);
    const double z = labForward((r * 0.0193 + g * 0.1192 + b * 0.9505) / kWhiteZ);
    return {116.0 * y - 16.0, 500.0 * (x - y), 200.0 * (y - z)};
}

ColorRgb colorSpaceLabToRgb(const ColorLab& lab)
{
    const double fy = (lab.l + 16.0) / 116.0;
    const double fx = lab.a / 500.0 + fy;
    const double fz = fy - lab.b / 200.0;
    const double x = labInverse(fx) * kWhiteX / 100.0;
    const double y = labInverse(fy) * kWhiteY / 100.0;
    const double z = labInverse(fz) * kWhiteZ / 100.0;
    const double r = x * 3.2406 + y * -1.5372 + z * -0.4986;
    const double g = x * -0.9689 + y * 1.8758 + z * 0.0415;
    const double b = x * 0.0557 + y * -0.2040 + z * 1.0570;
    return {fromLinear(r) * 255.0, fromLinear(g) * 255.0, fromLinear(b) * 255.0};
}
