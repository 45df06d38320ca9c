#pragma once
#include "core/math.h"

#include <cstdint>

class Camera;

// "TransformParamsBuffer": how a surface draw is placed and seen. Matrices are row-major, row by row. A test
// holds the record against the blocks that read it.
struct TransformParams
{
    Matrix model;
    Matrix view;
    Matrix normal; // transpose of the affine inverse of the model matrix
    Matrix modelView;
    Matrix modelViewInverseTransposed; // of the rigid inverse of the model-view
    Matrix projection;
    Matrix modelInverse; // only some producers fill it
    Matrix cameraWorld;  // only some producers fill it
    float cameraPosition[3];
    uint32_t unused;
};

// Everything but modelInverse and cameraWorld, which stay zero.
TransformParams transformParamsFor(const Matrix& model, const Camera& camera);
// For passes whose vertices are in world space already: model, normal and the model-view inverse transpose are
// the identity, model-view is the view; the camera's own transform fills cameraWorld, modelInverse stays zero.
TransformParams transformParamsForWorld(const Camera& camera);
