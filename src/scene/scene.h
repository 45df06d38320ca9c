#pragma once
#include <vector>

class Camera;
class Light;

// The cameras and lights one scene player renders; none of them owned.
struct Scene
{
    std::vector<Camera*> cameras;
    std::vector<Light*> lights;
    Camera* currentCamera = nullptr;
};

Scene* sceneCreate();
// The added camera becomes the current one.
void sceneAddCamera(Scene* scene, Camera* camera);
// Transforms and projections of every light and camera, then their view matrices.
void sceneUpdateEntities(Scene* scene);
