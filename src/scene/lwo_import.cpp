/*
 * Turns the bytes of a LightWave object into an Object, with the parsing done in a separate
 * process. The loading side checks the bytes, puts them in a memory file and spawns the importer
 * program, which reads them through Assimp, reduces the scene to an LwoModel and writes that as a
 * message to a second memory file. Once the process has ended, the loading side decodes and checks
 * the message and only then builds geometry. The order is start, poll until it returns true, then
 * take; entLoadLWO and lwoReadModel run it to the end, while lwoLoadBegin and lwoLoadEnd leave the
 * polling to their caller.
 */
#include "scene/lwo_import.h"

#include "core/data_files.h"
#include "core/log.h"
#include "engine/api/gpu_buffer.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <algorithm>
#include <assimp/cimport.h>
#include <assimp/material.h>
#include <assimp/postprocess.h>
#include <assimp/scene.h>
#include <bit>
#include <cerrno>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

namespace
{
constexpr unsigned kImportFlags = aiProcess_ConvertToLeftHanded | aiProcess_Triangulate | aiProcess_RemoveComponent |
                                  aiProcess_ImproveCacheLocality | aiProcess_OptimizeMeshes;
// The left-handed conversion is the three steps the objects are drawn with: handedness, texture rows and winding.
static_assert(kImportFlags ==
              (aiProcess_MakeLeftHanded | aiProcess_FlipUVs | aiProcess_FlipWindingOrder | aiProcess_Triangulate |
               aiProcess_RemoveComponent | aiProcess_ImproveCacheLocality | aiProcess_OptimizeMeshes));
// Held back from the first post-processing call in importModel and run by a second one.
constexpr unsigned kLaterSteps = aiProcess_ImproveCacheLocality;
// Texture coordinates, bone weights, lights and cameras are dropped.
constexpr int kRemovedComponents =
    aiComponent_TEXCOORDS | aiComponent_BONEWEIGHTS | aiComponent_LIGHTS | aiComponent_CAMERAS;
// What the object is made from stays.
static_assert((kRemovedComponents & (aiComponent_MESHES | aiComponent_MATERIALS | aiComponent_NORMALS |
                                     aiComponent_COLORS | aiComponent_COLORSn(0))) == 0);

// An IFF form of one of LightWave's object types; the importer would otherwise take the file for any format
// whose signature it happens to match.
bool isLightWaveObject(const uint8_t* bytes, size_t size)
{
    // Twelve bytes are the IFF header: the tag FORM, a four-byte length and the form type at
    // offset 8. Callers that got true may therefore read up to byte 11.
    if (size < 12 || memcmp(bytes, "FORM", 4) != 0)
        return false;
    for (const char* type : {"LWO2", "LWOB", "LXOB"})
        if (memcmp(bytes + 8, type, 4) == 0)
            return true;
    return false;
}

// Joins all meshes in one geometry: their vertices follow each other in shared arrays, and each
// mesh's triangles go to a surface of their own as long as there are surfaces left.
Object* objectFromModel(const LwoModel& model, const char* path)
{
    uint32_t vertices = 0;
    for (const LwoMesh& mesh : model.meshes)
        vertices += uint32_t(mesh.positions.size() / 3);
    // The albedo attribute exists only if some mesh has colours, so its pointer below is tested
    // before use.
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
        // Only the mesh that opens a surface names and colours it; meshes folded into the last
        // surface leave its material as it is.
        if (m < surfaces)
        {
            surface->name = geometryUniqueSurfaceName(geometry, mesh.material);
            std::copy(mesh.diffuse, mesh.diffuse + 3, surface->diffuse);
            surface->doubleSided = mesh.doubleSided;
        }
        // An attribute takes three floats, 12 bytes, per vertex. With 4 vertices placed before it,
        // a mesh starts at byte 48 of each array.
        const size_t offset = size_t(base) * 12;
        // A mesh without vertices has no storage to copy from.
        if (!mesh.positions.empty())
            memcpy(coords + offset, mesh.positions.data(), mesh.positions.size() * 4);
        if (!mesh.normals.empty())
            memcpy(normals + offset, mesh.normals.data(), mesh.normals.size() * 4);
        if (!mesh.colours.empty() && albedo)
            memcpy(albedo + offset, mesh.colours.data(), mesh.colours.size() * 4);
        // Appending starts behind the triangles the surface already holds, so meshes that share
        // the last surface do not overwrite each other.
        const uint32_t first = surface->triangleCount;
        surfaceReserveTriangles(surface, first + uint32_t(mesh.triangles.size() / 3));
        // Mesh indices count from the mesh's own first vertex, so base shifts them: after a mesh
        // of 4 vertices, index 2 of the next one becomes 6. Index k belongs to corner k % 3 of
        // triangle k / 3; k = 7 is corner 1 of the third triangle.
        for (size_t k = 0; k < mesh.triangles.size(); ++k)
            surfaceTrianglePtr(surface, first + uint32_t(k / 3))[k % 3] = base + mesh.triangles[k];
        base += uint32_t(mesh.positions.size() / 3);
    }
    if (model.droppedFaces)
        LOG_WARN("entLoadLWO", __LINE__, "<%s> has points or lines; only triangles are imported", path);
    // The arrays were filled through raw pointers, so the buffers have to be marked as changed by
    // hand. Slots without a buffer are skipped.
    for (GpuBufferHandle* buffer : geometry->attributeBuffers)
        if (buffer)
            buffer->dirty = 1;
    // The order is minimum x, y, z and then maximum x, y, z.
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    // One mesh that brought normals is enough to skip this, because hasNormals is gathered over
    // the whole model.
    if (!model.hasNormals)
        geometryComputeNormals(geometry);
    LOG_INFO("entLoadLWO", __LINE__, "V:%d F:%d %.3f,%.3f,%.3f - %.3f,%.3f,%.3f\\n", int(geometry->vertexCount),
             geometryTriangleCount(geometry), bounds[0], bounds[1], bounds[2], bounds[3], bounds[4], bounds[5]);
    return object;
}

