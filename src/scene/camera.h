#pragma once
#include "scene/entity.h"

class EngineComponent;

// A viewpoint. fov <= 0 selects the orthographic projection.
class Camera : public Entity
{
  public:
    Camera();

    float fov = 90.0f; // vertical, degrees
    float zNear = 0.1f;
    float zFar = 10000.0f;
    float aspect = 0.0f; // width / height; must be set before a perspective projection is built
    Matrix projection = {};
    Matrix view = {};
    EngineComponent* owner = nullptr;
    float cascadeSplitWeight = 0.75f;
};

Camera* cameraCreateDefault(float fov);
// Copies every camera field, name and matrices included.
Camera* cameraCopy(Camera* destination, const Camera* source);
