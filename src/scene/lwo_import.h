#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

class Object;

// One mesh of a LightWave object as the importer read it: its material's name and diffuse colour, its vertices
// (normals and colours only when the file gives them) and its triangles over its own vertices.
struct LwoMesh
{
    std::string material;
    float diffuse[3] = {0, 0, 0};
    std::vector<float> positions;
    std::vector<float> normals;
    std::vector<float> colours;
    std::vector<uint32_t> triangles;
};

struct LwoModel
{
    std::vector<LwoMesh> meshes;
    bool hasNormals = false;
    bool hasColours = false;
    size_t droppedFaces = 0; // points and lines, which have no triangle
};

// The file's bytes through the importer, which reads them in a child process (a fault of the library there
// refuses the file); false with its reason. Nothing is made on the GPU.
bool lwoReadModel(const void* bytes, size_t size, LwoModel& model, std::string& error);

// A LightWave object file (asset path) as one object: one surface per mesh, coloured by its material's diffuse
// colour; null after a log line when the file cannot be read or imported.
Object* entLoadLWO(const char* path);
