#include "scene/lwo_import.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <cstring>
#include <fmt/format.h>

namespace
{
constexpr unsigned kImportFlags = aiProcess_ConvertToLeftHanded | aiProcess_Triangulate | aiProcess_RemoveComponent |
                                  aiProcess_ImproveCacheLocality | aiProcess_OptimizeMeshes;
static_assert(kImportFlags == 27265052u);
// Texture coordinates, bone weights, lights and cameras are dropped.
constexpr int kRemovedComponents =
    aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_LIGHTS | aiComponent_CAMERAS;
static_assert(kRemovedComponents == 816);

bool logStreamAttached = false;

Object* objectFromScene(const aiScene* scene, const char* path)
{
    bool colours = false, normals = false;
    uint32_t vertices = 0;
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    {
        colours |= scene->mMeshes[m]->mColors[0] != nullptr;
        normals |= scene->mMeshes[m]->mNormals != nullptr;
        vertices += scene->mMeshes[m]->mNumVertices;
    }
    std::vector<VertexAttributeDesc> layout = {vtxNormalsDesc, vtxCoordsDesc};
    if (colours)
        layout.push_back(vtxAlbedoDesc);
    Object* object = objectCreateWithGeometry(int32_t(vertices), int32_t(scene->mNumMeshes), layout);
    GeometryInformation* geometry = object->geometry;
    object->name = pathFileName(path);
    float* coords = reinterpret_cast<float*>(geometryFindAttributeData(geometry, "VTXCoords"));
    float* normalData = reinterpret_cast<float*>(geometryFindAttributeData(geometry, "VTXNormals"));
    float* albedo = reinterpret_cast<float*>(geometryFindAttributeData(geometry, "VTXAlbedo"));
    uint32_t base = 0;
    bool shortFaces = false;
    const unsigned surfaces = std::min<unsigned>(scene->mNumMeshes, unsigned(geometry->surfaces.size()));
    for (unsigned m = 0; m < scene->mNumMeshes; ++m)
    {
        const aiMesh* mesh = scene->mMeshes[m];
        // Meshes past the surfaces a geometry holds add their triangles to the last one.
        Surface* surface = geometry->surfaces[std::min(m, surfaces - 1)];
        if (m < surfaces)
        {
            const aiMaterial* material =
                mesh->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[mesh->mMaterialIndex] : nullptr;
            aiString name;
            aiColor4D diffuse(0, 0, 0, 1);
            if (material)
            {
                aiGetMaterialString(material, "?mat.name", 0, 0, &name);
                aiGetMaterialColor(material, "$clr.diffuse", 0, 0, &diffuse);
            }
            surface->name = geometryUniqueSurfaceName(geometry, name.C_Str());
            surface->diffuse[0] = diffuse.r;
            surface->diffuse[1] = diffuse.g;
            surface->diffuse[2] = diffuse.b;
        }
        for (unsigned j = 0; j < mesh->mNumVertices; ++j)
        {
            const size_t v = size_t(base + j) * 3;
            memcpy(coords + v, &mesh->mVertices[j], 12);
            if (mesh->mNormals)
                memcpy(normalData + v, &mesh->mNormals[j], 12);
            if (mesh->mColors[0] && albedo)
                albedo[v] = mesh->mColors[0][j].r, albedo[v + 1] = mesh->mColors[0][j].g,
                albedo[v + 2] = mesh->mColors[0][j].b;
        }
        const uint32_t first = surface->triangleCount;
        uint32_t added = 0;
        surfaceReserveTriangles(surface, first + mesh->mNumFaces);
        for (unsigned f = 0; f < mesh->mNumFaces; ++f)
        {
            const aiFace& face = mesh->mFaces[f];
            // Points and lines survive triangulation; they have no triangle to give.
            if (face.mNumIndices < 3 || face.mIndices[0] >= mesh->mNumVertices ||
                face.mIndices[1] >= mesh->mNumVertices || face.mIndices[2] >= mesh->mNumVertices)
            {
                shortFaces = true;
                continue;
            }
            uint32_t* triangle = surfaceTrianglePtr(surface, first + added++);
            for (int c = 0; c < 3; ++c)
                triangle[c] = base + face.mIndices[c];
        }
        surfaceReserveTriangles(surface, first + added);
        base += mesh->mNumVertices;
    }
    if (shortFaces)
        LOG_WARN("entLoadLWO", __LINE__, "<%s> has points or lines; only triangles are imported", path);
    for (GpuBufferHandle* buffer : geometry->attributeBuffers)
        if (buffer)
            buffer->dirty = 1;
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    if (!normals)
        geometryComputeNormals(geometry);
    LOG_INFO("entLoadLWO", __LINE__, "V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount),
             geometryTriangleCount(geometry), bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
    return object;
}
} // namespace

Object* entLoadLWO(const char* path)
{
    ScopedTimer timer(fmt::format("endLoadLWO:{0}", path));
    if (!logStreamAttached)
    {
        aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
        aiAttachLogStream(&stream);
        logStreamAttached = true;
    }
    LOG_INFO("entLoadLWO", __LINE__, "Loading <%s>", path);
    aiPropertyStore* store = aiCreatePropertyStore();
    aiSetImportPropertyInteger(store, "PP_RVC_FLAGS", kRemovedComponents);
    const aiScene* scene = nullptr;
    {
        ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
        const std::optional<std::string> bytes = dataPathConfined(path) ? dataLoadBytes(path) : std::nullopt;
        if (!bytes || bytes->empty())
            LOG_ERROR("entLoadLWO", __LINE__, "Failed to load LWO file <%s>", path);
        else
        {
            scene =
                aiImportFileFromMemoryWithProperties(bytes->data(), unsigned(bytes->size()), kImportFlags, "", store);
            if (!scene)
                LOG_ERROR("entLoadLWO", __LINE__, "Failed to import LWO file <%s>: %s", path, aiGetErrorString());
        }
    }
    Object* object = scene && scene->mNumMeshes > 0 ? objectFromScene(scene, path) : nullptr;
    aiReleaseImport(scene);
    aiReleasePropertyStore(store);
    return object;
}
