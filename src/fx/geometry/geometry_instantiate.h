#pragma once
#include "fx/geometry/geometry_node.h"

// The source once per instance of the set on "inst", each copy placed by its instance's transform. Without a
// set on "inst" the node does nothing and its output keeps what it held.
class geometryinstantiatefx : public GeometryNode<geometryinstantiatefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;

    static GpuBlock Pack(const geometryinstantiatefx& node, const GeometryDispatch& dispatch,
                         const BlockLayoutInfo* layout);

    void OnDeclared() override;
    bool CanRun();

    Cvar exportFlag, exportFactor, objectName, statistics;
};
