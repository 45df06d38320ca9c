/*
 * Builds an entity's world matrix from its placement and, for cameras and lights, the projection;
 * a light goes through the same path because it is also a Camera. Matrices hold translation in
 * elements 3, 7 and 11, which the rigid inverse relies on.
 */
#include "scene/entity.h"

#include "core/log.h"
#include "scene/light.h"

#include <cassert>
#include <cmath>

namespace
{
void setupProjection(Camera* camera)
{
    Matrix& p = camera->projection;
    mat4Identity(&p);
    const Light* light = camera->kind == EntityKindLight ? static_cast<const Light*>(camera) : nullptr;
    if (camera->fov > 0.0f)
    {
        // Directional lights always carry fov 0: their creator and every node that edits them set it.
        assert(!(light && light->lightType == LightTypeDirectional));
        if (camera->aspect == 0.0f)
            LOG_ERROR("entSetupTransformation", __LINE__, "Camera aspect ratio invalid");
        const float n = camera->zNear, f = camera->zFar;
        // The factor is pi / 360: it halves the angle and turns degrees into radians. With fov 90
        // the tangent is 1, so t equals zNear and m[5] becomes 1.
        const float t = n * float(tan(double(camera->fov) * 0.008726646));
        const float r = t * camera->aspect;
        p.m[0] = n / r;
        p.m[5] = n / t;
        // Together with m[14] = 1 this maps z = zNear to -1 and z = zFar to 1 after the divide by
        // w.
        p.m[10] = (f + n) / (f - n);
        p.m[11] = -2.0f * f * n / (f - n);
        p.m[14] = 1.0f;
        p.m[15] = 0.0f;
        return;
    }
    if (light)
        mat4Ortho(-light->orthoWidth / 2, light->orthoWidth / 2, -light->orthoHeight / 2, light->orthoHeight / 2,
                  camera->zNear, camera->zFar, &p);
    else
        mat4Ortho(-0.5f, 0.5f, 0.5f, -0.5f, camera->zNear, camera->zFar, &p);
}
} // namespace

void entSetupTransformation(Entity* entity)
{
    entity->world = mat4TranslateRotateScale(entity->position, entity->rotation, entity->scale);

    if (entity->kind == EntityKindCamera || entity->kind == EntityKindLight)
        setupProjection(static_cast<Camera*>(entity));
}

Matrix& matrixInverseRigid(const Matrix& m, Matrix& out)
{
    const Matrix in = m; // out may be m
    for (int i = 0; i < 3; ++i)
    {
        for (int k = 0; k < 3; ++k)
            out.m[4 * i + k] = in.m[4 * k + i];
        // The inverse translation is minus the transposed rotation times the old translation.
        double sum = 0.0;
        for (int k = 0; k < 3; ++k)
            sum += double(in.m[4 * k + i] * in.m[4 * k + 3]);
        out.m[4 * i + 3] = float(-sum);
    }
    out.m[12] = out.m[13] = out.m[14] = 0.0f;
    out.m[15] = 1.0f;
    return out;
}
