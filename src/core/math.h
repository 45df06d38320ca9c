#pragma once
#include <string_view>
#include <vector>

// Row-major 4x4 matrices acting on column vectors: element (r, c) is m[4r + c], translation in 3, 7, 11.
struct Matrix
{
    float m[16];
};

struct vec3
{
    float x, y, z;
};

struct vec4
{
    float x, y, z, w;
};

// {x, y, z, w}, w the scalar part.
struct quat
{
    float x, y, z, w;
};

constexpr float kDegToRad = 0.017453292f;

void mat4Identity(Matrix* out);
void mat4Transpose(const Matrix* m, Matrix* out);
void mat3x4Transpose(const float* m, float* out);
// out = b x a: a is applied first. out must not alias an operand.
void mat4Mul(const Matrix* a, Matrix* out, const Matrix* b);
// The same product, also when out is a or b.
void mat4MulSafe(const Matrix* a, Matrix* out, const Matrix* b);
void vec4MulMat4(const vec4* v, const Matrix* m, vec4* out);
void vec3MulMat3(const vec3* v, const Matrix* m, vec3* out);
void vec3RotateAxisAngle(vec3* v, vec3 axis, float degrees);
void quatToMat4(const quat* q, Matrix* out);
void quatFromEuler(float x, float y, float z, quat* out);
void quatSlerp(float t, const quat* a, const quat* b, quat* out);
void mat4Ortho(float left, float right, float bottom, float top, float nearZ, float farZ, Matrix* out);
void mat4LookDirection(vec3 from, vec3 to, float rollDegrees, Matrix* out);

inline vec3 xyz(vec4 v) { return {v.x, v.y, v.z}; }

// Euler angles in degrees compose as Ry(y) x Rx(x) x Rz(z).
Matrix entRotationFromEuler(float x, float y, float z);
// T(translation) x R(Euler degrees) x S(scale): scales first, then rotates, then moves.
Matrix mat4TranslateRotateScale(vec3 translation, vec3 eulerDegrees, vec3 scale = {1, 1, 1});
// A zero-length vector is returned unchanged.
vec3 vec3NormalizeSafe(vec3 v);

// The non-empty pieces between separators, as views into the text.
std::vector<std::string_view> splitString(std::string_view text, char separator);
