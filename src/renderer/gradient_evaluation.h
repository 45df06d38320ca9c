#pragma once
#include <span>

struct GradientEntry;

// Marks in list order; positions need not be sorted. Both evaluators write red, green and blue of the
// colour at t (clamped to [0, 1]) into rgba; with no marks they write opaque black.
using GradientMarkList = std::span<const GradientEntry* const>;

// Straight lines between the marks on either side of t.
void gradientEvaluateRgb(float t, GradientMarkList marks, float rgba[4]);
// Centripetal Catmull-Rom through the neighbouring marks, interpolated in CIE L*a*b*.
void gradientEvaluateCieLab(float t, GradientMarkList marks, float rgba[4]);
