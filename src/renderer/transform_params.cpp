/*
 * Fills the transform record of a draw from a camera, either for a model placed by its matrix or
 * for vertices already in world space. Both functions start from a zeroed record, so whatever they
 * do not assign stays zero.
 */
#include "renderer/transform_params.h"

#include "renderer/deferred_state.h"
#include "scene/camera.h"

TransformParams transformParamsFor(const Matrix& model, const Camera& camera)
{
    TransformParams p{};
    p.model = model;
    p.view = camera.view;
    Matrix inverse;
    mat4Transpose(&matrixInverseAffine(model, inverse), &p.normal);
    mat4Mul(&model, &p.modelView, &camera.view);
    const Matrix& mv = p.modelView;
    // Rows 0-2 keep the rotation part of MV; row 3 is the translation of its rigid inverse.
    for (int row = 0; row < 3; ++row)
    {
        for (int col = 0; col < 3; ++col)
            p.modelViewInverseTransposed.m[4 * row + col] = mv.m[4 * row + col];
        p.modelViewInverseTransposed.m[4 * row + 3] = 0.0f;
    }
    // The translation sits in elements 3, 7 and 11, and this is minus the transposed rotation
    // times it. With no rotation and a translation of (2, 0, 5), row 3 becomes (-2, 0, -5, 1). It
    // matches the true inverse only while the model-view has no scale.
    for (int j = 0; j < 3; ++j)
        p.modelViewInverseTransposed.m[12 + j] = -(mv.m[j] * mv.m[3] + mv.m[4 + j] * mv.m[7] + mv.m[8 + j] * mv.m[11]);
    p.modelViewInverseTransposed.m[15] = 1.0f;
    p.projection = camera.projection;
    p.cameraPosition[0] = camera.position.x;
    p.cameraPosition[1] = camera.position.y;
    p.cameraPosition[2] = camera.position.z;
    return p;
}

TransformParams transformParamsForWorld(const Camera& camera)
{
    TransformParams p{};
    for (Matrix* m : {&p.model, &p.normal, &p.modelViewInverseTransposed})
        mat4Identity(m);
    p.view = camera.view;
    p.modelView = camera.view;
    p.projection = camera.projection;
    p.cameraWorld = camera.world;
    p.cameraPosition[0] = camera.position.x;
    p.cameraPosition[1] = camera.position.y;
    p.cameraPosition[2] = camera.position.z;
    return p;
}
