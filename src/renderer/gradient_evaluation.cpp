/*
 * Evaluates a colour gradient at one position, either by straight blending in RGB or by a cubic
 * curve through CIE L*a*b*. Both evaluators let findSegment clamp t and pick the marks around it;
 * when it finds no pair it has already written the colour and they return at once. Alpha is
 * written only for an empty list, so otherwise the caller's rgba[3] stays as it was.
 */
#include "renderer/gradient_evaluation.h"

#include "graph/resource_registry.h"
#include "platform/color_space.h"

#include <algorithm>
#include <cmath>

namespace
{
// Marks that share a position give zero-length knot intervals; their terms drop out instead of dividing by zero.
float ratio(float a, float b) { return b != 0.0f ? a / b : 0.0f; }

struct LabMark
{
    float lab[3];
    float pos;
};

// The position is a separate argument so that an end mark can be repeated at a position other than
// its own.
LabMark toLab(const GradientEntry& mark, float pos)
{
    const ColorLab lab = colorSpaceRgbToLab({double(mark.r), double(mark.g), double(mark.b)});
    return {{float(lab.l), float(lab.a), float(lab.b)}, pos};
}

// lower: the largest position below t; upper: the smallest at or above it; the first of equals wins.
// Either is -1 when there is none.
void findNeighbours(float t, GradientMarkList marks, int32_t& lower, int32_t& upper)
{
    lower = upper = -1;
    for (int32_t i = 0; i < int32_t(marks.size()); ++i)
    {
        const float pos = marks[i]->pos;
        // With marks at 0.2, 0.5 and 0.5 and t = 0.5, lower is 0 and upper is 1; the strict
        // comparison between marks keeps the first of the equal ones.
        if (pos < t && (lower < 0 || pos > marks[lower]->pos))
            lower = i;
        if (pos >= t && (upper < 0 || pos < marks[upper]->pos))
            upper = i;
    }
}

void writeMark(const GradientEntry& mark, float rgba[4])
{
    rgba[0] = mark.r;
    rgba[1] = mark.g;
    rgba[2] = mark.b;
}

// False (with rgba written) when no segment lies around t.
bool findSegment(float& t, GradientMarkList marks, int32_t& lower, int32_t& upper, float rgba[4])
{
    if (marks.empty())
    {
        rgba[0] = rgba[1] = rgba[2] = 0.0f;
        rgba[3] = 1.0f;
        return false;
    }
    t = std::clamp(t, 0.0f, 1.0f);
    findNeighbours(t, marks, lower, upper);
    // Beyond the outermost mark one side is missing and takes the other's index, which holds the
    // end colour flat.
    if (upper < 0)
        upper = lower;
    if (lower < 0)
        lower = upper;
    if (lower != upper)
        return true;
    writeMark(*marks[lower], rgba);
    return false;
}
} // namespace

void gradientEvaluateRgb(float t, GradientMarkList marks, float rgba[4])
{
    int32_t lower = 0, upper = 0;
    if (!findSegment(t, marks, lower, upper, rgba))
        return;
    const GradientEntry& a = *marks[lower];
    const GradientEntry& b = *marks[upper];
    // a lies below t and b at or above it, so marks at 0.2 and 0.6 with t = 0.3 give f = 0.25.
    const float f = ratio(t - a.pos, b.pos - a.pos);
    rgba[0] = a.r + (b.r - a.r) * f;
    rgba[1] = a.g + (b.g - a.g) * f;
    rgba[2] = a.b + (b.b - a.b) * f;
}

void gradientEvaluateCieLab(float t, GradientMarkList marks, float rgba[4])
{
    int32_t b = 0, c = 0;
    if (!findSegment(t, marks, b, c, rgba))
        return;
    const int32_t n = int32_t(marks.size());
    // The outer points are the list neighbours of b and c, not the nearest by position. At either
    // end of the list the end mark is repeated at -0.1 or 1.1, which keeps the outer knot interval
    // above zero for marks within [0, 1].
    const LabMark p0 = b > 0 ? toLab(*marks[b - 1], marks[b - 1]->pos) : toLab(*marks[0], -0.1f);
    const LabMark p1 = toLab(*marks[b], marks[b]->pos);
    const LabMark p2 = toLab(*marks[c], marks[c]->pos);
    const LabMark p3 = c + 1 < n ? toLab(*marks[c + 1], marks[c + 1]->pos) : toLab(*marks[n - 1], 1.1f);
    // Out-of-order positions would give negative distances; they count as coinciding.
    const float t0 = 0.0f;
    // Knots are spaced by the square root of the distance in position alone; colour distance plays
    // no part. Marks 0.25 apart are 0.5 apart in knots.
    const float t1 = t0 + std::sqrt(std::max(0.0f, p1.pos - p0.pos));
    const float t2 = t1 + std::sqrt(std::max(0.0f, p2.pos - p1.pos));
    const float t3 = t2 + std::sqrt(std::max(0.0f, p3.pos - p2.pos));
    const float u = ratio(t - p1.pos, p2.pos - p1.pos);
    float lab[3];
    for (int ch = 0; ch < 3; ++ch)
    {
        const float v0 = p0.lab[ch], v1 = p1.lab[ch], v2 = p2.lab[ch], v3 = p3.lab[ch];
        // m1 and m2 are the tangents at p1 and p2, scaled by t2 - t1 to suit u. The Hermite cubic
        // below then gives v1 at u = 0 and v2 at u = 1, so the curve meets both marks.
        const float m1 = (t2 - t1) * (ratio(v1 - v0, t1 - t0) - ratio(v2 - v0, t2 - t0) + ratio(v2 - v1, t2 - t1));
        const float m2 = (t2 - t1) * (ratio(v2 - v1, t2 - t1) - ratio(v3 - v1, t3 - t1) + ratio(v3 - v2, t3 - t2));
        lab[ch] = (2.0f * (v1 - v2) + m1 + m2) * u * u * u + (-3.0f * (v1 - v2) - 2.0f * m1 - m2) * u * u + m1 * u + v1;
    }
    const ColorRgb rgb = colorSpaceLabToRgb({lab[0], lab[1], lab[2]});
    rgba[0] = float(rgb.r);
    rgba[1] = float(rgb.g);
    rgba[2] = float(rgb.b);
}
