/*
 * Does the 3D arithmetic on matrices, vectors and quaternions, and cuts strings into pieces. No
 * function keeps state: results go to an out pointer or come back by value. Euler angles become
 * matrices and quaternions through the same entRotationFromEuler, so both forms turn in the same
 * order. The functions that transform a vector copy it before writing, so it may also be the
 * output, which the transposes and mat4Mul do not allow.
 */
#include "core/math.h"

#include <cmath>
#include <cstring>

void mat4Identity(Matrix* out)
{
    *out = Matrix{};
    out->m[0] = out->m[5] = out->m[10] = out->m[15] = 1.0f;
}

void mat4Transpose(const Matrix* m, Matrix* out)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[4 * c + r] = m->m[4 * r + c];
}

// Transposes the 3x3 part only; the translation in elements 3, 7 and 11 stays where it was.
void mat3x4Transpose(const float* m, float* out)
{
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c)
            out[4 * c + r] = m[4 * r + c];
    out[3] = m[3];
    out[7] = m[7];
    out[11] = m[11];
}

void mat4Mul(const Matrix* a, Matrix* out, const Matrix* b)
{
    const Matrix* left = b;
    const Matrix* right = a;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            out->m[4 * r + c] = left->m[4 * r + 0] * right->m[c] + left->m[4 * r + 1] * right->m[4 + c] +
                                left->m[4 * r + 2] * right->m[8 + c] + left->m[4 * r + 3] * right->m[12 + c];
}

void mat4MulSafe(const Matrix* a, Matrix* out, const Matrix* b)
{
    // mat4Mul still reads its operands after it has written the first elements of out, so it has
    // to work from copies here.
    const Matrix first = *a;
    const Matrix second = *b;
    mat4Mul(&first, out, &second);
}

void vec4MulMat4(const vec4* v, const Matrix* m, vec4* out)
{
    const vec4 in = *v;
    const float* a = m->m;
    out->x = a[0] * in.x + a[1] * in.y + a[2] * in.z + a[3] * in.w;
    out->y = a[4] * in.x + a[5] * in.y + a[6] * in.z + a[7] * in.w;
    out->z = a[8] * in.x + a[9] * in.y + a[10] * in.z + a[11] * in.w;
    out->w = a[12] * in.x + a[13] * in.y + a[14] * in.z + a[15] * in.w;
}

// The translation in elements 3, 7 and 11 is skipped, which suits directions, not points.
void vec3MulMat3(const vec3* v, const Matrix* m, vec3* out)
{
    const vec3 in = *v;
    const float* a = m->m;
    out->x = a[0] * in.x + a[1] * in.y + a[2] * in.z;
    out->y = a[4] * in.x + a[5] * in.y + a[6] * in.z;
    out->z = a[8] * in.x + a[9] * in.y + a[10] * in.z;
}

// Rodrigues' rotation formula; axis must have unit length, as it is not normalised here. For 90
// degrees about (0, 0, 1), c is 0 and s is 1, so (1, 0, 0) becomes (0, 1, 0).
void vec3RotateAxisAngle(vec3* v, vec3 axis, float degrees)
{
    const double a = double(degrees) / 180.0 * 3.141592653589793;
    const float c = float(cos(a)), s = float(sin(a)), k = 1.0f - c;
    const float ax = axis.x, ay = axis.y, az = axis.z;
    const vec3 in = *v;
    v->x = (c + ax * ax * k) * in.x + (ax * ay * k - az * s) * in.y + (ax * az * k + ay * s) * in.z;
    v->y = (ax * ay * k + az * s) * in.x + (c + ay * ay * k) * in.y + (ay * az * k - ax * s) * in.z;
    v->z = (ax * az * k - ay * s) * in.x + (ay * az * k + ax * s) * in.y + (c + az * az * k) * in.z;
}