// Appends one library mesh to the model as flat arrays that own their data, so the scene can be
// released afterwards. Positions, normals and colours keep the same vertex order, and the two
// optional arrays end up either empty or as long as the positions, as checkModel demands later.
void readMesh(const aiScene* scene, const aiMesh* source, LwoModel& model)
{
    LwoMesh& mesh = model.meshes.emplace_back();
    const aiMaterial* material =
        source->mMaterialIndex < scene->mNumMaterials ? scene->mMaterials[source->mMaterialIndex] : nullptr;
    // These values stand when the mesh has no valid material: an empty name and a black diffuse
    // colour.
    aiString name;
    aiColor4D diffuse(0, 0, 0, 1);
    if (material)
    {
        aiGetMaterialString(material, "?mat.name", 0, 0, &name);
        aiGetMaterialColor(material, "$clr.diffuse", 0, 0, &diffuse);
        int twoSided = 0;
        mesh.doubleSided =
            aiGetMaterialInteger(material, "$mat.twosided", 0, 0, &twoSided) == aiReturn_SUCCESS && twoSided != 0;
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
        // Only the first colour set is read, and its alpha is left out, which keeps three floats
        // per vertex as in the other arrays.
        if (source->mColors[0])
            mesh.colours.insert(mesh.colours.end(),
                                {source->mColors[0][j].r, source->mColors[0][j].g, source->mColors[0][j].b});
    }
    // The flags tell whether at least one mesh has the attribute; a single mesh may still lack it.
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
// The library's reason for refusing a file, in words a user can act on where it is a known one.
std::string libraryReason(std::string_view said)
{
    // The prefixes are tried in turn, so what is left starts with the message itself and can be
    // compared with the known text below.
    for (std::string_view prefix : {"LWO2: ", "LWO: ", "LWOB: "})
        if (said.starts_with(prefix))
            said.remove_prefix(prefix.size());
    if (said == "Chunk length points behind the file")
        return "it is cut short or damaged: a chunk reaches past the end of the file";
    // An empty message gets wording of its own, as there is nothing to quote.
    if (said.empty())
        return "it is damaged: the importer's library could not read it";
    return "it is damaged: the importer's library says \"" + std::string(said) + "\"";
}

// Reads up to four bytes, most significant first: the two bytes 1 and 2 give 1 * 256 + 2 = 258.
uint32_t bigEndian(const uint8_t* bytes, int count)
{
    uint32_t value = 0;
    for (int i = 0; i < count; ++i)
        value = value << 8 | bytes[i];
    return value;
}

// Whether a point of the file (three big-endian floats) is `p`; NaN is taken as NaN.
bool sameCoordinates(const uint8_t* point, const float* p)
{
    for (int k = 0; k < 3; ++k)
    {
        const float c = std::bit_cast<float>(bigEndian(point + 4 * k, 4));
        if (c != p[k] && !(std::isnan(c) && std::isnan(p[k])))
            return false;
    }
    return true;
}
} // namespace

