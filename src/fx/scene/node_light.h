#pragma once
// What the nodes that make and place a light entity share: the entity and its record on the "light" output,
// the cvars they all have, and how those reach the entity.
#include "fx/scene/scene_values.h"
#include "graph/component_descriptor.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"

#include <fmt/format.h>

class Light;

// The shape of a node's light, as the node's "type" picks it.
enum class NodeLightShape : uint8_t
{
    Point,
    Spot,
    Directional,
};

// A light for a node, with a size x size shadow map when it casts shadows.
Light* createNodeLight(NodeLightShape shape, float fov, float range, bool shadows, uint32_t size);
// Frees a light made by a node, with its cube-face lights and the pooled shadow maps it holds.
void destroyNodeLight(Light* light);
// Gives the node's "light" output a fresh light; consumers hear of it before the old one is freed.
void replaceNodeLight(EngineComponent& owner, Light*& light, LightResource& record, Light* fresh);
// Place, fov and shadow exclusions, and the shadow frustum: "culling" picks the face culled, a directional
// light's "dimensions" are its orthographic extent, and the cube faces share the near and far planes.
void placeNodeLight(Light& light, const Cvar& position, const Cvar& rotation, const Cvar& fov, const Cvar& culling,
                    const Cvar& dimensions, const Cvar& excludedTags, float zNear, float zFar);
// The box a directional light's shadow map covers: its "dimensions" across, from the light to its far plane.
void pushNodeLightBoxGizmo(EngineComponent* owner, const Light& light, const Matrix& local, const Matrix& itemMatrix,
                           const Cvar& dimensions);

// A node type T that makes and places one light. T gives CreateLight() (through replaceLight), ApplyCvars()
// (through placeLight), `bool Remakes(Cvar*)` for the settings the entity is made from, BuildTransform() and
// RenderPass(itemMatrix, pass).
template <class T> class NodeLight : public DeclaredComponent<T>
{
  public:
    explicit NodeLight(const std::string& name) : DeclaredComponent<T>(name), lightValue(fmt::format("{0}/light", name))
    {
    }
    ~NodeLight() override { destroyNodeLight(light); }

    bool GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale) override
    {
        *outPosition = &position;
        *outRotation = &rotation;
        *outScale = nullptr;
        return true;
    }
    void PostConfigure() override
    {
        self().CreateLight();
        self().ApplyCvars();
        if (!this->allOutputs.empty())
            this->allOutputs.front()->value = &lightValue;
    }
    void VariableResourceModified(Cvar* cvar) override
    {
        if (self().Remakes(cvar))
            self().CreateLight();
        self().ApplyCvars();
        if (!this->allOutputs.empty())
            notifyOutputChanged(this->allOutputs.front()->id);
    }

    Light* light = nullptr; // owned, with its cube-face lights
    LightResource lightValue;

    Cvar type;
    Cvar culling;
    Cvar position;
    Cvar rotation;
    Cvar dimensions;
    Cvar fov;
    Cvar excludedTags;

  protected:
    void replaceLight(Light* fresh) { replaceNodeLight(*this, light, lightValue, fresh); }
    void placeLight(float zNear, float zFar)
    {
        placeNodeLight(*light, position, rotation, fov, culling, dimensions, excludedTags, zNear, zFar);
    }
    Matrix placedTransform(vec3 scale) const
    {
        return mat4TranslateRotateScale(position.asVec3(), rotation.asVec3(), scale);
    }
    // The item whose task draws the node's gizmo.
    void pushGizmoItem(RenderList* list)
    {
        auto task = [this](Camera*, const Matrix* itemMatrix, Renderer::Pass pass, Timestep)
        { self().RenderPass(*itemMatrix, pass); };
        list->items.push_back(makeRenderItem(task, this, self().BuildTransform()));
    }
    void pushBoxGizmo(const Matrix& local, const Matrix& itemMatrix)
    {
        pushNodeLightBoxGizmo(this, *light, local, itemMatrix, dimensions);
    }

  private:
    T& self() { return static_cast<T&>(*this); }
};
