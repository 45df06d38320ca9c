#pragma once
#include "graph/component_descriptor.h"

// Translation x rotation x scale from a transformable node's cvars; rotation in Euler degrees.
Matrix transformFromCvars(const Cvar& position, const Cvar& rotation, const Cvar& scale);

// The parent node of a scene hierarchy: its children inherit its transform.
class scenegroupfx : public DeclaredComponent<scenegroupfx>
{
  public:
    static constexpr ComponentType kType = ComponentType::SceneGroup;
    static const ComponentDescriptor descriptor;
    explicit scenegroupfx(const std::string& name) : DeclaredComponent(name) {}

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;

    Matrix BuildTransform() const;

    Cvar scale;
    Cvar rotation;
    Cvar position;
};

// A pivot of a scene hierarchy.
class nullcomponent : public DeclaredComponent<nullcomponent>
{
  public:
    static constexpr ComponentType kType = ComponentType::Null;
    static const ComponentDescriptor descriptor;
    explicit nullcomponent(const std::string& name) : DeclaredComponent(name) {}

    bool GetTransformVariables(Cvar** position, Cvar** rotation, Cvar** scale) override;
    void Process(RenderList* list, Timestep timestep) override;
    // Components linked to the entity output hear of every edit.
    void VariableResourceModified(Cvar* cvar) override;

    Matrix BuildTransform() const;

    Cvar position;
    Cvar rotation;
    Cvar scale;
};