// Walks the file's top-level chunks and returns the first point whose coordinates equal p, with
// its layer number and its index within that layer. The outputs are written only on a match, so
// callers must set them beforehand if they read them after a false return.
bool lwoFindPoint(const void* file, size_t size, const float* p, uint32_t& layer, uint64_t& point)
{
    const auto* bytes = static_cast<const uint8_t*>(file);
    if (size < 12)
        return false;
    // The length in the header counts from byte 8. The smaller of that end and the real size is
    // used, so a header that promises too much cannot lead the walk past the buffer.
    const size_t end = size_t(std::min<uint64_t>(size, 8 + uint64_t(bigEndian(bytes + 4, 4))));
    uint32_t current = 0;
    uint64_t counted = 0;
    for (size_t at = 12; at + 8 <= end;)
    {
        const uint32_t length = bigEndian(bytes + at + 4, 4);
        const uint8_t* data = bytes + at + 8;
        // A chunk may claim more bytes than remain; only those present are looked at. The loop
        // condition leaves at least 8 bytes before end, so the subtraction cannot wrap.
        const size_t held = size_t(std::min<uint64_t>(length, end - at - 8));
        if (memcmp(bytes + at, "LAYR", 4) == 0 && held >= 2)
        {
            // The first two bytes of a LAYR chunk are its number. The points after it belong to
            // that layer, so counting restarts at 0; points before the first LAYR count as layer
            // 0.
            current = bigEndian(data, 2);
            counted = 0;
        }
        else if (memcmp(bytes + at, "PNTS", 4) == 0)
            for (size_t k = 0; k + 12 <= held; k += 12, ++counted)
                if (sameCoordinates(data + k, p))
                {
                    layer = current;
                    point = counted;
                    return true;
                }
        // Chunks are padded to an even length, and the padding is not part of the stated one: a
        // length of 37 moves on by 8 + 37 + 1 = 46 bytes. Without the extra byte the next tag
        // would be read one byte too early.
        at += 8 + size_t(length) + (length & 1);
    }
    return false;
}

namespace
{
// A vertex that cannot be drawn, named by the file's point where the file holds one at its coordinates.
bool refuseOutsidePoints(const void* bytes, size_t size, const LwoModel& model, std::string& error)
{
    // Stops at the first mesh with such a vertex and returns true with the reason in error; true
    // means that the model is refused.
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        const std::vector<float>& positions = model.meshes[m].positions;
        // The vertex count as a result means that no position of the mesh is outside.
        const size_t v = geometryFirstOutsidePosition(positions.data(), positions.size() / 3);
        if (v == positions.size() / 3)
            continue;
        const float* p = positions.data() + v * 3;
        uint32_t layer = 0;
        uint64_t point = 0;
        // The file's own point number is preferred because it can be looked up in a modelling
        // program; the mesh and vertex numbers exist only after the import.
        error = lwoFindPoint(bytes, size, p, layer, point)
                    ? fmt::format("point {0} of layer {1} {2}", point, layer, geometryPositionProblem(p))
                    : fmt::format("the imported vertex {0} of mesh {1} (no point of the file lies there) {2}", v, m,
                                  geometryPositionProblem(p));
        return true;
    }
    return false;
}

// The importer's half of the reading: a LightWave object's bytes to a model.
bool importModel(const void* bytes, size_t size, LwoModel& model, std::string& error)
{
    // The component-removal step takes what to drop from this property. It is handed over with the
    // import, and the post-processing calls further down work on the scene that came from it.
    aiPropertyStore* store = aiCreatePropertyStore();
    aiSetImportPropertyInteger(store, "PP_RVC_FLAGS", kRemovedComponents);
    // Read and validated alone first: the post-processing steps assert (and abort) on a scene without a node
    // graph, or with meshes and faces that point past their arrays, where the validation fails instead.
    const aiScene* scene = aiImportFileFromMemoryWithProperties(static_cast<const char*>(bytes), unsigned(size),
                                                                aiProcess_ValidateDataStructure, "lwo", store);
    if (!scene)
        error = libraryReason(aiGetErrorString());
    else if (!scene->mRootNode || scene->mNumMeshes == 0)
        error = "it holds no meshes";
    else
    {
        // The call returns null when a step fails, and that null replaces the scene pointer; hence
        // the scene tests in the loops and branches that follow.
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
        // Clearing the meshes is what turns the refusal into a failed import, since the return
        // value below only asks whether there are meshes.
        if (refuseOutsidePoints(bytes, size, model, error))
            model.meshes.clear();
    }
    // By now the model and the error text hold copies, so nothing points into the scene any more.
    // The pointer is null after a failed import or step, which the release call accepts.
    aiReleaseImport(scene);
    aiReleasePropertyStore(store);
    return !model.meshes.empty();
}

