#pragma once
#include "fx/geometry/geometry_node.h"

// A GPU copy of the source with its normals computed anew from the triangles. Its sums go through one large
// accumulation buffer that all nodes of the type share; each node zeroes it before it adds.
class geometryrebuildnormalsfx : public GeometryNode<geometryrebuildnormalsfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;

    static GpuBlock Pack(const geometryrebuildnormalsfx& node, const GeometryDispatch& dispatch,
                         const BlockLayoutInfo* layout);

    Cvar exportFlag, objectName;
};
