/*
 * Sets up camera entities: marks their kind, which entSetupTransformation reads, and builds or
 * copies whole cameras for callers to own.
 */
#include "scene/camera.h"

Camera::Camera() { kind = EntityKindCamera; }

Camera* cameraCreateDefault(float fov)
{
    Camera* camera = new Camera();
    camera->fov = fov;
    camera->zNear = 0.1f;
    camera->zFar = 1000.0f;
    camera->name = "Camera::Default";
    return camera;
}

Camera* cameraCopy(Camera* destination, const Camera* source)
{
    *destination = *source;
    return destination;
}
