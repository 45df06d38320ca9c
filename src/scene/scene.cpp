#include "scene/scene.h"

#include "scene/light.h"

Scene* sceneCreate() { return new Scene(); }

void sceneAddCamera(Scene* scene, Camera* camera)
{
    scene->cameras.push_back(camera);
    scene->currentCamera = camera;
}

void sceneUpdateEntities(Scene* scene)
{
    for (Light* light : scene->lights)
        entSetupTransformation(light);
    for (Camera* camera : scene->cameras)
        entSetupTransformation(camera);
    // Cameras and lights keep unit scale, so the rigid inverse is their view.
    for (Camera* camera : scene->cameras)
        matrixInverseRigid(camera->world, camera->view);
    for (Light* light : scene->lights)
        matrixInverseRigid(light->world, light->view);
}
