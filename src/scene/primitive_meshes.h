#pragma once
#include "core/math.h"
#include "scene/geometry_information.h"

#include <vector>

struct MeshShape;

struct vec2
{
    float x, y;
};

// Builders of procedural meshes. Each returns a new geometry that the caller owns and uploads; the ones that take
// a layout write VTXCoords always and VTXNormals, VTXAlbedo and VTXUV0 when the layout has them. Triangles face
// outward unless noted. Subdivision and segment counts below 1 are taken as 1. VTXUV0's v grows downwards (-y, or
// -z on the XZ plane), as texture rows do: an image lies upright on a face seen with +y up.
GeometryInformation* primitiveTorus(const std::vector<VertexAttributeDesc>& layout, float majorRadius, float tubeRadius,
                                    int32_t segmentsAround, int32_t segmentsAcross);
// Shared vertices on an n x n x n lattice; normals averaged over the faces around each vertex.
GeometryInformation* primitiveCube(const std::vector<VertexAttributeDesc>& layout, float size, int32_t subdivisions);
GeometryInformation* primitiveCubeZSubdivided(const std::vector<VertexAttributeDesc>& layout, float size,
                                              int32_t subdivisions, int32_t subdivisionsZ);
// Every face its own vertex grid, so edges stay sharp.
GeometryInformation* primitiveCubeSplitFaces(const std::vector<VertexAttributeDesc>& layout, float size,
                                             int32_t subdivisions);
// Faces shrunk by the bevel fraction, joined by edge strips and corner triangles.
GeometryInformation* primitiveBevelledCube(const std::vector<VertexAttributeDesc>& layout, float size, float bevel,
                                           int32_t subdivisions);
// A double-sided plane has a second surface with the reversed triangles.
GeometryInformation* primitivePlane(const std::vector<VertexAttributeDesc>& layout, float size, int32_t subdivisions,
                                    bool doubleSided, bool xz);
// A square ring in y = 0 around an open unit square; its triangles face -Y, against their +Y normals.
GeometryInformation* primitiveInfiniteGroundPlane(float size);
// Randomly turned triangles within the radius, the same on every call; each faces away from its normal.
GeometryInformation* primitiveTriangleCloud(float radius, float triangleSize, int32_t count);
// The shape's points, normals and triangles; VTXUV0 is dropped from the layout. The shape is not changed.
GeometryInformation* meshShapeToGeometry(const std::vector<VertexAttributeDesc>& layout, const MeshShape* shape);

vec2& vec2Make(vec2& out, float x, float y);
float vec3Length(vec3 v);
