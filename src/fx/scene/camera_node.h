#pragma once
#include "fx/scene/camera_controller.h"
#include "fx/scene/scene_values.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"

#include <memory>

// Places a camera in a scene and publishes it on its "cmr" output.
class camerafx : public EngineComponent
{
  public:
    static constexpr int32_t kTypeId = 8;
    static EngineComponent* Create(const std::string& name);
    ~camerafx() override;

    CvarTreeNode* GetCvarBranch() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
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

  private:
    explicit camerafx(const std::string& name);

    std::unique_ptr<CvarTreeNode> branch;
    CameraValue cameraValue;
};
