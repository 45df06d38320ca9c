#pragma once
#include "fx/geometry/geometry_node.h"

// The source reflected in the plane that "Position" and "Rotation" place (the image of the XZ plane); the
// plane is taken anew every frame, so moving it rebuilds nothing.
class geometrymirrorfx : public GeometryNode<geometrymirrorfx>
{
  public:
    static const ComponentDescriptor descriptor;
    static const GeometryNodeRow row;
    using GeometryNode::GeometryNode;

    static GpuBlock Pack(const geometrymirrorfx& node, const GeometryDispatch& dispatch, const BlockLayoutInfo* layout);

    Cvar mirroringType, exportFlag, position, rotation, objectName, statistics;
};

// The plane n . p = w of a plane matrix: n its second column, w n dotted with its translation.
vec4 geometryMirrorPlane(const Matrix& m);
