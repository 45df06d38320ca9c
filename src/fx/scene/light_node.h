#pragma once
#include "fx/scene/scene_values.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/render_item.h"

#include <memory>

class Light;

// Places one light in a scene and publishes it on its "light" output.
class lightcomponent : public EngineComponent
{
  public:
    static constexpr int32_t kTypeId = 6;
    static EngineComponent* Create(const std::string& name);
    ~lightcomponent() override;

    CvarTreeNode* GetCvarBranch() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Invalidate(int32_t inputPinId) override;
    void Refresh(int32_t inputPinId) override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    void CreateLight();
    void ApplyCvars();
    Matrix BuildTransform() const;
    void RenderPass(const Matrix& itemMatrix, Renderer::Pass pass);

    Light* light = nullptr; // owned, with its cube-face lights

    Cvar type;
    Cvar shadowmapResolution;
    Cvar culling;
    Cvar position;
    Cvar rotation;
    Cvar dimensions;
    Cvar color;
    Cvar intensity;
    Cvar roughnessModifier;
    Cvar range;
    Cvar rangeNear;
    Cvar fov;
    Cvar area;
    Cvar shadowcasting;
    Cvar volumetric;
    Cvar projectedImage;
    Cvar projectedImageIntensity;
    Cvar excludedTags;
    Cvar lightingExcludedTags;

  private:
    explicit lightcomponent(const std::string& name);
    // Replaces the entity; consumers hear of it before the old one is freed.
    void replaceLight(Light* fresh);

    std::unique_ptr<CvarTreeNode> branch;
    LightResource lightValue;
    bool createdWithShadows = false;
};
