#pragma once
#include "core/math.h"

#include <cstdint>
#include <string>
#include <vector>

class Camera;
class Project;

// A gizmo or scene outline a component asks for during one frame. The editor fills the list and works the
// gizmos; the renderer's overlay draws them.
struct GizmoRequest
{
    std::string label;
    int32_t componentId = 0;
    int32_t subcomponent = -1; // -1 the component itself, else an instance index
    Project* project = nullptr;
    Camera* camera = nullptr; // null: the project's current camera
    Matrix localMatrix;
    Matrix worldMatrix;
    float bounds[6] = {};     // local min x, y, z then max x, y, z
    int32_t overlayShape = 0; // 0 box, 1 sphere, 2 cone, 3 pyramid
    uint8_t highlighted = 0;
    uint8_t isTransform = 0;
};

// Emptied by the layer renderer at the start of every frame; components push again each frame.
extern std::vector<GizmoRequest> gizmoRequestList;
