#pragma once
#include <cstdint>

// A plain indexed triangle mesh. The record and each array are separate C-heap blocks (malloc/free).
struct MeshShape
{
    float* points = nullptr; // pointCount x (x, y, z)
    int32_t pointCount = 0;
    uint32_t* triangles = nullptr; // triangleCount x 3 point indices, or null
    int32_t triangleCount = 0;
    float* normals = nullptr;   // pointCount x 3, or null
    float* texCoords = nullptr; // pointCount x 2, or null
};

MeshShape* meshCreateIcosahedron();
// Frees the record and every array it holds; null does nothing.
void meshFree(MeshShape* shape);
// One point per triangle corner; the triangle array is left for the caller.
void meshUnweld(MeshShape* shape);
// Splits every triangle of an unwelded shape (three consecutive points each) into four.
void meshSubdivide(MeshShape* shape);
// Returns the length before the call; the point becomes unit length when the length is above 0.
float meshNormalizePoint(float* point);
void meshComputeNormals(MeshShape* shape);
// min x, y, z, max x, y, z; the shape has at least one point.
void meshComputeBounds(const MeshShape* shape, float bounds[6]);
void meshScale(MeshShape* shape, float x, float y, float z);
MeshShape* meshClone(const MeshShape* shape);
// Orders two point indices by the weld cell of their points (the array meshSortByCell is sorting).
int meshWeldCellCompare(uint32_t a, uint32_t b);
// Sorts the points by cell; map receives old index -> new index.
void meshSortByCell(MeshShape* shape, uint32_t* map);
// Merges points closer than epsilon (in cells) on points in [0, 31] sorted by cell; map starts as identity.
void meshWeldPoints(MeshShape* shape, float epsilon, int32_t* map);
// A welded copy; epsilon is in units of 1/31 of the bounding box on each axis.
MeshShape* weldMesh(const MeshShape* shape, float epsilon);
// Unit icosphere with normals: 10 x 4^n + 2 points, 20 x 4^n triangles.
MeshShape* createSubdividedSphere(int32_t subdivisions);
