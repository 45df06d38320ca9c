#pragma once
#include "graph/component_descriptor.h"

// Translation x rotation x scale from a transformable node's cvars; rotation in Euler degrees.
Matrix transformFromCvars(const Cvar& position, const Cvar& rotation, const Cvar& scale);

// A node of a scene hierarchy whose position, rotation and scale make its transform.
template <class T> class TransformNode : public DeclaredComponent<T>
{
  public:
    using DeclaredComponent<T>::DeclaredComponent;

    bool GetTransformVariables(Cvar** outPosition, Cvar** outRotation, Cvar** outScale) override
    {
        *outPosition = &position;
        *outRotation = &rotation;
        *outScale = &scale;
        return true;
    }
    Matrix BuildTransform() const { return transformFromCvars(position, rotation, scale); }

    Cvar position;
    Cvar rotation;
    Cvar scale;
};

// The parent node of a scene hierarchy: its children inherit its transform.
class scenegroupfx : public TransformNode<scenegroupfx>
{
  public:
    static const ComponentDescriptor descriptor;
    using TransformNode::TransformNode;

    void Process(RenderList* list, Timestep timestep) override;
};

// A pivot of a scene hierarchy.
class nullcomponent : public TransformNode<nullcomponent>
{
  public:
    static const ComponentDescriptor descriptor;
    using TransformNode::TransformNode;

    void Process(RenderList* list, Timestep timestep) override;
    // Components linked to the entity output hear of every edit.
    void VariableResourceModified(Cvar* cvar) override;
};