// Expects a unit quaternion; any other non-zero length distorts the rotation.
void quatToMat4(const quat* q, Matrix* out)
{
    const float x = q->x, y = q->y, z = q->z, w = q->w;
    const float r[16] = {1 - 2 * y * y - 2 * z * z,
                         2 * x * y - 2 * z * w,
                         2 * x * z + 2 * y * w,
                         0,
                         2 * x * y + 2 * z * w,
                         1 - 2 * x * x - 2 * z * z,
                         2 * y * z - 2 * x * w,
                         0,
                         2 * x * z - 2 * y * w,
                         2 * y * z + 2 * x * w,
                         1 - 2 * x * x - 2 * y * y,
                         0,
                         0,
                         0,
                         0,
                         1};
    memcpy(out->m, r, sizeof(r));
}

Matrix entRotationFromEuler(float x, float y, float z)
{
    const float cx = cosf(x * kDegToRad), sx = sinf(x * kDegToRad);
    const float cy = cosf(y * kDegToRad), sy = sinf(y * kDegToRad);
    const float cz = cosf(z * kDegToRad), sz = sinf(z * kDegToRad);
    // Ry x Rx x Rz written out, the products summed in the order a full matrix product sums them (the terms
    // it adds beyond these are exact zeros): per-instance placement calls this for every copy.
    const float sysx = sy * sx, sycx = sy * cx, cysx = cy * sx, cycx = cy * cx;
    // 0.0f - sx gives +0 when sx is +0, where -sx would give -0.
    return {{cy * cz + sysx * sz, cy * -sz + sysx * cz, sycx, 0,   //
             cx * sz, cx * cz, 0.0f - sx, 0,                       //
             -sy * cz + cysx * sz, -sy * -sz + cysx * cz, cycx, 0, //
             0, 0, 0, 1}};
}

Matrix mat4TranslateRotateScale(vec3 translation, vec3 eulerDegrees, vec3 scale)
{
    // Scaling the rotation's columns is the product R x S without its sums of exact zeros.
    Matrix m = entRotationFromEuler(eulerDegrees.x, eulerDegrees.y, eulerDegrees.z);
    const float s[3] = {scale.x, scale.y, scale.z};
    const float t[3] = {translation.x, translation.y, translation.z};
    for (int row = 0; row < 3; ++row)
    {
        // Column c takes s[c], while the translation is set unscaled: without rotation, scale 2
        // and translation 5 on x take x = 1 to 7.
        for (int column = 0; column < 3; ++column)
            m.m[4 * row + column] *= s[column];
        m.m[4 * row + 3] = t[row];
    }
    return m;
}

void quatFromEuler(float x, float y, float z, quat* out)
{
    const Matrix rot = entRotationFromEuler(x, y, z);
    auto m = [&rot](int r, int c) { return rot.m[4 * r + c]; };
    const float trace = m(0, 0) + m(1, 1) + m(2, 2);
    // The trace equals 4w² - 1, so here root is 2w and at least 1. Below zero, the largest
    // diagonal element selects the largest of x, y and z instead, which keeps the divisor root
    // well away from zero. Half a turn about y has the diagonal (-1, 1, -1): the third case gives
    // root = sqrt(4) = 2 and y = 1.
    if (trace >= 0.0f)
    {
        const float root = sqrtf(1.0f + trace);
        const float s = 0.5f / root;
        *out = {(m(2, 1) - m(1, 2)) * s, (m(0, 2) - m(2, 0)) * s, (m(1, 0) - m(0, 1)) * s, 0.5f * root};
    }
    else if (m(0, 0) >= m(1, 1) && m(0, 0) >= m(2, 2))
    {
        const float root = sqrtf(1.0f + m(0, 0) - m(1, 1) - m(2, 2));
        const float s = 0.5f / root;
        *out = {0.5f * root, (m(0, 1) + m(1, 0)) * s, (m(0, 2) + m(2, 0)) * s, (m(2, 1) - m(1, 2)) * s};
    }
    else if (m(1, 1) >= m(2, 2))
    {
        const float root = sqrtf(1.0f - m(0, 0) + m(1, 1) - m(2, 2));
        const float s = 0.5f / root;
        *out = {(m(0, 1) + m(1, 0)) * s, 0.5f * root, (m(1, 2) + m(2, 1)) * s, (m(0, 2) - m(2, 0)) * s};
    }
    else
    {
        const float root = sqrtf(1.0f - m(0, 0) - m(1, 1) + m(2, 2));
        const float s = 0.5f / root;
        *out = {(m(0, 2) + m(2, 0)) * s, (m(1, 2) + m(2, 1)) * s, 0.5f * root, (m(1, 0) - m(0, 1)) * s};
    }
}

