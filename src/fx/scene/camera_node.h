#pragma once
#include "fx/scene/camera_controller.h"
#include "fx/scene/scene_values.h"
#include "graph/component_descriptor.h"

#include <memory>

// Places a camera in a scene and publishes it on its "cmr" output.
class camerafx : public DeclaredComponent<camerafx>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit camerafx(const std::string& name);
    ~camerafx() override;

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    // Translation x rotation; no scale.
    Matrix BuildTransform() const;

    Cvar type;
    Cvar fov;
    Cvar nearPlane;
    Cvar farPlane;
    Cvar position;
    Cvar rotation;
    std::unique_ptr<CameraController> controller;
    Camera* camera = nullptr; // owned
    CameraValue cameraValue;
};
