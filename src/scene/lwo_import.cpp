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
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr unsigned kImportFlags = aiProcess_ConvertToLeftHanded | aiProcess_Triangulate | aiProcess_RemoveComponent |
                                  aiProcess_ImproveCacheLocality | aiProcess_OptimizeMeshes;
static_assert(kImportFlags == 27265052u);
constexpr unsigned kLaterSteps = aiProcess_ImproveCacheLocality;
// Texture coordinates, bone weights, lights and cameras are dropped.
constexpr int kRemovedComponents =
    aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_LIGHTS | aiComponent_CAMERAS;
static_assert(kRemovedComponents == 816);

bool logStreamAttached = false;

// An IFF form of one of LightWave's object types; the importer would otherwise take the file for any format
// whose signature it happens to match.
bool isLightWaveObject(const uint8_t* bytes, size_t size)
{
    if (size < 12 || memcmp(bytes, "FORM", 4) != 0)
        return false;
    for (const char* type : {"LWO2", "LWOB", "LXOB"})
        if (memcmp(bytes + 8, type, 4) == 0)
            return true;
    return false;
}

Object* objectFromModel(const LwoModel& model, const char* path)
{
    uint32_t vertices = 0;
    for (const LwoMesh& mesh : model.meshes)
        vertices += uint32_t(mesh.positions.size() / 3);
    std::vector<VertexAttributeDesc> layout = {vtxNormalsDesc, vtxCoordsDesc};
    if (model.hasColours)
        layout.push_back(vtxAlbedoDesc);
    Object* object = objectCreateWithGeometry(int32_t(vertices), int32_t(model.meshes.size()), layout);
    GeometryInformation* geometry = object->geometry;
    object->name = pathFileName(path);
    uint8_t* coords = geometryFindAttributeData(geometry, "VTXCoords");
    uint8_t* normals = geometryFindAttributeData(geometry, "VTXNormals");
    uint8_t* albedo = geometryFindAttributeData(geometry, "VTXAlbedo");
    const size_t surfaces = geometry->surfaces.size();
    uint32_t base = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        const LwoMesh& mesh = model.meshes[m];
        // Meshes past the surfaces a geometry holds add their triangles to the last one.
        Surface* surface = geometry->surfaces[std::min(m, surfaces - 1)];
        if (m < surfaces)
        {
            surface->name = geometryUniqueSurfaceName(geometry, mesh.material);
            std::copy(mesh.diffuse, mesh.diffuse + 3, surface->diffuse);
        }
        const size_t offset = size_t(base) * 12;
        memcpy(coords + offset, mesh.positions.data(), mesh.positions.size() * 4);
        if (!mesh.normals.empty())
            memcpy(normals + offset, mesh.normals.data(), mesh.normals.size() * 4);
        if (!mesh.colours.empty() && albedo)
            memcpy(albedo + offset, mesh.colours.data(), mesh.colours.size() * 4);
        const uint32_t first = surface->triangleCount;
        surfaceReserveTriangles(surface, first + uint32_t(mesh.triangles.size() / 3));
        for (size_t k = 0; k < mesh.triangles.size(); ++k)
            surfaceTrianglePtr(surface, first + uint32_t(k / 3))[k % 3] = base + mesh.triangles[k];
        base += uint32_t(mesh.positions.size() / 3);
    }
    if (model.droppedFaces)
        LOG_WARN("entLoadLWO", __LINE__, "<%s> has points or lines; only triangles are imported", path);
    for (GpuBufferHandle* buffer : geometry->attributeBuffers)
        if (buffer)
            buffer->dirty = 1;
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    if (!model.hasNormals)
        geometryComputeNormals(geometry);
    LOG_INFO("entLoadLWO", __LINE__, "V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount),
             geometryTriangleCount(geometry), bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
    return object;
}

