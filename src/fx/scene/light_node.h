#pragma once
#include "fx/scene/node_light.h"

// Places one light in a scene and publishes it on its "light" output.
class lightcomponent : public NodeLight<lightcomponent>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit lightcomponent(const std::string& name);

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;

    void CreateLight();
    void ApplyCvars();
    // A keyframed "shadowcasting" reports every evaluated value; only a flip of the switch makes a new light.
    bool Remakes(const Cvar* cvar) const;
    Matrix BuildTransform() const;
    void RenderPass(const Matrix& itemMatrix, Renderer::Pass pass);

    Cvar shadowmapResolution;
    Cvar intensity;
    Cvar range;
    Cvar rangeNear;
    Cvar area;
    Cvar shadowcasting;
    Cvar volumetric;
    Cvar projectedImage;

  private:
    bool createdWithShadows = false;
};
