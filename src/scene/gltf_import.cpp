#include "scene/gltf_import.h"

#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "engine/api/gpu_buffer.h"
#include "engine/api/grd_texture.h"
#include "engine/api/image_files.h"
#include "engine/api/mip_generation.h"
#include "graph/resource_registry.h"
#include "platform/gltf_reader.h"
#include "scene/geometry_information.h"
#include "scene/gltf_scene.h"
#include "scene/object.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>
#include <meshoptimizer.h>

namespace
{
// Textures of image files by resource name, for the whole run.
std::map<std::string, TextureHandle*> textureCache;

// The bind-pose copy of a built-in attribute for skinning. Made when asked: the built-in descriptions are globals
// of another file, whose initialisation may come after this file's.
VertexAttributeDesc bindPoseCopy(const VertexAttributeDesc& desc, const char* name)
{
    return {6, desc.format, desc.components, name};
}

std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

std::string inFolder(const std::string& folder, const std::string& file)
{
    return folder.empty() ? file : folder + "/" + file;
}

// Decodes PNG bytes held in memory; null when they are no PNG.
CpuImage* decodePngBytes(const std::vector<unsigned char>& bytes, const std::string& name)
{
    if (bytes.empty())
        return nullptr;
    DataFile reader;
    reader.stream = fmemopen(const_cast<unsigned char*>(bytes.data()), bytes.size(), "rb");
    if (!reader.stream)
        return nullptr;
    std::vector<std::string> messages;
    CpuImage* image = imgLoadPNG(&reader, messages);
    if (!image)
        LOG_WARN("cgltf_load_images", __LINE__, "Image %s cannot be decoded", name.c_str());
    return image;
}

TextureHandle* textureFromImage(CpuImage* image, const std::string& name)
{
    if (!image)
        return nullptr;
    TextureHandle* texture = txtCreateWithMips(name, Texture2D, image->width, image->height, image->type);
    TextureUpdate(texture, image, 0);
    imgFree(image);
    return texture;
}

std::vector<unsigned char> viewBytes(const tinygltf::Model& data, int32_t viewIndex)
{
    const tinygltf::BufferView& view = data.bufferViews[size_t(viewIndex)];
    const auto& buffer = data.buffers[size_t(view.buffer)].data;
    return {buffer.begin() + ptrdiff_t(view.byteOffset), buffer.begin() + ptrdiff_t(view.byteOffset + view.byteLength)};
}

const tinygltf::Accessor* attribute(const tinygltf::Model& data, const tinygltf::Primitive& primitive, const char* name)
{
    const auto found = primitive.attributes.find(name);
    return found == primitive.attributes.end() ? nullptr : &data.accessors[size_t(found->second)];
}

bool hasAttributeKind(const tinygltf::Primitive& primitive, const char* prefix)
{
    return std::any_of(primitive.attributes.begin(), primitive.attributes.end(),
                       [prefix](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
}

void markDirty(GeometryInformation* geometry, const char* name)
{
    if (GpuBufferHandle* buffer = geometryFindAttributeBuffer(geometry, name))
        buffer->dirty = 1;
}

float* floatsAt(GeometryInformation* geometry, const char* name, uint32_t vertex, uint32_t components)
{
    uint8_t* data = geometryFindAttributeData(geometry, name);
    return data ? reinterpret_cast<float*>(data) + size_t(vertex) * components : nullptr;
}

} // namespace

Object* gltfImportMesh(const std::string& path, const tinygltf::Model& data, int32_t meshIndex)
{
    const tinygltf::Mesh& mesh = data.meshes[size_t(meshIndex)];
    // Surfaces by material in order of first use; primitives without material share one.
    std::map<int32_t, uint32_t> surfaceOfMaterial;
    std::vector<int32_t> surfaceMaterial;
    bool normals = false, colours = false, texcoords = false, joints = false, overflow = false;
    uint32_t total = 0;
    for (const tinygltf::Primitive& primitive : mesh.primitives)
    {
        uint32_t n = 0;
        bool first = true;
        for (const auto& [name, index] : primitive.attributes)
        {
            const uint32_t c = uint32_t(data.accessors[size_t(index)].count);
            if (!first && c != n)
                LOG_WARN("cgltf_load_objects", __LINE__, " Accessor %s has different amount of data: %d vs %d",
                         name.c_str(), int(c), int(n));
            n = first ? c : std::max(n, c);
            first = false;
        }
        normals |= primitive.attributes.count("NORMAL") > 0;
        colours |= hasAttributeKind(primitive, "COLOR_");
        texcoords |= hasAttributeKind(primitive, "TEXCOORD_");
        joints |= hasAttributeKind(primitive, "JOINTS_");
        total += n;
        if (!surfaceOfMaterial.count(primitive.material))
        {
            // A geometry describes at most 64 surfaces: later materials join the last one.
            if (surfaceMaterial.size() == kGeometryMaxSurfaces)
            {
                overflow = true;
                surfaceOfMaterial[primitive.material] = kGeometryMaxSurfaces - 1;
                continue;
            }
            surfaceOfMaterial[primitive.material] = uint32_t(surfaceMaterial.size());
            surfaceMaterial.push_back(primitive.material);
        }
    }
    if (overflow)
        LOG_WARN("cgltf_load_objects", __LINE__,
                 "<%s> mesh %d has more than %u materials; the rest share the last "
                 "surface",
                 path.c_str(), meshIndex, kGeometryMaxSurfaces);

    std::vector<VertexAttributeDesc> layout = {vtxNormalsDesc, vtxCoordsDesc};
    if (colours)
        layout.push_back(vtxAlbedoDesc);
    if (texcoords)
        layout.push_back(vtxUV0Desc);
    if (joints)
    {
        layout.push_back(vtxBonesWeightsDesc);
        layout.push_back(bindPoseCopy(vtxCoordsDesc, "VTXCoordsCopy"));
        layout.push_back(bindPoseCopy(vtxNormalsDesc, "VTXNormalsCopy"));
    }
    Object* object =
        objectCreateWithGeometry(int32_t(total), int32_t(std::max<size_t>(surfaceMaterial.size(), 1)), layout);
    GeometryInformation* geometry = object->geometry;
    object->name = mesh.name.empty() ? "<unnamed>" : mesh.name;
    for (size_t s = 0; s < geometry->surfaces.size(); ++s)
    {
        Surface* surface = geometry->surfaces[s];
        const int32_t material = s < surfaceMaterial.size() ? surfaceMaterial[s] : -1;
        const std::string& name = material >= 0 ? data.materials[size_t(material)].name : std::string();
        surface->name = name.empty() ? "<unnamed>" : name;
        std::fill(surface->diffuse, surface->diffuse + 3, 1.0f);
        std::fill(surface->emissive, surface->emissive + 4, 0.0f);
    }

    uint8_t* bones = geometryFindAttributeData(geometry, "VTXBonesWeights");
    uint32_t base = 0;
    for (const tinygltf::Primitive& primitive : mesh.primitives)
    {
        const tinygltf::Accessor* position = attribute(data, primitive, "POSITION");
        const uint32_t count = uint32_t(position->count);
        const uint32_t room = total - base;
        auto unpack = [&](const tinygltf::Accessor* accessor, const char* target, uint32_t components)
        {
            if (float* out = accessor ? floatsAt(geometry, target, base, components) : nullptr)
                gltfAccessorUnpackFloats(data, *accessor, out, size_t(room) * components);
        };
        unpack(position, "VTXCoords", 3);
        unpack(attribute(data, primitive, "NORMAL"), "VTXNormals", 3);
        unpack(attribute(data, primitive, "TEXCOORD_0"), "VTXUV0", 2);
        if (const tinygltf::Accessor* colour = attribute(data, primitive, "COLOR_0"))
        {
            if (colour->type == TINYGLTF_TYPE_VEC3)
                unpack(colour, "VTXAlbedo", 3);
            else
                for (uint32_t k = 0; k < std::min<uint32_t>(uint32_t(colour->count), room); ++k)
                {
                    float rgba[4];
                    gltfAccessorReadFloat(data, *colour, k, rgba, 4);
                    std::copy(rgba, rgba + 3, floatsAt(geometry, "VTXAlbedo", base + k, 3));
                }
        }
        // Joint k and weight k of a vertex are neighbours: joint 0, weight 0, joint 1, ...
        if (const tinygltf::Accessor* jointAccessor = attribute(data, primitive, "JOINTS_0"); jointAccessor && bones)
            for (uint32_t k = 0; k < std::min<uint32_t>(uint32_t(jointAccessor->count), room); ++k)
            {
                uint32_t values[4];
                gltfAccessorReadUint(data, *jointAccessor, k, values, 4);
                uint16_t* entry = reinterpret_cast<uint16_t*>(bones + size_t(base + k) * 16);
                for (int j = 0; j < 4; ++j)
                    entry[2 * j] = uint16_t(std::min<uint32_t>(values[j], 0xffff));
            }
        if (const tinygltf::Accessor* weights = attribute(data, primitive, "WEIGHTS_0"); weights && bones)
            for (uint32_t k = 0; k < std::min<uint32_t>(uint32_t(weights->count), room); ++k)
            {
                float values[4];
                gltfAccessorReadFloat(data, *weights, k, values, 4);
                uint16_t* entry = reinterpret_cast<uint16_t*>(bones + size_t(base + k) * 16);
                for (int j = 0; j < 4; ++j)
                    entry[2 * j + 1] = uint16_t(std::clamp(values[j], 0.0f, 1.0f) * 65535.0f);
            }

        // Only triangle lists carry triangles; an absent index accessor means the vertices in order.
        if (primitive.mode == TINYGLTF_MODE_TRIANGLES || primitive.mode < 0)
        {
            Surface* surface = geometry->surfaces[surfaceOfMaterial[primitive.material]];
            const tinygltf::Accessor* indices =
                primitive.indices >= 0 ? &data.accessors[size_t(primitive.indices)] : nullptr;
            const uint32_t triangles = uint32_t((indices ? indices->count : count) / 3);
            const uint32_t first = surface->triangleCount;
            surfaceReserveTriangles(surface, first + triangles);
            uint32_t* out = surfaceTrianglePtr(surface, first);
            if (indices)
                gltfAccessorUnpackIndices(data, *indices, out, size_t(triangles) * 3, base);
            else
                for (uint32_t k = 0; k < triangles * 3; ++k)
                    out[k] = base + k;
        }
        base += count;
    }
    for (const char* name : {"VTXCoords", "VTXNormals", "VTXUV0", "VTXAlbedo", "VTXBonesWeights"})
        markDirty(geometry, name);

    float bounds[6] = {0, 0, 0, 0, 0, 0};
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    if (!normals)
        geometryComputeNormals(geometry);
    if (joints)
    {
        // The skinning pass poses the mesh from these rest-pose copies.
        const size_t bytes = size_t(total) * 12;
        memcpy(geometryFindAttributeData(geometry, "VTXCoordsCopy"), geometryFindAttributeData(geometry, "VTXCoords"),
               bytes);
        memcpy(geometryFindAttributeData(geometry, "VTXNormalsCopy"), geometryFindAttributeData(geometry, "VTXNormals"),
               bytes);
        markDirty(geometry, "VTXCoordsCopy");
        markDirty(geometry, "VTXNormalsCopy");
    }
    return object;
}

namespace
{
TextureHandle* loadImage(const std::string& path, const tinygltf::Model& data, const tinygltf::Image& image,
                         const std::string& name)
{
    if (image.bufferView >= 0)
        return textureFromImage(decodePngBytes(viewBytes(data, image.bufferView), name), name);
    if (!image.image.empty()) // a data URI, still encoded
        return textureFromImage(decodePngBytes(image.image, name), name);
    if (image.uri.empty())
        return nullptr;
    if (auto cached = textureCache.find(name); cached != textureCache.end())
        return cached->second;
    const std::string decoded = uriDecode(image.uri);
    const std::string file = inFolder(folderOf(path), uriFileName(image.uri));
    if (!gltfUriSafe(decoded) || uriFileName(image.uri).empty() || uriFileName(image.uri) == ".." ||
        !dataPathConfined(file))
    {
        LOG_WARN("cgltf_load_images", __LINE__, "<%s>: image URI <%s> is refused: it leaves the asset folder",
                 path.c_str(), image.uri.c_str());
        return nullptr;
    }
    recordUsedAsset(file);
    TextureHandle* texture = txtLoad(name, file);
    textureCache[name] = texture;
    return texture;
}

ObjectListResource* makeResource(const std::string& name, Object* level0)
{
    auto* resource = new ObjectListResource(name);
    resource->releaseObject = objectDestroyWithGeometry;
    resource->objects.push_back(level0);
    for (Object* level : objectLevelsOfDetail(level0))
        resource->objects.push_back(level);
    return resource;
}

GltfScene* buildSceneRecord(const tinygltf::Model& data, const std::map<int32_t, ObjectListResource*>& meshes)
{
    const std::map<int32_t, GltfNode*> nodes = gltfLoadNodes(data);
    for (const auto& [index, node] : nodes)
        if (const int32_t mesh = data.nodes[size_t(index)].mesh; mesh >= 0)
            node->meshResource = meshes.count(mesh) ? meshes.at(mesh) : nullptr;
    const std::map<int32_t, GltfSkin*> skins = cgltf_load_skin(data, nodes);
    for (const auto& [index, node] : nodes)
        if (const int32_t skin = data.nodes[size_t(index)].skin; skin >= 0)
            node->skin = skins.at(skin);
    auto* scene = new GltfScene();
    scene->animations = gltfLoadAnimations(data, nodes);
    if (!scene->animations.empty())
        animationEvaluate(scene->animations.front(), 2.0f);
    for (const auto& [index, node] : nodes)
    {
        scene->nodes.push_back(node);
        if (!node->parent)
            scene->roots.push_back(node);
    }
    for (const auto& [index, skin] : skins)
        scene->skins.push_back(skin);
    return scene;
}
} // namespace

std::string uriDecode(const std::string& text)
{
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i)
    {
        if (text[i] == '%' && i + 2 < text.size())
        {
            const char digits[3] = {text[i + 1], text[i + 2], 0};
            out.push_back(char(strtol(digits, nullptr, 16)));
            i += 2;
        }
        else
            out.push_back(text[i] == '+' ? ' ' : text[i]);
    }
    return out;
}

std::string uriFileName(const std::string& uri)
{
    // Decoded first: an escaped '/' is a separator like any other.
    const std::string decoded = uriDecode(uri);
    const size_t slash = decoded.find_last_of('/');
    return slash == std::string::npos ? decoded : decoded.substr(slash + 1);
}

std::string gltfMeshResourceName(const std::string& path, const tinygltf::Model& data, int32_t mesh)
{
    const std::string& name = data.meshes[size_t(mesh)].name;
    return fmt::format("{0}/mesh/{1}/{2}", pathFileName(path), mesh, name.empty() ? "<unnamed>" : name);
}

std::string gltfImageResourceName(const std::string& path, const tinygltf::Model& data, int32_t image)
{
    const tinygltf::Image& source = data.images[size_t(image)];
    return fmt::format("{0}/images/{1}/{2}", pathFileName(path), image,
                       source.name.empty() ? uriFileName(source.uri) : source.name);
}

bool gltfReadFile(const std::string& path, tinygltf::Model& data, const char* label)
{
    std::string problem = "the file cannot be read";
    const std::optional<std::string> bytes = dataPathConfined(path) ? dataLoadBytes(path) : std::nullopt;
    const std::string folder = folderOf(path);
    GltfUriReader readUri = [&folder](const std::string& uri, std::vector<unsigned char>& out, std::string& error)
    {
        const std::string file = inFolder(folder, uri);
        const std::optional<std::string> content = dataPathConfined(file) ? dataLoadBytes(file) : std::nullopt;
        if (!content)
        {
            error = "missing";
            return false;
        }
        out.assign(content->begin(), content->end());
        return true;
    };
    if (bytes && gltfParse(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), readUri, data, problem) &&
        gltfValidate(data, problem))
        return true;
    LOG_ERROR(label, __LINE__, "Cannot import <%s>: %s", path.c_str(), problem.c_str());
    return false;
}