void readMesh(const aiScene* scene, const aiMesh* source, LwoModel& model)
{
    LwoMesh& mesh = model.meshes.emplace_back();
    const aiMaterial* material =
        source->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[source->mMaterialIndex] : nullptr;
    aiString name;
    aiColor4D diffuse(0, 0, 0, 1);
    if (material)
    {
        aiGetMaterialString(material, "?mat.name", 0, 0, &name);
        aiGetMaterialColor(material, "$clr.diffuse", 0, 0, &diffuse);
    }
    mesh.material = name.C_Str();
    mesh.diffuse[0] = diffuse.r, mesh.diffuse[1] = diffuse.g, mesh.diffuse[2] = diffuse.b;
    const unsigned n = source->mNumVertices;
    for (unsigned j = 0; j < n; ++j)
    {
        mesh.positions.insert(mesh.positions.end(),
                              {source->mVertices[j].x, source->mVertices[j].y, source->mVertices[j].z});
        if (source->mNormals)
            mesh.normals.insert(mesh.normals.end(),
                                {source->mNormals[j].x, source->mNormals[j].y, source->mNormals[j].z});
        if (source->mColors[0])
            mesh.colours.insert(mesh.colours.end(),
                                {source->mColors[0][j].r, source->mColors[0][j].g, source->mColors[0][j].b});
    }
    model.hasNormals |= source->mNormals != nullptr;
    model.hasColours |= source->mColors[0] != nullptr;
    for (unsigned f = 0; f < source->mNumFaces; ++f)
    {
        const aiFace& face = source->mFaces[f];
        // Points and lines survive triangulation; they have no triangle to give.
        if (face.mNumIndices < 3 || face.mIndices[0] >= n || face.mIndices[1] >= n || face.mIndices[2] >= n)
        {
            ++model.droppedFaces;
            continue;
        }
        mesh.triangles.insert(mesh.triangles.end(), face.mIndices, face.mIndices + 3);
    }
}
// The importer's half of the reading: a LightWave object's bytes to a model.
bool importModel(const void* bytes, size_t size, LwoModel& model, std::string& error)
{
    aiPropertyStore* store = aiCreatePropertyStore();
    aiSetImportPropertyInteger(store, "PP_RVC_FLAGS", kRemovedComponents);
    // Read and validated alone first: the post-processing steps assert (and abort) on a scene without a node
    // graph, or with meshes and faces that point past their arrays, where the validation fails instead.
    const aiScene* scene = aiImportFileFromMemoryWithProperties(static_cast<const char*>(bytes), unsigned(size),
                                                                aiProcess_ValidateDataStructure, "lwo", store);
    if (!scene)
        error = aiGetErrorString();
    else if (!scene->mRootNode || scene->mNumMeshes == 0)
        error = "it holds no meshes";
    else
    {
        scene = aiApplyPostProcessing(scene, kImportFlags & ~kLaterSteps);
        // Triangulation marks the meshes as carrying encoded polygons, which the cache-locality step refuses
        // ("works on triangle meshes only") although every face is a triangle by then: it runs after the mark goes.
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
            scene->mMeshes[m]->mPrimitiveTypes &= ~unsigned(aiPrimitiveType_NGONEncodingFlag);
        if (scene)
            scene = aiApplyPostProcessing(scene, kLaterSteps);
        if (!scene)
            error = "the importer's post-processing failed";
        for (unsigned m = 0; scene && m < scene->mNumMeshes; ++m)
            readMesh(scene, scene->mMeshes[m], model);
    }
    aiReleaseImport(scene);
    aiReleasePropertyStore(store);
    return !model.meshes.empty();
}

