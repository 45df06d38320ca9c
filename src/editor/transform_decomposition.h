#pragma once
#include "core/math.h"

// Position, Euler angles (degrees, as entRotationFromEuler takes them) and scale of a local matrix.
struct DecomposedTransform
{
    vec3 position;
    vec3 rotation;
    vec3 scale;
};

// Splits translation x rotation x scale. Returns false, writing nothing, when a basis column has zero
// length: no rotation can be read from it and a NaN would reach the variables and keys.
bool decomposeTransform(const Matrix& local, DecomposedTransform& out);
