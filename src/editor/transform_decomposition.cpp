#include "editor/transform_decomposition.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

bool decomposeTransform(const Matrix& local, DecomposedTransform& out)
{
    auto at = [&local](int r, int c) { return local.m[4 * r + c]; };
    float scale[3];
    for (int c = 0; c < 3; ++c)
    {
        scale[c] = std::sqrt(at(0, c) * at(0, c) + at(1, c) * at(1, c) + at(2, c) * at(2, c));
        if (!(scale[c] > 0.0f))
            return false;
    }
    auto r = [&](int row, int c) { return at(row, c) / scale[c]; };

    // The matrix is Ry x Rx x Rz: R[1][2] = -sin x.
    float s = r(1, 2);
    if (s > 1.0f)
        std::printf("error pos\n");
    if (s < -1.0f)
        std::printf("error neg\n");
    // Rounding can push s past 1; asin would then give NaN.
    s = std::clamp(s, -1.0f, 1.0f);
    constexpr float kRadToDeg = 1.0f / kDegToRad;
    float x = std::asin(-s), y, z;
    if (std::fabs(s) < 0.99999f)
    {
        y = std::atan2(r(0, 2), r(2, 2));
        z = std::atan2(r(1, 0), r(1, 1));
    }
    else
    {
        // Gimbal lock: only y + z is known; put it all in y, read from the first column.
        z = 0.0f;
        y = std::atan2(-r(2, 0), r(0, 0));
    }
    out.position = {at(0, 3), at(1, 3), at(2, 3)};
    out.rotation = {x * kRadToDeg, y * kRadToDeg, z * kRadToDeg};
    out.scale = {scale[0], scale[1], scale[2]};
    return true;
}
