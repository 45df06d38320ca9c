#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace tinygltf
{
class Model;
}
class Object;
struct ObjectListResource;
struct GltfScene;
struct TextureResource;

// glTF files (text or binary) as resources of the current project: meshes become object lists (the full mesh
// and up to four simplified levels), images become textures, nodes, skins and animations a scene record the
// skinned objects point to. Paths are asset paths; external buffers and images are read from the file's folder
// only. A file that does not parse or validate is refused with one log line and changes nothing.
bool loadGltfScene(const std::string& path);
// Re-imports the meshes of the file that are registered already and replaces their resources; the objects keep
// the scene record of the ones they replace.
bool reloadGltfMeshes(const std::string& path);

// Parses, loads the buffers through the file's folder and validates; false after one log line naming the file.
bool gltfReadFile(const std::string& path, tinygltf::Model& data, const char* label);
// Imports the listed meshes; the resources are not registered.
std::map<int32_t, ObjectListResource*> cgltf_load_objects(const std::string& path, const tinygltf::Model& data,
                                                          const std::vector<int32_t>& meshIndices);
// Imports and registers every image.
std::map<int32_t, TextureResource*> cgltf_load_images(const std::string& path, const tinygltf::Model& data);
// The registered resource of every mesh; the meshes without one are imported and registered, and with withImages
// every image too. One line tells what the file made: its images are the ones that loaded.
std::map<int32_t, ObjectListResource*> gltfRegisterMeshes(const std::string& path, const tinygltf::Model& data,
                                                          bool withImages);

// A record's name begins with the file's base name when the file owns it (ResourceRegistry::baseNameOwners) and no
// other record holds the name, else with its path; a record named by the base name is also registered under the
// name that begins with the path.
std::string gltfMeshResourceName(const std::string& path, const tinygltf::Model& data, int32_t mesh);
std::string gltfImageResourceName(const std::string& path, const tinygltf::Model& data, int32_t image);
std::string uriDecode(const std::string& text);
// The decoded URI's part after its last '/'.
std::string uriFileName(const std::string& uri);
// Elements that accessors without a buffer view (legal: they read as zeros) may make in one file, summed over
// what the import reads of them: mesh attributes and indices, inverse bind matrices, animation keys.
constexpr uint64_t kGltfUnbackedElementLimit = uint64_t(1) << 20;
// Vertices and triangle indices of one mesh, so that every count and byte size of its geometry fits.
constexpr uint64_t kGltfMeshElementLimit = uint64_t(1) << 27;
// Vertices and triangle indices that one file may make over all its meshes, their levels of detail counted at the
// most they may keep (33/16 of the mesh's indices), is bounded by what the file stores: any file may make
// kGltfFileElementFloor, a larger one kGltfMadePerStored times the elements its mesh accessors hold (each accessor
// counted once, the indices of a strip or fan three times, and no more elements than its buffers have bytes, or
// three times that with strips or fans). A small file that names the same data many
// times is refused; a large file of a large model is not.
constexpr uint64_t kGltfFileElementFloor = uint64_t(1) << 23;
constexpr uint64_t kGltfMadePerStored = 6;
uint64_t gltfFileElementBudget(const tinygltf::Model& data);
// After validation: false with a reason when the import would pass one of the limits above (counted in 64 bits).
bool gltfCheckImportLimits(const tinygltf::Model& data, std::string& error);

// A mesh as the import reads it, before any GPU buffer exists: per vertex 3 floats of position, normal and colour,
// 2 of texture coordinates, 8 16-bit joint and weight entries (the optional kinds empty when no primitive has
// them), and each surface's triangles as indices into the vertices.
struct GltfMeshData
{
    struct SurfaceData
    {
        int32_t material = -1;
        std::vector<uint32_t> indices;
        bool hasTriangles = false; // a triangle list named it, even an empty one
    };
    std::string name;
    uint32_t vertexCount = 0;
    bool hasNormals = false, hasColours = false, hasTexcoords = false, skinned = false; // any primitive had them
    std::vector<float> positions, normals, colours, uv0;
    std::vector<uint16_t> bones;
    std::vector<SurfaceData> surfaces;
};
// The CPU half of the mesh import; false with a reason when the mesh passes the limits or an index lies past the
// vertices the import makes. Primitives that name the same attribute accessors share their vertices.
bool gltfReadMesh(const std::string& path, const tinygltf::Model& data, int32_t mesh, GltfMeshData& out,
                  std::string& error);
// The scene record of a file's nodes, skins and animations (the first evaluated at 2 s); nodes take their mesh from
// `meshes` where it holds it; `path` names the file in log lines. Needs no device.
GltfScene* gltfBuildScene(const std::string& path, const tinygltf::Model& data,
                          const std::map<int32_t, ObjectListResource*>& meshes);
// The full mesh as one object, its surfaces by material; null after one log line when gltfReadMesh refuses it or a
// vertex is not a finite point or lies beyond kModelCoordinateLimit.
Object* gltfImportMesh(const std::string& path, const tinygltf::Model& data, int32_t mesh);
// Up to four simplified copies with half the triangles of the one before, each made from the source; the list
// ends at the first level the simplifier cannot reach. An allocation failure frees the levels made and is passed on.
std::vector<Object*> objectLevelsOfDetail(const Object* source);
// A simplified copy of the geometry with about ratio of its triangles, or null when the simplifier stays above
// its target.
Object* objectCreateSimplified(const Object* source, float ratio, float targetError);