void quatSlerp(float t, const quat* a, const quat* b, quat* out)
{
    quat from = *a;
    float d = from.x * b->x + from.y * b->y + from.z * b->z + from.w * b->w;
    // q and -q are the same rotation; flipping one of them makes the blend take the shorter way
    // round.
    if (d < 0.0f)
    {
        from = {-from.x, -from.y, -from.z, -from.w};
        d = -d;
    }
    float wa = 1.0f - t, wb = t;
    // Near d = 1 sinTheta approaches zero, so the linear weights are kept and the result may be
    // very slightly shorter than unit length. Otherwise, halfway between no turn and 90 degrees
    // about z, theta is 45 degrees and both weights are 0.3827 / 0.7071 = 0.541.
    if (d < 0.999f)
    {
        const float theta = acosf(d);
        const float sinTheta = sinf(theta);
        wa = sinf((1.0f - t) * theta) / sinTheta;
        wb = sinf(t * theta) / sinTheta;
    }
    *out = {wa * from.x + wb * b->x, wa * from.y + wb * b->y, wa * from.z + wb * b->z, wa * from.w + wb * b->w};
}

// Maps left..right and bottom..top to -1..1 and nearZ..farZ to 0..1, so the bounds of each pair
// must differ. With left 0 and right 800, x = 400 gives 0.0025 * 400 - 1 = 0.
void mat4Ortho(float left, float right, float bottom, float top, float nearZ, float farZ, Matrix* out)
{
    *out = Matrix{};
    out->m[0] = 2.0f / (right - left);
    out->m[3] = -(left + right) / (right - left);
    out->m[5] = 2.0f / (top - bottom);
    out->m[7] = -(bottom + top) / (top - bottom);
    out->m[10] = 1.0f / (farZ - nearZ);
    out->m[11] = -nearZ / (farZ - nearZ);
    out->m[15] = 1.0f;
}

vec3 vec3NormalizeSafe(vec3 v)
{
    const float length = sqrtf(v.x * v.x + v.y * v.y + v.z * v.z);
    // Vectors so short that their squares underflow to zero also come back as they are, so callers
    // cannot count on unit length.
    if (length == 0.0f)
        return v;
    return {v.x / length, v.y / length, v.z / length};
}

void mat4LookDirection(vec3 from, vec3 to, float rollDegrees, Matrix* out)
{
    const vec3 f = vec3NormalizeSafe({to.x - from.x, to.y - from.y, to.z - from.z});
    const float r = rollDegrees * kDegToRad;
    vec3 u = {sinf(r), cosf(r), 0.0f};
    const float uf = u.x * f.x + u.y * f.y + u.z * f.z;
    // Removing the part of u that lies along f makes the two perpendicular, and their cross
    // product s completes the axes. They become the rows of a matrix without translation; looking
    // along +z with no roll gives the identity.
    u = vec3NormalizeSafe({u.x - f.x * uf, u.y - f.y * uf, u.z - f.z * uf});
    const vec3 s = {u.y * f.z - u.z * f.y, u.z * f.x - u.x * f.z, u.x * f.y - u.y * f.x};
    *out = {{s.x, s.y, s.z, 0, u.x, u.y, u.z, 0, f.x, f.y, f.z, 0, 0, 0, 0, 1}};
}

std::vector<std::string_view> splitString(std::string_view text, char separator)
{
    std::vector<std::string_view> pieces;
    size_t start = 0;
    // start equals the size after a trailing separator or for empty text; that pass adds nothing
    // and moves start past the end. "a,,b" yields "a" and "b".
    while (start <= text.size())
    {
        size_t end = text.find(separator, start);
        if (end == std::string_view::npos)
            end = text.size();
        if (end > start)
            pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}