// A model, with the import's outcome, as bytes for the pipe between the importer and its parent.
class MessageWriter
{
  public:
    // Copies the value's bytes as they lie in memory, so the type must be trivially copyable and
    // both processes must agree on its size and byte order. An array such as a mesh's diffuse
    // colour goes out whole, 12 bytes without a count.
    template <typename T> void put(const T& value)
    {
        bytes.append(reinterpret_cast<const char*>(&value), sizeof value);
    }
    // Text and vectors are preceded by an eight-byte element count: "abc" takes 8 + 3 = 11 bytes.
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

// Reads back what MessageWriter wrote, by calls in the same order and with the same types. Each
// get returns false instead of reading past the end; part of a value may have been consumed by
// then, so the caller should give up on the message. The reader keeps a reference, so the message
// must outlive it.
class MessageReader
{
  public:
    explicit MessageReader(const std::string& bytes) : bytes(bytes) {}
    template <typename T> bool get(T& value) { return take(&value, sizeof value); }
    bool get(std::string& text)
    {
        uint64_t n = 0;
        // The position never passes the size, so the difference is the number of bytes left and
        // cannot wrap.
        if (!get(n) || n > bytes.size() - at)
            return false;
        text.assign(bytes, at, n);
        at += n;
        return true;
    }
    template <typename T> bool get(std::vector<T>& values)
    {
        uint64_t n = 0;
        // Dividing the remaining bytes, rather than multiplying the count, avoids an overflow with
        // a huge count. It also bounds the resize below: with 10 bytes left, at most 2 floats are
        // accepted.
        if (!get(n) || n > (bytes.size() - at) / sizeof(T))
            return false;
        values.resize(n);
        return take(values.data(), n * sizeof(T));
    }
    bool atEnd() const { return at == bytes.size(); }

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

// Everything the object is made from must agree before any of it is copied: whole vectors, normals and colours
// for every vertex or none, triangles over the mesh's own vertices, totals the geometry can hold.
bool checkModel(const LwoModel& model, std::string& error)
{
    if (model.meshes.empty())
    {
        error = "the importer sent no meshes";
        return false;
    }
    uint64_t vertices = 0;
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        const LwoMesh& mesh = model.meshes[m];
        const size_t floats = mesh.positions.size();
        // Returns false itself, so that a check can name the mesh, give the reason and leave in
        // one statement.
        const auto bad = [&](const char* what)
        {
            error = fmt::format("the importer sent mesh {0} with {1}", m, what);
            return false;
        };
        if (floats % 3 != 0)
            return bad("a partial position");
        // A mesh may lack normals although the model has some, but it may not bring them while the
        // model's flag is off; the same holds for colours and their flag.
        if (!mesh.normals.empty() && (!model.hasNormals || mesh.normals.size() != floats))
            return bad("normals that do not match its positions");
        if (!mesh.colours.empty() && (!model.hasColours || mesh.colours.size() != floats))
            return bad("colours that do not match its positions");
        if (mesh.triangles.size() % 3 != 0)
            return bad("a partial triangle");
        // Indices are still relative to their own mesh here; objectFromModel adds the offset
        // later, so each must lie below this mesh's vertex count.
        const uint64_t count = floats / 3;
        for (uint32_t index : mesh.triangles)
            if (index >= count)
                return bad(fmt::format("a triangle index {0} past its {1} vertices", index, count).c_str());
        if (mesh.triangles.size() / 3 > uint64_t(INT32_MAX))
            return bad("more triangles than a surface holds");
        if (const std::string problem = geometryPositionsProblem(mesh.positions.data(), floats / 3); !problem.empty())
        {
            error = fmt::format("mesh {0} {1}", m, problem);
            return false;
        }
        vertices += count;
    }
    // A single mesh without vertices passes, but the model as a whole must have at least one.
    if (vertices == 0)
    {
        error = "the importer sent no vertices";
        return false;
    }
    // objectFromModel hands the total over as an int32_t, which a larger sum would not fit.
    if (vertices > uint64_t(INT32_MAX))
    {
        error = fmt::format("the importer sent {0} vertices, more than a geometry holds", vertices);
        return false;
    }
    return true;
}

// A write may take only part of the data, so the loop goes on from where it stopped and repeats a
// call that a signal interrupted. A write of zero bytes counts as a failure, which keeps the loop
// from spinning. An empty message succeeds without a call.
bool writeAll(int fd, const char* bytes, size_t size)
{
    for (size_t done = 0; done < size;)
    {
        const ssize_t n = write(fd, bytes + done, size - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

// Reads until the end of the input. A read error ends the loop in the same way and returns what
// has arrived so far.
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

// At most `limit` bytes from the start of a file, whatever its offset.
std::string readStart(int fd, size_t limit)
{
    std::string bytes(limit, '\0');
    size_t done = 0;
    while (done < limit)
    {
        // Reading at an explicit position matters here: the importer's descriptor shares its file
        // offset with the parent's, so after the importer has written, a plain read would start at
        // the end and find nothing.
        const ssize_t n = pread(fd, bytes.data() + done, limit - done, off_t(done));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += size_t(n);
    }
    // The string was made at full length for reading into; this cuts it to what the file really
    // held.
    bytes.resize(done);
    return bytes;
}

// Accepts plain decimal digits up to max and nothing else.
bool readNumber(const char* text, unsigned long long max, unsigned long long& value)
{
    char* end = nullptr;
    errno = 0;
    value = strtoull(text, &end, 10);
    // strtoull alone would skip leading spaces and take a sign, turning "-1" into a huge number,
    // so the first character must be a digit. The end test refuses "12x", and errno reports a
    // number too large for the type.
    return text[0] >= '0' && text[0] <= '9' && *end == '\0' && errno == 0 && value <= max;
}

// The importer's own guards, set before it reads a byte, from its arguments (the parent's process id, the CPU time
// in milliseconds, the most bytes a file of it may hold): it dies with its parent, also one that died before the
// signal was set; the CPU time limit stops it with SIGPROF; a write past the file limit fails rather than ending it.
bool guardImporter(int argc, char** argv)
{
    unsigned long long parent = 0, milliseconds = 0, fileBytes = 0;
    // The five arguments are the ones start builds: program, mode, parent, milliseconds, file
    // bytes. Zero milliseconds is refused because a timer set to zero is switched off instead of
    // expiring.
    if (argc != 5 || !readNumber(argv[2], INT_MAX, parent) || !readNumber(argv[3], INT_MAX, milliseconds) ||
        !readNumber(argv[4], RLIM_INFINITY - 1, fileBytes) || milliseconds == 0)
        return false;
    // The signal is requested first and the parent compared after it. In the other order a parent
    // that dies between the two steps would go unnoticed.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != pid_t(parent))
        return false;
    itimerval cpu = {};
    // 2500 ms become 2 s and 500000 microseconds. The interval part stays zero, so the timer fires
    // once.
    cpu.it_value.tv_sec = time_t(milliseconds / 1000);
    cpu.it_value.tv_usec = suseconds_t(milliseconds % 1000 * 1000);
    const rlimit files = {rlim_t(fileBytes), rlim_t(fileBytes)};
    // Ignoring SIGXFSZ is what makes an oversized write return an error, which writeAll then
    // reports to lwoImporterMain.
    return signal(SIGXFSZ, SIG_IGN) != SIG_ERR && setrlimit(RLIMIT_FSIZE, &files) == 0 &&
           setitimer(ITIMER_PROF, &cpu, nullptr) == 0;
}

// A descriptor above the standard three and the importer's answer descriptor, so that placing it in the child
// never maps a descriptor onto itself (which would keep its close-on-exec flag).
int highDescriptor(int fd)
{
    if (fd < 0 || fd > 3)
        return fd;
    // Takes the lowest free descriptor from 4 upwards, so a memory file that landed on 2 because
    // standard error was closed moves out of the way. A failed creation passes through the test
    // above as a negative number.
    const int moved = fcntl(fd, F_DUPFD_CLOEXEC, 4);
    close(fd);
    return moved;
}

int memoryFile(const char* name) { return highDescriptor(memfd_create(name, MFD_CLOEXEC)); }
} // namespace

// Shared by all imports of the process. LwoImport::start reads the program and the time limit when
// it runs, so a change counts for imports started after it.
LwoImporterSettings& lwoImporterSettings()
{
    // Made on first use: a test's static set-up may run before this file's statics.
    static LwoImporterSettings settings;
    return settings;
}

// Runs on both sides: start calls it so that a hopeless file costs no process, and lwoImporterMain
// calls it before the library sees the bytes. The upper size limit matches importModel, which
// passes the size on as an unsigned int.
bool lwoCheckFile(const void* bytes, size_t size, std::string& error)
{
    // The importer aborts on an empty buffer rather than failing.
    if (!bytes || size == 0 || size > 0xffffffffu)
    {
        error = size > 0xffffffffu ? "it is larger than 4 GiB" : "it is empty";
        return false;
    }
    // This test also ensures that the form type read below lies inside the buffer. It lets LWOB
    // through so that such a file gets the more exact message that follows.
    if (!isLightWaveObject(static_cast<const uint8_t*>(bytes), size))
    {
        error = "it is not a LightWave object file";
        return false;
    }
    // The library reads the LightWave 5 form without building a model of it.
    if (memcmp(static_cast<const uint8_t*>(bytes) + 8, "LWOB", 4) == 0)
    {
        error = "it is a LightWave 5 object (LWOB); only objects of LightWave 6 and later (LWO2) are read";
        return false;
    }
    return true;
}

// Writes the outcome, the error text, the flags and counts and then the meshes. lwoDecodeMessage
// reads the same fields in the same order, so a change here needs the matching change there. A
// failed import is sent in this form too, with its reason in the error text.
std::string lwoEncodeMessage(bool imported, const LwoModel& model, const std::string& error)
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
        out.put(uint8_t(mesh.doubleSided));
        out.put(mesh.positions);
        out.put(mesh.normals);
        out.put(mesh.colours);
        out.put(mesh.triangles);
    }
    return out.bytes;
}

// Returns true only with a complete and consistent model. On a false return the model is empty and
// error holds the reason.
bool lwoDecodeMessage(const std::string& message, LwoModel& model, std::string& error)
{
    model = LwoModel();
    MessageReader in(message);
    uint8_t ok = 0, normals = 0, colours = 0;
    uint64_t dropped = 0, meshes = 0;
    std::string problem;
    const auto garbled = [&]
    {
        model = LwoModel();
        error = "the importer's answer is garbled";
        return false;
    };
    // Flags travel as whole bytes and only 0 and 1 are valid; another value shows that the two
    // sides do not read the same layout.
    if (!in.get(ok) || !in.get(problem) || !in.get(normals) || !in.get(colours) || !in.get(dropped) ||
        !in.get(meshes) || ok > 1 || normals > 1 || colours > 1)
        return garbled();
    // A refusal reported by the importer ends the decoding here, and the rest of the message is
    // not looked at.
    if (!ok)
    {
        error = problem.empty() ? "the importer could not read it" : problem;
        return false;
    }
    model.hasNormals = normals != 0;
    model.hasColours = colours != 0;
    model.droppedFaces = size_t(dropped);
    // Each mesh takes at least its six counts, so the count cannot ask for more meshes than the bytes hold.
    if (meshes > message.size() / 48)
        return garbled();
    // The count is now bounded by the message, so the reservation stays in proportion to it: 4800
    // bytes admit at most 100 meshes.
    model.meshes.reserve(size_t(meshes));
    for (uint64_t m = 0; m < meshes; ++m)
    {
        LwoMesh& mesh = model.meshes.emplace_back();
        uint8_t doubleSided = 0;
        if (!in.get(mesh.material) || !in.get(mesh.diffuse) || !in.get(doubleSided) || !in.get(mesh.positions) ||
            !in.get(mesh.normals) || !in.get(mesh.colours) || !in.get(mesh.triangles) || doubleSided > 1)
            return garbled();
        mesh.doubleSided = doubleSided != 0;
    }
    // Bytes left over mean that writer and reader disagree about the layout, even though each
    // field could be read.
    if (!in.atEnd())
        return garbled();
    // The message can be well formed and still describe an impossible mesh, such as one with an
    // index past its vertices; this check comes before the caller sees the model.
    if (!checkModel(model, error))
    {
        model = LwoModel();
        return false;
    }
    return true;
}

// The importer process's whole life: guards, standard input to its end, import, answer. The exit
// code is 2 if the guards could not be set, 1 if the answer could not be written and 0 otherwise.
// A file that cannot be imported also ends with 0, because its reason travels in the message;
// collect treats a non-zero code as a failure of the importer itself.
int lwoImporterMain(int argc, char** argv)
{
    if (!guardImporter(argc, argv))
        return 2;
    // The library's log goes out line by line, so that what it said before a stop is kept.
    setvbuf(stdout, nullptr, _IOLBF, 0);
    const std::string bytes = readAll(0);
    LwoModel model;
    std::string problem;
    bool imported = false;
    // A refused file skips the library, leaving imported false and the reason in problem, and is
    // answered like a failed import.
    if (lwoCheckFile(bytes.data(), bytes.size(), problem))
    {
        aiLogStream stream = aiGetPredefinedLogStream(aiDefaultLogStream_STDOUT, nullptr);
        aiAttachLogStream(&stream);
        imported = importModel(bytes.data(), bytes.size(), model, problem);
    }
    const std::string message = lwoEncodeMessage(imported, model, problem);
    const bool sent = writeAll(kImporterAnswerFd, message.data(), message.size());
    fflush(stdout);
    aiDetachAllLogStreams();
    return sent ? 0 : 1;
}

// An import that is dropped before its end takes its process with it. A child above zero has not
// been waited for yet, so it is killed and then reaped; without the wait it would stay behind as a
// zombie.
LwoImport::~LwoImport()
{
    closeFiles();
    if (child > 0)
    {
        kill(child, SIGKILL);
        while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
            continue;
    }
}

// Starts the importer on a copy of the bytes and returns without waiting for it, so the caller's
// buffer may go once this returns. After a false return no process is left, and take hands over
// the reason.
bool LwoImport::start(const void* bytes, size_t size)
{
    // Set first, because maxAnswerBytes, used for the importer's file limit below, is computed
    // from it.
    fileSize = size;
    if (!lwoCheckFile(bytes, size, error))
        return false;
    if (lwoImporterSettings().program.empty())
    {
        error = "no importer program is known";
        return false;
    }
    // The bytes go in as standard input, and the answer and the library's log (its standard output) come back,
    // through memory files: each takes what is written at once, so neither side ever waits for the other.
    const int input = memoryFile("lwo_import");
    answer = memoryFile("lwo_answer");
    logFile = memoryFile("lwo_log");
    // Writing leaves the offset at the end, and the child's copy of the descriptor shares that
    // offset. Without the seek back to 0 the importer would read an empty input.
    const bool ready = input >= 0 && answer >= 0 && logFile >= 0 &&
                       writeAll(input, static_cast<const char*>(bytes), size) && lseek(input, 0, SEEK_SET) == 0;
    if (!ready)
    {
        error = std::string("no channel to the importer: ") + strerror(errno);
        if (input >= 0)
            close(input);
        closeFiles();
        return false;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The memory files carry the close-on-exec flag, but the copies made here do not, so the
    // importer keeps just these copies. The sources were moved above the target numbers, so no
    // copy overwrites a source that is still needed.
    posix_spawn_file_actions_adddup2(&actions, input, 0);
    posix_spawn_file_actions_adddup2(&actions, logFile, 1);
    posix_spawn_file_actions_adddup2(&actions, answer, kImporterAnswerFd);
    // A fresh program image with every signal at its default and none blocked.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none, all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    // At least 1 ms, since guardImporter refuses a limit of zero.
    cpuLimit = std::max(lwoImporterSettings().timeLimit, std::chrono::milliseconds(1));
    std::string program = lwoImporterSettings().program;
    // The file limit is one byte above the largest accepted answer, so that an oversized one can
    // be told from one that just fits. With a maximum of 1000, a longer answer stops at 1001 bytes
    // and collect sees that it is too large.
    std::string mode = "-lwo_import", parent = std::to_string(getpid()), cpu = std::to_string(cpuLimit.count()),
                files = std::to_string(maxAnswerBytes() + 1);
    // The order is the one guardImporter reads. The array points into the strings above, so they
    // must live until the spawn call has returned.
    char* argv[] = {program.data(), mode.data(), parent.data(), cpu.data(), files.data(), nullptr};
    fflush(stdout);
    const int spawned = posix_spawn(&child, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    close(input);
    // posix_spawn returns the error number itself, which is why the message is made from its
    // result and not from errno.
    if (spawned != 0)
    {
        // After a failed spawn the value of child is not defined, while poll and the destructor
        // take a number above zero for a running process.
        child = 0;
        closeFiles();
        error = fmt::format("cannot start the importer <{0}>: {1}", lwoImporterSettings().program, strerror(spawned));
        return false;
    }
    // Readable once the importer has ended (the library's wrapper lacks C linkage in some releases).
    exited = int(syscall(SYS_pidfd_open, child, 0));
    if (exited < 0)
    {
        // The importer already runs at this point, so it has to be killed and reaped as well,
        // which finish does.
        finish(std::string("the importer cannot be watched: ") + strerror(errno));
        return false;
    }
    // An importer that waits instead of working spends no CPU time.
    deadline = std::chrono::steady_clock::now() + kClockLimitFactor * cpuLimit;
    return true;
}

// Waits up to the given time and returns true once the import is over, whether it succeeded or
// not; false means that it is still running. When no child is left, true comes at once, so calling
// it again after the end does no harm.
bool LwoImport::poll(std::chrono::milliseconds wait)
{
    if (child <= 0)
        return true;
    // The wait is cut at the deadline, so a caller that passes a long one still gets the timeout
    // on time.
    const auto until = std::min(deadline, std::chrono::steady_clock::now() + wait);
    for (;;)
    {
        const auto now = std::chrono::steady_clock::now();
        // Rounded up, because a rest of 0.4 ms cut to 0 would make the loop spin until it has
        // passed. The clamp below turns a time already gone into 0, a check without waiting.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - now);
        pollfd ended = {exited, POLLIN, 0};
        const int ready = ::poll(&ended, 1, int(std::clamp<int64_t>(left.count(), 0, INT_MAX)));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0)
            return finish(std::string("the importer cannot be waited for: ") + strerror(errno));
        // The process has ended, so waitpid returns its status without a real wait.
        if (ready > 0)
        {
            int status = 0;
            pid_t reaped = -1;
            while ((reaped = waitpid(child, &status, 0)) < 0 && errno == EINTR)
                continue;
            if (reaped != child)
                return finish(std::string("the importer cannot be waited for: ") + strerror(errno));
            // The process id is free for reuse once reaped. Clearing it here keeps the destructor
            // from killing an unrelated process that has been given the same number.
            child = 0;
            collect(status);
            return true;
        }
        // Tested before the caller's own time, because until may be the deadline itself; the other
        // order would return false and leave the timeout to a later call.
        if (std::chrono::steady_clock::now() >= deadline)
            return finish(fmt::format("the importer was still running after {0} ms, so it was stopped",
                                      (kClockLimitFactor * cpuLimit).count()));
        if (std::chrono::steady_clock::now() >= until)
            return false;
    }
}

// Turns the ended importer's exit status and answer into either a decoded model or an error text.
// It needs the answer and log files still open and closes them at the end.
void LwoImport::collect(int status)
{
    log = readStart(logFile, kLogBytesKept);
    struct stat written = {};
    // The size test goes ahead of the exit status: an importer stopped by its file limit exits
    // with 1 and would otherwise be reported as a plain failure. In the same way SIGPROF, the
    // signal of the CPU time limit, is picked out before the other signals.
    const bool sized = fstat(answer, &written) == 0;
    if (sized && uint64_t(written.st_size) > maxAnswerBytes())
        error = fmt::format("the importer's answer is larger than {0} bytes", maxAnswerBytes());
    else if (WIFSIGNALED(status) && WTERMSIG(status) == SIGPROF)
        error = fmt::format("the import took longer than its limit of {0} ms, so it was stopped", cpuLimit.count());
    else if (WIFSIGNALED(status))
        error = fmt::format("the importer failed on it (signal {0})", WTERMSIG(status));
    else if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        error = "the importer failed on it";
    else if (!sized)
        error = std::string("the importer's answer cannot be read: ") + strerror(errno);
    else
        decoded = lwoDecodeMessage(readStart(answer, size_t(written.st_size)), model, error);
    closeFiles();
}

// Grows in proportion to the file; the fixed part leaves room for the answer to a very small one.
size_t LwoImport::maxAnswerBytes() const { return fileSize * kAnswerBytesPerFileByte + kAnswerBytesExtra; }

// Gives up on a running importer: records the reason, keeps the log written so far, then kills and
// reaps the process. Child must be above zero here, since kill with 0 would signal the caller's
// own process group. The result is always true, so poll can return it directly as "over".
bool LwoImport::finish(const std::string& problem)
{
    error = problem;
    // The log has to be read before closeFiles, which gives up the descriptor.
    if (logFile >= 0)
        log = readStart(logFile, kLogBytesKept);
    closeFiles();
    kill(child, SIGKILL);
    while (waitpid(child, nullptr, 0) < 0 && errno == EINTR)
        continue;
    child = 0;
    return true;
}

// Can be called repeatedly, as collect and the destructor do: a closed descriptor becomes -1 and
// is skipped next time. Without that, a second close could hit a number the process has since
// reused.
void LwoImport::closeFiles()
{
    for (int* fd : {&exited, &answer, &logFile})
    {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

// Meant for after poll has returned true or start has failed; before the end it returns false as
// well. The model is moved out, not copied, so only the first successful call gets it.
bool LwoImport::take(LwoModel& result, std::string& problem)
{
    problem = error;
    if (!decoded)
        return false;
    result = std::move(model);
    return true;
}

// Blocks until the import is over. If start fails the loop is skipped, and take returns false with
// the reason.
bool lwoReadModel(const void* bytes, size_t size, LwoModel& model, std::string& error)
{
    model = LwoModel();
    LwoImport import;
    if (import.start(bytes, size))
        while (!import.poll(std::chrono::milliseconds(100)))
            continue;
    return import.take(model, error);
}

// Reads the file and starts its import. The result is null if either fails, with the reason
// already logged; otherwise the caller polls it and then passes it to lwoLoadEnd.
std::unique_ptr<LwoImport> lwoLoadBegin(const char* path)
{
    LOG_INFO("entLoadLWO", __LINE__, "Loading <%s>", path);
    // A path outside the asset folder is not even opened; it ends in the same branch as an
    // unreadable or empty file, and the log line tells the three apart.
    const std::optional<std::string> bytes = dataPathConfined(path) ? dataLoadBytes(path) : std::nullopt;
    if (!bytes || bytes->empty())
    {
        LOG_ERROR("entLoadLWO", __LINE__, "Failed to load LWO file <%s>: %s", path,
                  !dataPathConfined(path) ? "it lies outside the asset folder"
                  : bytes                 ? "it is empty"
                                          : "it cannot be read");
        return nullptr;
    }
    auto import = std::make_unique<LwoImport>();
    if (import->start(bytes->data(), bytes->size()))
        return import;
    // Nothing was decoded, so take serves only to fetch the reason that start recorded.
    LwoModel none;
    std::string error;
    import->take(none, error);
    LOG_ERROR("entLoadLWO", __LINE__, "Failed to import LWO file <%s>: %s", path, error.c_str());
    return nullptr;
}

// Builds the object once poll has returned true for this import. A failed import is logged and
// gives null.
Object* lwoLoadEnd(const char* path, LwoImport& import)
{
    LwoModel model;
    std::string error;
    if (import.take(model, error))
        return objectFromModel(model, path);
    LOG_ERROR("entLoadLWO", __LINE__, "Failed to import LWO file <%s>: %s", path, error.c_str());
    return nullptr;
}

// The blocking form of lwoLoadBegin and lwoLoadEnd. The 100 ms are only the longest single wait:
// poll returns as soon as the importer ends.
Object* entLoadLWO(const char* path)
{
    ScopedTimer timer(fmt::format("endLoadLWO:{0}", path));
    std::unique_ptr<LwoImport> import;
    {
        // The inner block ends this timer before the object is built, so it covers reading and
        // importing, while the outer timer covers the whole load.
        ScopedTimer importTimer(fmt::format("endLoadLWO:AssimpImport:{0}", path));
        import = lwoLoadBegin(path);
        while (import && !import->poll(std::chrono::milliseconds(100)))
            continue;
    }
    return import ? lwoLoadEnd(path, *import) : nullptr;
}
