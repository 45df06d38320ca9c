#pragma once
#include "fx/geometry/geometry_node.h"

// Settings for geometry traced from a set of instances (the set, the bounce count, the farthest distance) that
// load, save, evaluate and rename like any geometry node. It builds nothing: its "obj" output carries no object
// and its render item does nothing.
class geometrytracebouncesfx : public DeclaredComponent<geometrytracebouncesfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using DeclaredComponent::DeclaredComponent;
    ~geometrytracebouncesfx() override;

    void OnDeclared() override;
    void Process(RenderList* list, Timestep timestep) override;
    void OnRenamed() override;
    bool IsOnDemand() override;

    Cvar exportFlag, sourceInstances, bounces, maxDistance;
    GeometryNodeFrame frame;
};
