#pragma once

// sRGB, CIE XYZ and CIE L*a*b* conversions. RGB components are on a 0 to 255 scale; XYZ is relative to the
// D65 white point (95.047, 100, 108.883).
struct ColorRgb
{
    double r, g, b;
};

struct ColorLab
{
    double l, a, b;
};

ColorLab colorSpaceRgbToLab(const ColorRgb& rgb);
ColorRgb colorSpaceLabToRgb(const ColorLab& lab);