std::map<int32_t, ObjectListResource*> cgltf_load_objects(const std::string& path, const tinygltf::Model& data,
                                                          const std::vector<int32_t>& meshIndices)
{
    std::map<int32_t, ObjectListResource*> resources;
    for (int32_t mesh : meshIndices)
        resources[mesh] = makeResource(gltfMeshResourceName(path, data, mesh), gltfImportMesh(path, data, mesh));
    return resources;
}

std::map<int32_t, TextureResource*> cgltf_load_images(const std::string& path, const tinygltf::Model& data)
{
    std::map<int32_t, TextureResource*> resources;
    for (size_t i = 0; i < data.images.size(); ++i)
    {
        const std::string name = gltfImageResourceName(path, data, int32_t(i));
        if (Resource* known = get_by_name_type(name, PinTypeTexture))
        {
            LOG_INFO("cgltf_load_images", __LINE__, "Texture %s was already loaded. Skipping", name.c_str());
            resources[int32_t(i)] = static_cast<TextureResource*>(known);
            continue;
        }
        TextureHandle* texture = loadImage(path, data, data.images[i], name);
        if (texture)
        {
            txtGenerateMipmaps(texture);
            txtSetName(*texture, name);
        }
        resources[int32_t(i)] = registryAddTexture(currentRegistry, name, texture);
        // An image inside the file is this record's alone; one from a file is shared through the cache.
        resources[int32_t(i)]->ownsTexture = data.images[i].bufferView >= 0 || !data.images[i].image.empty();
    }
    return resources;
}