// A model, with the import's outcome, as bytes for the pipe between the reading child and its parent.
class MessageWriter
{
  public:
    template <typename T> void put(const T& value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    void put(const std::string& text)
    {
        put(uint64_t(text.size()));
        bytes += text;
    }
    template <typename T> void put(const std::vector<T>& values)
    {
        put(uint64_t(values.size()));
        if (!values.empty())
            bytes.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    std::string bytes;
};

class MessageReader
{
  public:
    explicit MessageReader(const std::string& bytes) : bytes(bytes) {}
    template <typename T> bool get(T& value) { return take(&value, sizeof value); }
    bool get(std::string& text)
    {
        uint64_t n = 0;
        if (!get(n) || n > bytes.size() - at)
            return false;
        text.assign(bytes, at, n);
        at += n;
        return true;
    }
    template <typename T> bool get(std::vector<T>& values)
    {
        uint64_t n = 0;
        if (!get(n) || n > (bytes.size() - at) / sizeof(T))
            return false;
        values.resize(n);
        return take(values.data(), n * sizeof(T));
    }

  private:
    bool take(void* out, size_t n)
    {
        if (n > bytes.size() - at)
            return false;
        if (n > 0) // an empty vector has no storage
            memcpy(out, bytes.data() + at, n);
        at += n;
        return true;
    }
    const std::string& bytes;
    size_t at = 0;
};

std::string encodeImport(bool imported, const LwoModel& model, const std::string& error)
{
    MessageWriter out;
    out.put(uint8_t(imported));
    out.put(error);
    out.put(uint8_t(model.hasNormals));
    out.put(uint8_t(model.hasColours));
    out.put(uint64_t(model.droppedFaces));
    out.put(uint64_t(model.meshes.size()));
    for (const LwoMesh& mesh : model.meshes)
    {
        out.put(mesh.material);
        out.put(mesh.diffuse);
        out.put(mesh.positions);
        out.put(mesh.normals);
        out.put(mesh.colours);
        out.put(mesh.triangles);
    }
    return out.bytes;
}

bool decodeImport(const std::string& bytes, bool& imported, LwoModel& model, std::string& error)
{
    MessageReader in(bytes);
    uint8_t ok = 0, normals = 0, colours = 0;
    uint64_t dropped = 0, meshes = 0;
    if (!in.get(ok) || !in.get(error) || !in.get(normals) || !in.get(colours) || !in.get(dropped) || !in.get(meshes))
        return false;
    model.hasNormals = normals != 0;
    model.hasColours = colours != 0;
    model.droppedFaces = size_t(dropped);
    for (uint64_t m = 0; m < meshes; ++m)
    {
        LwoMesh& mesh = model.meshes.emplace_back();
        if (!in.get(mesh.material) || !in.get(mesh.diffuse) || !in.get(mesh.positions) || !in.get(mesh.normals) ||
            !in.get(mesh.colours) || !in.get(mesh.triangles))
            return false;
    }
    imported = ok != 0;
    return true;
}

bool writeAll(int fd, const std::string& bytes)
{
    for (size_t done = 0; done < bytes.size();)
    {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

std::string readAll(int fd)
{
    std::string bytes;
    char buffer[65536];
    for (;;)
    {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return bytes;
        bytes.append(buffer, size_t(n));
    }
}
} // namespace

bool lwoReadModel(const void* bytes, size_t size, LwoModel& model, std::string& error)
{
    model = LwoModel();
    if (!logStreamAttached)
    {
        aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
        aiAttachLogStream(&stream);
        logStreamAttached = true;
        // The importer's logger lives until the stream is detached; at exit it goes.
        atexit([] { aiDetachAllLogStreams(); });
    }
    // The importer aborts on an empty buffer rather than failing.
    if (!bytes || size == 0 || size > 0xffffffffu)
    {
        error = "the file is empty or too large";
        return false;
    }
    if (!isLightWaveObject(static_cast<const uint8_t*>(bytes), size))
    {
        error = "it is not a LightWave object file";
        return false;
    }
    // The importer reads some damaged files past their end: it reads in a child process, which hands the model
    // back through a pipe, so that its fault ends the child and refuses the file.
    int channel[2];
    if (pipe2(channel, O_CLOEXEC) != 0)
    {
        error = std::string("no pipe to the importer: ") + strerror(errno);
        return false;
    }
    fflush(stdout);
    const pid_t child = fork();
    if (child == 0)
    {
        // The child dies of a fault at once, without the handlers the process installed (a fuzzer's, say).
        for (int fault : {SIGSEGV, SIGBUS, SIGABRT, SIGFPE, SIGILL})
            signal(fault, SIG_DFL);
        close(channel[0]);
        LwoModel read;
        std::string problem;
        const bool imported = importModel(bytes, size, read, problem);
        const bool sent = writeAll(channel[1], encodeImport(imported, read, problem));
        fflush(stdout); // the importer's log
        _exit(sent ? 0 : 1);
    }
    close(channel[1]);
    const std::string message = child > 0 ? readAll(channel[0]) : std::string();
    close(channel[0]);
    if (child < 0)
    {
        error = std::string("no process for the importer: ") + strerror(errno);
        return false;
    }
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR)
        continue;
    bool imported = false;
    if (WIFSIGNALED(status))
        error = fmt::format("the importer failed on it (signal {0})", WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || !decodeImport(message, imported, model, error))
        error = "the importer failed on it";
    if (!imported)
        model = LwoModel();
    return imported;
}

Object* entLoadLWO(const char* path)
{
    ScopedTimer timer(fmt::format("endLoadLWO:{0}", path));
    LOG_INFO("entLoadLWO", __LINE__, "Loading <%s>", path);
    LwoModel model;
    bool imported = false;
    {
        ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
        const std::optional<std::string> bytes = dataPathConfined(path) ? dataLoadBytes(path) : std::nullopt;
        std::string error;
        if (!bytes || bytes->empty())
            LOG_ERROR("entLoadLWO", __LINE__, "Failed to load LWO file <%s>", path);
        else if (!(imported = lwoReadModel(bytes->data(), bytes->size(), model, error)))
            LOG_ERROR("entLoadLWO", __LINE__, "Failed to import LWO file <%s>: %s", path, error.c_str());
    }
    return imported ? objectFromModel(model, path) : nullptr;
}
