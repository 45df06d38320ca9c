#pragma once
#include "fx/scene/scene_values.h"
#include "graph/component_descriptor.h"
#include "graph/render_item.h"

#include <memory>

class Light;

// Frees a light made by a node, with its cube-face lights and the pooled shadow maps it holds.
void destroyNodeLight(Light* light);

// The shadow frustum every node-made light takes from its cvars: "culling" picks the face culled, a directional
// light's "dimensions" are its orthographic extent, and the cube faces share the near and far planes.
void setNodeLightFrustum(Light* light, int32_t culling, float width, float height, float zNear, float zFar);

// Places one light in a scene and publishes it on its "light" output.
class lightcomponent : public DeclaredComponent<lightcomponent>
{
  public:
    static const ComponentDescriptor descriptor;
    explicit lightcomponent(const std::string& name);
    ~lightcomponent() override;

    void OnDeclared() override;
    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void PostConfigure() override;
    void Process(RenderList* list, Timestep timestep) override;
    void VariableResourceModified(Cvar* cvar) override;

    void CreateLight();
    void ApplyCvars();
    Matrix BuildTransform() const;
    void RenderPass(const Matrix& itemMatrix, Renderer::Pass pass);

    Light* light = nullptr; // owned, with its cube-face lights
    LightResource lightValue;

    Cvar type;
    Cvar shadowmapResolution;
    Cvar culling;
    Cvar position;
    Cvar rotation;
    Cvar dimensions;
    Cvar intensity;
    Cvar range;
    Cvar rangeNear;
    Cvar fov;
    Cvar area;
    Cvar shadowcasting;
    Cvar volumetric;
    Cvar projectedImage;
    Cvar excludedTags;

  private:
    // Replaces the entity; consumers hear of it before the old one is freed.
    void replaceLight(Light* fresh);

    bool createdWithShadows = false;
};