std::map<int32_t, ObjectListResource*> gltfRegisterMeshes(const std::string& path, const tinygltf::Model& data)
{
    std::map<int32_t, ObjectListResource*> meshes;
    std::vector<int32_t> missing;
    for (size_t i = 0; i < data.meshes.size(); ++i)
    {
        if (Resource* known = get_by_name_type(gltfMeshResourceName(path, data, int32_t(i)), PinTypeObjects))
            meshes[int32_t(i)] = static_cast<ObjectListResource*>(known);
        else
            missing.push_back(int32_t(i));
    }
    for (auto& [mesh, resource] : cgltf_load_objects(path, data, missing))
    {
        registryInsert(resource->name, registryAdopt(currentRegistry, resource));
        meshes[mesh] = resource;
    }
    return meshes;
}

bool loadGltfScene(const std::string& path)
{
    tinygltf::Model data;
    if (!currentRegistry || !gltfReadFile(path, data, "loadGltfScene"))
        return false;
    const std::map<int32_t, ObjectListResource*> meshes = gltfRegisterMeshes(path, data);
    cgltf_load_images(path, data);
    // Loading the file again replaces the scene its objects had; the last list that holds a scene frees it.
    const std::shared_ptr<GltfScene> scene(buildSceneRecord(data, meshes));
    for (const auto& [mesh, resource] : meshes)
    {
        resource->importedScene = scene;
        if (!resource->objects.empty())
            resource->objects.front()->gltfScene = scene.get();
    }
    return true;
}

