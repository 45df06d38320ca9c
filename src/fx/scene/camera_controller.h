#pragma once
#include "core/math.h"
#include "graph/cvar.h"
#include "renderer/layer_scene.h"

#include <string>

class Camera;

// The camera rig a scene is seen through: an output camera driven by position, direction and up, either
// following a source camera's component through the scene hierarchy or free ("detached").
class CameraController
{
  public:
    // The cvars go into the child branch "controller" of the current registration branch.
    explicit CameraController(const std::string& name);
    ~CameraController();
    CameraController(const CameraController&) = delete;
    CameraController& operator=(const CameraController&) = delete;

    Camera* camera = nullptr; // owned
    Camera* source = nullptr; // followed, not owned
    // Rows (right, position x), (up, position y), (direction, position z), (0, 0, 0, 1).
    Matrix basis;
    Cvar sensitivity;
    Cvar position;
    Cvar direction;
    Cvar up;
    Cvar detached;
    Cvar followDetached;
};

// Render width / render height; 0 before the render size is known.
float renderAspect();

void cameraControllerUpdate(CameraController* controller);
// The step is scaled by the sensitivity and turned into the rig's axes; delta receives the world-space step.
void cameraControllerMove(CameraController* controller, vec3& delta);
// One Newton step of the 3 x 3 part towards orthonormal; the translation stays.
void cameraControllerOrthonormalize(Matrix& m);
// A copy of the hierarchy entry of the current project's component with that runtime id; zeroed when none.
SceneHierarchyEntry sceneFindComponentWorldMatrix(int32_t runtimeId);
