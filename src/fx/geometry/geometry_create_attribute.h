#pragma once
#include "fx/geometry/geometry_node.h"

// A GPU copy of the source with the attributes asked for: each "Create" switch adds its attribute, "Copy Present
// Attributes" keeps those the source has. The switches take effect with the next frame's block, without a
// rebuild.
class geometrycreateattributefx : public GeometryNode<geometrycreateattributefx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;

    static GpuBlock Pack(const geometrycreateattributefx& node, const GeometryDispatch& dispatch,
                         const BlockLayoutInfo* layout);

    Cvar exportFlag, createNormal, createAlbedo, createUV0, createUV1, createCustom0, createCustom1, copyPresent,
        objectName, statistics;
};