bool reloadGltfMeshes(const std::string& path)
{
    tinygltf::Model data;
    if (!currentRegistry || !gltfReadFile(path, data, "reloadGltfMeshes"))
        return false;
    std::vector<int32_t> registered;
    for (size_t i = 0; i < data.meshes.size(); ++i)
        if (get_by_name_type(gltfMeshResourceName(path, data, int32_t(i)), PinTypeObjects))
            registered.push_back(int32_t(i));
    for (auto& [mesh, resource] : cgltf_load_objects(path, data, registered))
    {
        auto* old = static_cast<ObjectListResource*>(get_by_name_type(resource->name, PinTypeObjects));
        // Skinned meshes go on animating with the skeleton of the objects they replace.
        if (!old->objects.empty() && !resource->objects.empty())
            resource->objects.front()->gltfScene = old->objects.front()->gltfScene;
        resource->importedScene = old->importedScene;
        registryRemove(old);
        registryInsert(resource->name, registryAdopt(currentRegistry, resource));
        registryNotifyReplaced(old, resource);
    }
    return true;
}

std::vector<Object*> objectLevelsOfDetail(const Object* source)
{
    std::vector<Object*> levels;
    float ratio = 0.5f, error = 0.01f;
    for (int level = 0; level < 4; ++level, ratio *= 0.5f, error *= 1.5f)
    {
        Object* simplified = objectCreateSimplified(source, ratio, error);
        if (!simplified)
            break;
        levels.push_back(simplified);
    }
    return levels;
}

