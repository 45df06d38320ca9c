#pragma once
#include "scene/geometry_information.h"

class Object;

// Line meshes of the editor's overlay: "VTXCoords" then "VTXAlbedo" (position and RGB colour), vertices 2i
// and 2i + 1 forming line i, one surface without triangles. Each builder returns its mesh uploaded.
GeometryInformation* gizmoMeshCube();    // the cube of corners (+-0.5, +-0.5, +-0.5), white
GeometryInformation* gizmoMeshPyramid(); // apex at the origin, square of corners (+-0.5, +-0.5, 1), white
GeometryInformation* gizmoMeshCone();    // apex at the origin, base circle of radius 0.5 at z = 1, green base
GeometryInformation* gizmoMeshSphere();  // radius 0.5: three coloured great circles, meridians, parallels

// The layout every overlay mesh and the line buffer share.
const std::vector<VertexAttributeDesc>& gizmoLineLayout();

// The gizmo objects, reused for every gizmo of every frame: their world matrices are set before each draw.
struct GizmoObjects
{
    Object* box = nullptr;     // the unit cube [0, 1]^3
    Object* sphere = nullptr;  // radius 0.5 about the origin
    Object* cone = nullptr;    // apex at the origin, base circle of radius 1 at z = 2
    Object* pyramid = nullptr; // apex at the origin, square of corners (+-1, +-1, 2)
};
// Builds the four objects on its first call; later calls do nothing.
void wireframeInitMeshes();
// Null objects until wireframeInitMeshes has run.
const GizmoObjects& gizmoObjects();