Object* objectCreateSimplified(const Object* source, float ratio, float targetError)
{
    const GeometryInformation* g = source ? source->geometry : nullptr;
    const float* positions = g ? reinterpret_cast<const float*>(geometryFindAttributeData(g, "VTXCoords")) : nullptr;
    if (!positions || g->vertexCount == 0)
        return nullptr;
    const size_t surfaces = g->surfaces.size();
    const unsigned options = surfaces > 1 ? meshopt_SimplifyLockBorder : 0;
    std::vector<std::vector<uint32_t>> simplified(surfaces);
    std::vector<std::vector<uint32_t>> used(surfaces); // local id -> source vertex
    size_t sourceIndices = 0, keptIndices = 0;
    std::vector<uint32_t> local(g->vertexCount);
    for (size_t i = 0; i < surfaces; ++i)
    {
        const Surface* surface = g->surfaces[i];
        const size_t count = size_t(surface->triangleCount) * 3;
        sourceIndices += count;
        if (count == 0)
            continue;
        const uint32_t* indices = surfaceTrianglePtr(surface, 0);
        std::vector<uint32_t>& out = simplified[i];
        out.resize(count);
        out.resize(meshopt_simplify(out.data(), indices, count, positions, g->vertexCount, 12,
                                    size_t(float(count) * ratio), targetError, options, nullptr));
        keptIndices += out.size();
        // Local ids in order of first use.
        std::fill(local.begin(), local.end(), UINT32_MAX);
        for (uint32_t& index : out)
        {
            if (local[index] == UINT32_MAX)
            {
                local[index] = uint32_t(used[i].size());
                used[i].push_back(index);
            }
            index = local[index];
        }
    }
    if (keptIndices == 0 || float(keptIndices) > float(sourceIndices) * ratio * 1.1f)
        return nullptr;

    // A vertex used by several surfaces is copied once per surface.
    uint32_t vertexCount = 0;
    std::vector<uint32_t> firstOf(surfaces);
    for (size_t i = 0; i < surfaces; ++i)
    {
        firstOf[i] = vertexCount;
        vertexCount += uint32_t(used[i].size());
    }
    GeometryInformation* out = geometryCreate(vertexCount, 1, 1024, uint32_t(surfaces), g->attributes);
    for (size_t a = 0; a < g->attributes.size(); ++a)
    {
        const uint32_t size = vertexAttributeElementSize(g->attributes[a]);
        const uint8_t* from = geometryFindAttributeData(g, g->attributes[a].name);
        uint8_t* to = geometryFindAttributeData(out, g->attributes[a].name);
        if (!from || !to)
            continue;
        for (size_t i = 0; i < surfaces; ++i)
            for (size_t k = 0; k < used[i].size(); ++k)
                memcpy(to + (firstOf[i] + k) * size, from + size_t(used[i][k]) * size, size);
        markDirty(out, g->attributes[a].name.c_str());
    }
    for (size_t i = 0; i < surfaces; ++i)
    {
        Surface* surface = out->surfaces[i];
        surfaceReserveTriangles(surface, uint32_t(simplified[i].size() / 3));
        for (size_t k = 0; k < simplified[i].size(); ++k)
            surfaceTrianglePtr(surface, uint32_t(k / 3))[k % 3] = firstOf[i] + simplified[i][k];
    }
    geometryUpload(out);
    return objectCreateFromGeometry(out);
}
