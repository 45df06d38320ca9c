/*
 * Turns a parsed glTF model into engine objects, textures and a node scene, and keeps the results
 * in the current registry. gltfReadFile parses, validates and measures the model first, because
 * the later steps index its accessors, views and materials without checks of their own.
 * gltfRegisterMeshes then fixes the file's name prefix, reuses the meshes already registered and
 * sends the others through gltfReadMesh, objectFromMeshData and makeResource. loadGltfScene adds
 * nodes, skins and animations on top, while reloadGltfMeshes swaps registered meshes for fresh
 * ones and keeps their old scene. The state shared between calls is currentRegistry, with its name
 * prefixes and base name owners, and the texture cache.
 */
#include "scene/gltf_import.h"

#include "core/data_files.h"
#include "core/json_text.h"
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
#include <memory>
#include <meshoptimizer.h>
#include <type_traits>

namespace
{
// Textures of image files by their path, for the whole run.
std::map<std::string, TextureHandle*> textureCache;

// The bind-pose copy of a built-in attribute for skinning. Made when asked: the built-in descriptions are globals
// of another file, whose initialisation may come after this file's.
VertexAttributeDesc bindPoseCopy(const VertexAttributeDesc& desc, const char* name)
{
    // Format and component count are kept, so a copy has the element size of its original and
    // whole arrays can be copied across. Both copies get semantic 6; their names alone tell them
    // apart.
    return {6, desc.format, desc.components, name};
}

// "models/car/car.gltf" gives "models/car". A path without '/' gives an empty string, which
// inFolder takes as "no folder".
std::string folderOf(const std::string& path)
{
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// An empty folder must not add the separator, or "car.bin" would become the absolute path
// "/car.bin".
std::string inFolder(const std::string& folder, const std::string& file)
{
    return folder.empty() ? file : folder + "/" + file;
}

// Decodes PNG or JPEG bytes held in the file; null after a line naming the file and the image.
CpuImage* decodeImageBytes(const std::vector<unsigned char>& bytes, const std::string& path, const std::string& name)
{
    std::vector<std::string> messages;
    // Without bytes the decoder is not called and messages stays empty, so the warning falls back
    // to its own text; otherwise the last message is the one logged.
    CpuImage* image = bytes.empty() ? nullptr : imgDecodeImage(bytes.data(), bytes.size(), messages);
    if (!image)
        LOG_WARN("cgltf_load_images", __LINE__, "<%s>: image %s cannot be decoded: %s", path.c_str(), name.c_str(),
                 messages.empty() ? "it holds no bytes" : messages.back().c_str());
    return image;
}

// Takes over the image and frees it after the upload. Null passes through, so the result of
// decodeImageBytes can be handed in directly. Only level 0 is written here; cgltf_load_images
// generates the mipmaps afterwards.
TextureHandle* textureFromImage(CpuImage* image, const std::string& name)
{
    if (!image)
        return nullptr;
    TextureHandle* texture = txtCreateWithMips(name, Texture2D, image->width, image->height, image->type);
    TextureUpdate(texture, image, 0);
    imgFree(image);
    return texture;
}

// Returns a copy of the bytes. Neither the indices nor the byte range are checked here, so the
// view must already be known to lie within its buffer.
std::vector<unsigned char> viewBytes(const tinygltf::Model& data, int32_t viewIndex)
{
    const tinygltf::BufferView& view = data.bufferViews[size_t(viewIndex)];
    const auto& buffer = data.buffers[size_t(view.buffer)].data;
    return {buffer.begin() + ptrdiff_t(view.byteOffset), buffer.begin() + ptrdiff_t(view.byteOffset + view.byteLength)};
}

// Null when the primitive has no attribute of that name. Callers that ask for POSITION to get a
// count use the result without a null check, so each primitive must have one by then.
const tinygltf::Accessor* attribute(const tinygltf::Model& data, const tinygltf::Primitive& primitive, const char* name)
{
    const auto found = primitive.attributes.find(name);
    return found == primitive.attributes.end() ? nullptr : &data.accessors[size_t(found->second)];
}

// Matches the start of the name, so a primitive with nothing but TEXCOORD_1 also counts as having
// texture coordinates; its uv0 values stay zero, because readVertices takes TEXCOORD_0.
bool hasAttributeKind(const tinygltf::Primitive& primitive, const char* prefix)
{
    return std::any_of(primitive.attributes.begin(), primitive.attributes.end(),
                       [prefix](const auto& entry) { return entry.first.rfind(prefix, 0) == 0; });
}

// geometryUpload writes dirty buffers, so a direct write to an attribute's CPU data has to be
// followed by this. A name the geometry lacks is ignored.
void markDirty(GeometryInformation* geometry, const char* name)
{
    if (GpuBufferHandle* buffer = geometryFindAttributeBuffer(geometry, name))
        buffer->dirty = 1;
}

} // namespace

namespace
{
// Stops at UINT64_MAX instead of wrapping round, since a wrapped total would be small and slip
// under the limits it is compared with. The test subtracts, so it cannot overflow itself.
uint64_t saturatingAdd(uint64_t a, uint64_t b) { return b > UINT64_MAX - a ? UINT64_MAX : a + b; }

// The vertices a primitive makes: the largest count among its attributes.
uint64_t primitiveVertices(const tinygltf::Model& data, const tinygltf::Primitive& primitive)
{
    uint64_t n = 0;
    for (const auto& [name, index] : primitive.attributes)
        n = std::max<uint64_t>(n, data.accessors[size_t(index)].count);
    return n;
}

bool drawsTriangles(int mode)
{
    // A negative mode counts as a plain triangle list; gltfReadMesh uses the same rule when it
    // decides whether to unpack straight into the surface.
    return mode < 0 || mode == TINYGLTF_MODE_TRIANGLES || mode == TINYGLTF_MODE_TRIANGLE_STRIP ||
           mode == TINYGLTF_MODE_TRIANGLE_FAN;
}

// The vertices a primitive walks: its index accessor's, or with none the vertices in order.
uint64_t primitiveSequence(const tinygltf::Model& data, const tinygltf::Primitive& primitive)
{
    // Without indices the POSITION count decides, even when another attribute of the primitive has
    // more elements.
    return primitive.indices >= 0 ? data.accessors[size_t(primitive.indices)].count
                                  : attribute(data, primitive, "POSITION")->count;
}

// The triangle indices a primitive makes: a list's whole triangles, n - 2 triangles of a strip or fan of n
// vertices, none of points and lines.
uint64_t primitiveIndices(const tinygltf::Model& data, const tinygltf::Primitive& primitive)
{
    if (!drawsTriangles(primitive.mode))
        return 0;
    // A list of 8 vertices gives 8 / 3 * 3 = 6 indices, a strip of 5 gives (5 - 2) * 3 = 9. The
    // test for fewer than 3 keeps the unsigned subtraction from wrapping.
    const uint64_t count = primitiveSequence(data, primitive);
    if (primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP || primitive.mode == TINYGLTF_MODE_TRIANGLE_FAN)
        return count < 3 ? 0 : (count - 2) * 3;
    return count / 3 * 3;
}

// The triangles of a strip or fan as a list, each keeping the winding of the first.
void stripOrFanToList(int mode, const std::vector<uint32_t>& sequence, uint32_t* out)
{
    // Written as i + 2 < size so that an empty sequence, which is what a plain list passes, writes
    // nothing. out needs room for three indices for each vertex after the second.
    for (size_t i = 0; i + 2 < sequence.size(); ++i, out += 3)
    {
        if (mode == TINYGLTF_MODE_TRIANGLE_FAN)
        {
            // A fan over 0, 1, 2, 3 gives (1, 2, 0) and (2, 3, 0): the shared first vertex comes
            // last in each triangle.
            out[0] = sequence[i + 1], out[1] = sequence[i + 2], out[2] = sequence[0];
            continue;
        }
        // Every second triangle of a strip runs the other way round, so its last two corners are
        // swapped: the strip 0, 1, 2, 3 gives (0, 1, 2) and then (1, 3, 2).
        const size_t odd = i % 2;
        out[0] = sequence[i], out[1] = sequence[i + 1 + odd], out[2] = sequence[i + 2 - odd];
    }
}

// Words for the warning about primitives left out, so it names the modes that drawsTriangles turns
// down; any other value ends in the default.
const char* modeName(int mode)
{
    switch (mode)
    {
    case TINYGLTF_MODE_POINTS:
        return "points";
    case TINYGLTF_MODE_LINE:
        return "lines";
    case TINYGLTF_MODE_LINE_LOOP:
        return "a line loop";
    case TINYGLTF_MODE_LINE_STRIP:
        return "a line strip";
    default:
        return "an unknown kind";
    }
}

// Primitives that name the same accessors share one range of vertices, decoded once: many primitives over one set
// of vertices make it once. Ranges follow in order of first use, each starting its POSITION count after the one
// before it, and the mesh makes the sum of their sizes (a range holds its largest attribute count).
struct VertexRanges
{
    // Parallel to the mesh's primitives; each value indexes firstPrimitive and base, which are
    // parallel to each other.
    std::vector<size_t> ofPrimitive;    // the range of each primitive
    std::vector<size_t> firstPrimitive; // of each range
    std::vector<uint64_t> base;         // of each range
    // Can exceed the end of the last POSITION range. With 4 positions and 6 normals in one range
    // and 3 of each in the next, the bases are 0 and 4 while vertices is 6 + 3 = 9.
    uint64_t vertices = 0;
};

VertexRanges vertexRanges(const tinygltf::Model& data, const tinygltf::Mesh& mesh)
{
    VertexRanges ranges;
    // The key is the whole map from attribute name to accessor, so two primitives share a range
    // only if they name the same attributes with the same accessors; one extra attribute makes a
    // range of its own.
    std::map<std::map<std::string, int>, size_t> rangeOfAttributes;
    uint64_t next = 0;
    for (size_t p = 0; p < mesh.primitives.size(); ++p)
    {
        const tinygltf::Primitive& primitive = mesh.primitives[p];
        // base.size() is the index the new range gets from the push_back below. For a known key
        // emplace changes nothing and hands back the entry with the older range.
        const auto [range, added] = rangeOfAttributes.emplace(primitive.attributes, ranges.base.size());
        ranges.ofPrimitive.push_back(range->second);
        if (!added)
            continue;
        ranges.firstPrimitive.push_back(p);
        ranges.base.push_back(next);
        next = saturatingAdd(next, attribute(data, primitive, "POSITION")->count);
        ranges.vertices = saturatingAdd(ranges.vertices, primitiveVertices(data, primitive));
    }
    return ranges;
}

// The most the four levels of detail may keep: 1.1 x (1/2 + 1/4 + 1/8 + 1/16) of the indices, and as many
// vertices. `indices` is within the mesh limit.
uint64_t levelsOfDetailBound(uint64_t indices) { return (indices * 33 + 15) / 16; }

// The elements the accessors of the meshes hold in the file: dense ones in their view, sparse entries.
uint64_t storedElements(const tinygltf::Model& data)
{
    // Each accessor once, with what its elements stand for: the n indices of a strip or fan (or its vertices in
    // order) make up to 3 n triangle indices.
    std::map<int32_t, uint64_t> used;
    // Walks the primitives of all meshes but enters an accessor once, however many primitives name
    // it. That is what lets gltfCheckImportLimits notice a small amount of data being used over
    // and over.
    for (const tinygltf::Mesh& mesh : data.meshes)
        for (const tinygltf::Primitive& primitive : mesh.primitives)
        {
            for (const auto& [name, index] : primitive.attributes)
                used.emplace(index, 1);
            const bool walked =
                primitive.mode == TINYGLTF_MODE_TRIANGLE_STRIP || primitive.mode == TINYGLTF_MODE_TRIANGLE_FAN;
            const int32_t sequence = primitive.indices >= 0 ? primitive.indices : primitive.attributes.at("POSITION");
            // emplace returns the existing weight when the accessor is already known, and the
            // larger one wins: an index accessor used by both a list and a strip ends with weight
            // 3.
            uint64_t& weight = used.emplace(sequence, 1).first->second;
            weight = std::max<uint64_t>(weight, walked ? 3 : 1);
        }
    uint64_t stored = 0, bytes = 0, heaviest = 1;
    for (const auto& [index, weight] : used)
    {
        const tinygltf::Accessor& accessor = data.accessors[size_t(index)];
        // An accessor without a view stores no dense elements, so it adds only its sparse entries.
        // The sparse count is signed, and a negative one would turn into a huge number without the
        // max.
        uint64_t elements = accessor.bufferView >= 0 ? accessor.count : 0;
        if (accessor.sparse.isSparse)
            elements = saturatingAdd(elements, uint64_t(std::max(accessor.sparse.count, 0)));
        // The division tests for overflow before the product is formed; a product too large
        // becomes UINT64_MAX.
        stored = saturatingAdd(stored, elements > UINT64_MAX / weight ? UINT64_MAX : elements * weight);
        heaviest = std::max(heaviest, weight);
    }
    // Accessors may overlap: no more elements than bytes, each standing for as much as the heaviest one.
    for (const tinygltf::Buffer& buffer : data.buffers)
        bytes = saturatingAdd(bytes, buffer.data.size());
    // With 100 bytes of buffers and a heaviest weight of 3 the result is at most 300, whatever the
    // accessors claim.
    return std::min(stored, bytes > UINT64_MAX / heaviest ? UINT64_MAX : bytes * heaviest);
}
} // namespace

uint64_t gltfFileElementBudget(const tinygltf::Model& data)
{
    // The budget grows with the stored elements but does not fall below the floor, so a small file
    // may make more than its proportional share. The product saturates like the sums it is
    // compared with.
    const uint64_t stored = storedElements(data);
    return std::max(kGltfFileElementFloor,
                    stored > UINT64_MAX / kGltfMadePerStored ? UINT64_MAX : stored * kGltfMadePerStored);
}

// Works from the counts alone, so a file that asks for too much is refused before its vertices
// take any memory. Three limits apply: vertices and indices of one mesh, elements read from
// accessors without a view, and the total for the file against its budget. The error is set when
// the result is false.
bool gltfCheckImportLimits(const tinygltf::Model& data, std::string& error)
{
    // Elements read from accessors that hold nothing in the file; `used` caps what the import reads of one.
    uint64_t unbacked = 0;
    // Such an accessor costs the file next to nothing but is unpacked at its full count. It is
    // counted again at each use, since each use unpacks it again.
    auto countUnbacked = [&data, &unbacked](int32_t index, uint64_t used)
    {
        const tinygltf::Accessor& accessor = data.accessors[size_t(index)];
        if (accessor.bufferView < 0)
            unbacked = saturatingAdd(unbacked, std::min<uint64_t>(accessor.count, used));
    };
    uint64_t made = 0; // by the whole file
    for (size_t m = 0; m < data.meshes.size(); ++m)
    {
        const tinygltf::Mesh& mesh = data.meshes[m];
        const VertexRanges ranges = vertexRanges(data, mesh);
        // Attributes are counted once per range, as gltfReadMesh decodes a shared range once.
        // Indices are counted for each primitive below, because each unpacks its own.
        for (size_t first : ranges.firstPrimitive)
            for (const auto& [name, index] : mesh.primitives[first].attributes)
                countUnbacked(index, UINT64_MAX);
        uint64_t indices = 0;
        for (const tinygltf::Primitive& primitive : mesh.primitives)
        {
            indices = saturatingAdd(indices, primitiveIndices(data, primitive));
            if (primitive.indices >= 0)
                countUnbacked(primitive.indices, UINT64_MAX);
        }
        // Has to come before the sum below: levelsOfDetailBound multiplies its argument and relies
        // on it being within this limit.
        if (ranges.vertices > kGltfMeshElementLimit || indices > kGltfMeshElementLimit)
        {
            error = fmt::format("mesh {0} makes {1} vertices and {2} indices, more than {3}", m, ranges.vertices,
                                indices, kGltfMeshElementLimit);
            return false;
        }
        // A mesh with 1000 vertices and 1600 indices adds 1000 + 1600 + 3300, the last being the
        // bound for its levels of detail.
        made = saturatingAdd(made, ranges.vertices + indices + levelsOfDetailBound(indices));
    }
    // No more matrices than joints are counted, whatever count the accessor states.
    for (const tinygltf::Skin& skin : data.skins)
        if (skin.inverseBindMatrices >= 0)
            countUnbacked(skin.inverseBindMatrices, skin.joints.size());
    for (const tinygltf::Animation& animation : data.animations)
        for (const tinygltf::AnimationChannel& channel : animation.channels)
        {
            // Channels that drive anything but these three node values are skipped and add nothing
            // to the count.
            const std::string& path = channel.target_path;
            if (path != "translation" && path != "rotation" && path != "scale")
                continue;
            const tinygltf::AnimationSampler& sampler = animation.samplers[size_t(channel.sampler)];
            countUnbacked(sampler.input, UINT64_MAX);
            countUnbacked(sampler.output, UINT64_MAX);
        }
    if (unbacked > kGltfUnbackedElementLimit)
    {
        error = fmt::format("its accessors without a buffer view would make {0} elements, more than {1}", unbacked,
                            kGltfUnbackedElementLimit);
        return false;
    }
    // Compared after all meshes are added up, because many meshes that each pass the mesh limit
    // can still be too much for what the file holds.
    if (const uint64_t budget = gltfFileElementBudget(data); made > budget)
    {
        error = fmt::format("its meshes would make {0} vertices and triangle indices with their levels of detail, "
                            "more than the {1} allowed for the {2} elements it stores: it names the same data "
                            "many times",
                            made, budget, storedElements(data));
        return false;
    }
    return true;
}

namespace
{
// The attributes of the primitives of one vertex range, from vertex `base` on, at most `room` vertices.
void readVertices(const tinygltf::Model& data, const tinygltf::Primitive& primitive, size_t base, size_t room,
                  GltfMeshData& out)
{
    // Unpacks straight into the mesh array at the range's base; room * components is the space
    // left to the end of that array. An empty target means the mesh carries no such data and is
    // passed over.
    auto unpack = [&](const tinygltf::Accessor* accessor, std::vector<float>& target, size_t components)
    {
        if (accessor && !target.empty())
            gltfAccessorUnpackFloats(data, *accessor, target.data() + base * components, room * components);
    };
    // Read whole (sparse storage merged in one pass), then spread into the vertices.
    auto unpackVec4 = [&](const tinygltf::Accessor* accessor, auto& values)
    {
        // Capped at room, so a caller that loops over the returned number of vertices stays within
        // the mesh arrays.
        values.assign(std::min<size_t>(accessor->count, room) * 4, 0);
        // The element type of the vector picks the reader: floats for colours and weights,
        // unsigned integers for joints.
        if constexpr (std::is_same_v<std::decay_t<decltype(values)>, std::vector<float>>)
            gltfAccessorUnpackFloats(data, *accessor, values.data(), values.size());
        else
            gltfAccessorUnpackUints(data, *accessor, values.data(), values.size());
        return values.size() / 4;
    };
    unpack(attribute(data, primitive, "POSITION"), out.positions, 3);
    unpack(attribute(data, primitive, "NORMAL"), out.normals, 3);
    unpack(attribute(data, primitive, "TEXCOORD_0"), out.uv0, 2);
    if (const tinygltf::Accessor* colour = attribute(data, primitive, "COLOR_0"))
    {
        // The mesh keeps three floats a colour. Three-component colours unpack in place; others go
        // through a four-component buffer and lose their fourth value.
        if (colour->type == TINYGLTF_TYPE_VEC3)
            unpack(colour, out.colours, 3);
        else
        {
            std::vector<float> rgba;
            for (size_t k = 0, n = unpackVec4(colour, rgba); k < n; ++k)
                std::copy(&rgba[4 * k], &rgba[4 * k + 3], &out.colours[(base + k) * 3]);
        }
    }
    // Joint k and weight k of a vertex are neighbours: joint 0, weight 0, joint 1, ...
    const tinygltf::Accessor* jointAccessor = out.bones.empty() ? nullptr : attribute(data, primitive, "JOINTS_0");
    if (jointAccessor)
    {
        // Eight 16-bit values make up a vertex: joint j lies at 2 * j and its weight right after
        // it, so joint 2 of vertex 10 is element 84 and its weight element 85. Joint numbers above
        // 65535 are capped instead of wrapping to some other joint.
        std::vector<uint32_t> values;
        for (size_t k = 0, n = unpackVec4(jointAccessor, values); k < n; ++k)
            for (size_t j = 0; j < 4; ++j)
                out.bones[(base + k) * 8 + 2 * j] = uint16_t(std::min<uint32_t>(values[4 * k + j], 0xffff));
    }
    const tinygltf::Accessor* weights = out.bones.empty() ? nullptr : attribute(data, primitive, "WEIGHTS_0");
    if (weights)
    {
        // Weights are held to 0 to 1 one by one; their sum is not scaled to 1.
        std::vector<float> values;
        for (size_t k = 0, n = unpackVec4(weights, values); k < n; ++k)
            for (size_t j = 0; j < 4; ++j)
            {
                // Written so that a weight that is not a number weighs nothing.
                const float w = values[4 * k + j] > 0.0f ? std::min(values[4 * k + j], 1.0f) : 0.0f;
                // The fraction is cut off: 0.5 is stored as 32767 and 1.0 as 65535.
                out.bones[(base + k) * 8 + 2 * j + 1] = uint16_t(w * 65535.0f);
            }
    }
}
} // namespace

bool gltfReadMesh(const std::string& path, const tinygltf::Model& data, int32_t meshIndex, GltfMeshData& out,
                  std::string& error)
{
    // Two passes over the primitives are needed. The first finds the surfaces and which attributes
    // occur anywhere in the mesh, which sets the array sizes; the second decodes vertices and
    // indices into those arrays. On a false result out may be partly filled.
    const tinygltf::Mesh& mesh = data.meshes[size_t(meshIndex)];
    out = GltfMeshData();
    out.name = mesh.name.empty() ? "<unnamed>" : mesh.name;
    const VertexRanges ranges = vertexRanges(data, mesh);
    const uint64_t total = ranges.vertices;
    // Tested here as well as in gltfCheckImportLimits, because this function can be called on its
    // own and the arrays below are sized from the total.
    if (total > kGltfMeshElementLimit)
    {
        error = fmt::format("mesh {0} makes {1} vertices, more than {2}", meshIndex, total, kGltfMeshElementLimit);
        return false;
    }
    // Surfaces by material in order of first use; primitives without material share one.
    std::map<int32_t, size_t> surfaceOfMaterial;
    // Set when a material finds no surface left, so that the warning comes once after the loop and
    // not for each material.
    bool overflow = false;
    // Attributes of one primitive whose counts differ, said once for the mesh.
    size_t uneven = 0;
    std::string firstUneven;
    for (size_t p : ranges.firstPrimitive)
    {
        // n is the largest count so far. Counts 4, 4, 6 report the third attribute as having 6
        // elements where the ones before have 4. Attributes come in the order of their names, so
        // NORMAL is met before POSITION.
        uint64_t n = 0;
        bool first = true;
        for (const auto& [name, index] : mesh.primitives[p].attributes)
        {
            const uint64_t c = data.accessors[size_t(index)].count;
            if (!first && c != n && uneven++ == 0)
                firstUneven =
                    fmt::format("primitive {0} attribute {1} has {2} elements, the ones before {3}", p, name, c, n);
            n = first ? c : std::max(n, c);
            first = false;
        }
    }
    if (uneven > 0)
        LOG_WARN("cgltf_load_objects", __LINE__, "<%s> mesh %d: %s%s; the elements missing read as zero", path.c_str(),
                 meshIndex, firstUneven.c_str(),
                 uneven > 1 ? fmt::format(" (and {0} more such attributes)", uneven - 1).c_str() : "");
    for (const tinygltf::Primitive& primitive : mesh.primitives)
    {
        // One primitive with an attribute is enough to set the flag for the whole mesh; primitives
        // without it keep zeros in their range. With hasNormals set this way, objectFromMeshData
        // computes no normals for the others either.
        out.hasNormals |= primitive.attributes.count("NORMAL") > 0;
        out.hasColours |= hasAttributeKind(primitive, "COLOR_");
        out.hasTexcoords |= hasAttributeKind(primitive, "TEXCOORD_");
        out.skinned |= hasAttributeKind(primitive, "JOINTS_");
        if (!surfaceOfMaterial.count(primitive.material))
        {
            // A geometry describes at most 64 surfaces: later materials join the last one.
            if (out.surfaces.size() == kGeometryMaxSurfaces)
            {
                overflow = true;
                // Entering the material in the map makes the second pass find surface 63 for it,
                // and later primitives with this material skip this branch.
                surfaceOfMaterial[primitive.material] = kGeometryMaxSurfaces - 1;
                continue;
            }
            surfaceOfMaterial[primitive.material] = out.surfaces.size();
            out.surfaces.push_back({primitive.material, {}, false});
        }
    }
    if (overflow)
        LOG_WARN("cgltf_load_objects", __LINE__,
                 "<%s> mesh %d has more than %u materials; the rest share the last "
                 "surface",
                 path.c_str(), meshIndex, kGeometryMaxSurfaces);

    const size_t vertices = size_t(total);
    out.vertexCount = uint32_t(total);
    // Everything starts at zero, which is what vertices keep when their primitive lacks an
    // attribute or its accessor is too short. Positions and normals are present for every mesh,
    // the other arrays only when used.
    out.positions.assign(vertices * 3, 0.0f);
    out.normals.assign(vertices * 3, 0.0f);
    out.colours.assign(out.hasColours ? vertices * 3 : 0, 0.0f);
    out.uv0.assign(out.hasTexcoords ? vertices * 2 : 0, 0.0f);
    out.bones.assign(out.skinned ? vertices * 8 : 0, 0);
    size_t leftOut = 0, firstLeftOut = 0; // primitives of points or lines
    for (size_t p = 0; p < mesh.primitives.size(); ++p)
    {
        const tinygltf::Primitive& primitive = mesh.primitives[p];
        const size_t range = ranges.ofPrimitive[p];
        const size_t base = size_t(ranges.base[range]);
        // Reaches to the end of the mesh, not just to the end of this range. It cannot wrap: the
        // bases add up POSITION counts, and the total adds counts at least as large.
        const size_t room = vertices - base;
        // Decoded before the mode is looked at: a primitive of points may be the first to use a
        // range that a later triangle primitive shares.
        if (ranges.firstPrimitive[range] == p)
            readVertices(data, primitive, base, room, out);
        if (!drawsTriangles(primitive.mode))
        {
            if (leftOut++ == 0)
                firstLeftOut = p;
            continue;
        }
        GltfMeshData::SurfaceData& surface = out.surfaces[surfaceOfMaterial[primitive.material]];
        // Set even if the primitive yields no whole triangle; the surface then reserves zero
        // triangles when the object is made.
        surface.hasTriangles = true;
        const size_t count = size_t(primitiveIndices(data, primitive));
        // Primitives of one material add to the same surface, so the new indices start behind
        // those already there.
        const size_t first = surface.indices.size();
        surface.indices.resize(first + count);
        uint32_t* indices = surface.indices.data() + first;
        const bool list = primitive.mode < 0 || primitive.mode == TINYGLTF_MODE_TRIANGLES;
        // Turns the index count back into strip or fan vertices: 9 indices are 3 triangles, hence
        // 3 + 2 = 5 vertices. A list unpacks directly into the surface and leaves this empty.
        std::vector<uint32_t> sequence(list ? 0 : count == 0 ? 0 : count / 3 + 2);
        uint32_t* walked = list ? indices : sequence.data();
        const size_t walk = list ? count : sequence.size();
        if (primitive.indices >= 0)
            gltfAccessorUnpackIndices(data, data.accessors[size_t(primitive.indices)], walked, walk, 0);
        else
            for (size_t k = 0; k < walk; ++k)
                walked[k] = uint32_t(k);
        // Does nothing for a list, whose sequence is empty and whose indices are already in place.
        stripOrFanToList(primitive.mode, sequence, indices);
        // Held to the vertices made from this primitive's base on, before the base is added.
        for (size_t k = 0; k < count; ++k)
        {
            // With 100 vertices and a base of 60, room is 40: index 39 becomes 99, the last
            // vertex, and index 40 is refused. Testing after the addition would let a huge index
            // wrap round.
            if (indices[k] >= room)
            {
                error = fmt::format("mesh {0} primitive {1} has index {2} past the {3} vertices it makes", meshIndex, p,
                                    indices[k], room);
                return false;
            }
            indices[k] += uint32_t(base);
        }
    }
    if (leftOut > 0)
    {
        // The message describes the first primitive left out; the others are only counted.
        const int mode = mesh.primitives[firstLeftOut].mode;
        LOG_WARN("cgltf_load_objects", __LINE__,
                 "<%s> mesh %d \"%s\" primitive %zu is %s (mode %d)%s: only triangles are imported, so it is "
                 "left out",
                 path.c_str(), meshIndex, out.name.c_str(), firstLeftOut, modeName(mode), mode,
                 leftOut > 1 ? fmt::format(" with {0} more primitives of points or lines", leftOut - 1).c_str() : "");
    }
    return true;
}

namespace
{
// The material's colours, its factors where it states them (a glTF material that states none is fully metallic and
// rough, which would turn every such model into dull metal) and its sidedness; values outside 0 to 1 are clamped.
void takeMaterialValues(const tinygltf::Material& material, Surface& surface)
{
    // The factors are doubles in the parsed model; they are clamped before being narrowed to
    // float.
    auto unit = [](double value) { return float(std::clamp(value, 0.0, 1.0)); };
    const tinygltf::PbrMetallicRoughness& pbr = material.pbrMetallicRoughness;
    for (size_t c = 0; c < 3; ++c)
    {
        // A factor list shorter than three falls back to white for the base colour and black for
        // the emission. The fourth diffuse value is not touched, so the alpha of baseColorFactor
        // has no effect here.
        surface.diffuse[c] = c < pbr.baseColorFactor.size() ? unit(pbr.baseColorFactor[c]) : 1.0f;
        surface.emissive[c] = c < material.emissiveFactor.size() ? unit(material.emissiveFactor[c]) : 0.0f;
    }
    // pbr.metallicFactor holds a number even when the file states none, so the key's presence in
    // values decides. Without the key the surface keeps the value it already has; roughness works
    // the same way.
    if (material.values.count("metallicFactor"))
        surface.metalness = unit(pbr.metallicFactor);
    if (material.values.count("roughnessFactor"))
        surface.roughness = unit(pbr.roughnessFactor);
    surface.doubleSided = material.doubleSided;
}

// Copies the decoded arrays into a new geometry. The order at the end matters: positions come
// first, then bounds and any computed normals, which both read them, and last the rest-pose
// copies, which take the finished positions and normals.
Object* objectFromMeshData(const tinygltf::Model& data, const GltfMeshData& mesh)
{
    std::vector<VertexAttributeDesc> layout = {vtxNormalsDesc, vtxCoordsDesc};
    if (mesh.hasColours)
        layout.push_back(vtxAlbedoDesc);
    if (mesh.hasTexcoords)
        layout.push_back(vtxUV0Desc);
    if (mesh.skinned)
    {
        layout.push_back(vtxBonesWeightsDesc);
        layout.push_back(bindPoseCopy(vtxCoordsDesc, "VTXCoordsCopy"));
        layout.push_back(bindPoseCopy(vtxNormalsDesc, "VTXNormalsCopy"));
    }
    // A mesh without primitives has no surfaces, yet a geometry has at least one, hence the max.
    Object* object =
        objectCreateWithGeometry(int32_t(mesh.vertexCount), int32_t(std::max<size_t>(mesh.surfaces.size(), 1)), layout);
    GeometryInformation* geometry = object->geometry;
    object->name = mesh.name;
    for (size_t s = 0; s < geometry->surfaces.size(); ++s)
    {
        Surface* surface = geometry->surfaces[s];
        // Null for the surface that was added just to satisfy that minimum; it ends up white and
        // without a material or triangles.
        const GltfMeshData::SurfaceData* source = s < mesh.surfaces.size() ? &mesh.surfaces[s] : nullptr;
        const int32_t material = source ? source->material : -1;
        // The conditional yields a temporary string, which the const reference keeps alive until
        // the end of this pass of the loop.
        const std::string& name = material >= 0 ? data.materials[size_t(material)].name : std::string();
        surface->name = name.empty() ? "<unnamed>" : name;
        // Surfaces without a material become white instead of keeping the default grey;
        // takeMaterialValues overwrites this when there is a material.
        std::fill(surface->diffuse, surface->diffuse + 3, 1.0f);
        std::fill(surface->emissive, surface->emissive + 4, 0.0f);
        if (material >= 0)
            takeMaterialValues(data.materials[size_t(material)], *surface);
        if (source && source->hasTriangles)
        {
            surfaceReserveTriangles(surface, uint32_t(source->indices.size() / 3));
            // An empty index list reserves no triangles, and the index buffer may then be null, so
            // there is nothing to point the copy at.
            if (!source->indices.empty())
                memcpy(surfaceTrianglePtr(surface, 0), source->indices.data(), source->indices.size() * 4);
        }
    }
    auto fill = [geometry](const char* name, const void* values, size_t bytes)
    {
        // Skips empty arrays and attributes that are not in the layout, so all fills can be listed
        // below without conditions. bytes must not exceed what the attribute holds for the
        // geometry's vertices.
        if (uint8_t* target = bytes ? geometryFindAttributeData(geometry, name) : nullptr)
        {
            memcpy(target, values, bytes);
            markDirty(geometry, name);
        }
    };
    // The sizes count single values: floats take 4 bytes each, while the bone data further down is
    // 16-bit and takes 2.
    fill("VTXCoords", mesh.positions.data(), mesh.positions.size() * 4);
    fill("VTXNormals", mesh.normals.data(), mesh.normals.size() * 4);
    fill("VTXAlbedo", mesh.colours.data(), mesh.colours.size() * 4);
    fill("VTXUV0", mesh.uv0.data(), mesh.uv0.size() * 4);
    fill("VTXBonesWeights", mesh.bones.data(), mesh.bones.size() * 2);

    // geometryComputeBounds leaves the array untouched when there are no vertices, so it has to
    // start out defined.
    float bounds[6] = {0, 0, 0, 0, 0, 0};
    geometryComputeBounds(geometry, bounds);
    object->boundsMin = {bounds[0], bounds[1], bounds[2]};
    object->boundsMax = {bounds[3], bounds[4], bounds[5]};
    if (!mesh.hasNormals)
        geometryComputeNormals(geometry);
    // Copied from the geometry and not from mesh, because normals computed just above exist only
    // there. The byte counts still match, as mesh.normals is sized for all vertices whether or not
    // the file has normals.
    if (mesh.skinned)
    {
        // The skinning pass poses the mesh from these rest-pose copies.
        fill("VTXCoordsCopy", geometryFindAttributeData(geometry, "VTXCoords"), mesh.positions.size() * 4);
        fill("VTXNormalsCopy", geometryFindAttributeData(geometry, "VTXNormals"), mesh.normals.size() * 4);
    }
    return object;
}
} // namespace

Object* gltfImportMesh(const std::string& path, const tinygltf::Model& data, int32_t meshIndex)
{
    // Failures end in one error line and null, so the caller can go on with the file's other
    // meshes. Running out of memory is caught here for the same reason.
    std::string problem;
    try
    {
        GltfMeshData mesh;
        if (gltfReadMesh(path, data, meshIndex, mesh, problem))
        {
            // Tested on the decoded positions, before an object exists that would have to be freed
            // again.
            const std::string outside = geometryPositionsProblem(mesh.positions.data(), mesh.vertexCount);
            if (outside.empty())
                return objectFromMeshData(data, mesh);
            problem = fmt::format("mesh {0} {1}", meshIndex, outside);
        }
    }
    catch (const std::bad_alloc&)
    {
        problem = fmt::format("mesh {0} does not fit in memory", meshIndex);
    }
    LOG_ERROR("cgltf_load_objects", __LINE__, "Cannot import <%s>: %s", path.c_str(), problem.c_str());
    return nullptr;
}

namespace
{
TextureHandle* loadImage(const std::string& path, const tinygltf::Model& data, const tinygltf::Image& image,
                         const std::string& name)
{
    // Bytes inside the model come first, from a view or a data URI; a separate file is used only
    // when there are none. Null means that no texture could be had, and cgltf_load_images still
    // makes a record for it.
    if (image.bufferView >= 0)
        return textureFromImage(decodeImageBytes(viewBytes(data, image.bufferView), path, name), name);
    if (!image.image.empty()) // a data URI, still encoded
        return textureFromImage(decodeImageBytes(image.image, path, name), name);
    if (image.uri.empty())
        return nullptr;
    const std::string decoded = uriDecode(image.uri);
    // Only the file name of the URI is kept: "textures/wood.png" named by "models/car.gltf" is
    // looked up as "models/wood.png".
    const std::string file = inFolder(folderOf(path), uriFileName(image.uri));
    // The decoded URI is tested, so an escaped "%2E%2E%2F" is judged as "../". A URI that ends in
    // '/' has an empty file name and is refused too.
    if (!gltfUriSafe(decoded) || uriFileName(image.uri).empty() || uriFileName(image.uri) == ".." ||
        !dataPathConfined(file))
    {
        LOG_WARN("cgltf_load_images", __LINE__, "<%s>: image URI <%s> is refused: it leaves the asset folder",
                 path.c_str(), image.uri.c_str());
        return nullptr;
    }
    // The key is the path of the image file, so two models that name the same file share one
    // handle. Such handles are not owned by the texture records made from them.
    if (auto cached = textureCache.find(file); cached != textureCache.end())
        return cached->second;
    recordUsedAsset(file);
    TextureHandle* texture = txtLoad(name, file, path);
    textureCache[file] = texture;
    return texture;
}

// Null after one line when the levels of detail do not fit in memory; the mesh is freed then.
ObjectListResource* makeResource(const std::string& path, const std::string& name, int32_t mesh, Object* level0)
{
    auto resource = std::make_unique<ObjectListResource>(name);
    // Set before the first object goes in, so the record already knows how to free level0 if
    // making the coarser levels fails.
    resource->releaseObject = objectDestroyWithGeometry;
    resource->objects.push_back(level0);
    try
    {
        // The full mesh stays at the front, with coarser levels behind it; other functions here
        // take objects.front() for the original.
        for (Object* level : objectLevelsOfDetail(level0))
            resource->objects.push_back(level);
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR("cgltf_load_objects", __LINE__, "Cannot import <%s>: mesh %d does not fit in memory", path.c_str(),
                  mesh);
        return nullptr;
    }
    return resource.release();
}
} // namespace

// The caller owns the returned scene. Nodes come first, since skins and animations are built from
// them. A node whose mesh was refused gets a null meshResource, whereas a node's skin must exist,
// because at() throws for an unknown index.
GltfScene* gltfBuildScene(const std::string& path, const tinygltf::Model& data,
                          const std::map<int32_t, ObjectListResource*>& meshes)
{
    const std::map<int32_t, GltfNode*> nodes = gltfLoadNodes(data);
    for (const auto& [index, node] : nodes)
        if (const int32_t mesh = data.nodes[size_t(index)].mesh; mesh >= 0)
            node->meshResource = meshes.count(mesh) ? meshes.at(mesh) : nullptr;
    const std::map<int32_t, GltfSkin*> skins = cgltf_load_skin(path, data, nodes);
    for (const auto& [index, node] : nodes)
        if (const int32_t skin = data.nodes[size_t(index)].skin; skin >= 0)
            node->skin = skins.at(skin);
    auto* scene = new GltfScene();
    scene->animations = gltfLoadAnimations(data, nodes);
    // front() needs a non-empty list. No more than the first animation is evaluated here, even if
    // the file has several.
    if (!scene->animations.empty())
        animationEvaluate(scene->animations.front(), 2.0f);
    for (const auto& [index, node] : nodes)
    {
        scene->nodes.push_back(node);
        // Nodes without a parent are the starting points for walking the tree; all nodes, roots
        // included, are also in the flat list.
        if (!node->parent)
            scene->roots.push_back(node);
    }
    for (const auto& [index, skin] : skins)
        scene->skins.push_back(skin);
    return scene;
}

// "wood%20floor" and "wood+floor" both give "wood floor". A '%' with fewer than two characters
// after it, as in "100%", is kept as it stands.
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

// "textures%2Fwood.png" gives "wood.png"; a URI that ends in '/' gives an empty string, which
// loadImage refuses.
std::string uriFileName(const std::string& uri)
{
    // Decoded first: an escaped '/' is a separator like any other.
    const std::string decoded = uriDecode(uri);
    const size_t slash = decoded.find_last_of('/');
    return slash == std::string::npos ? decoded : decoded.substr(slash + 1);
}

namespace
{
// Mesh 0 named "body" gives "car.glb/mesh/0/body" with the prefix "car.glb". The index keeps
// meshes of the same name apart.
std::string meshName(const std::string& prefix, const tinygltf::Model& data, int32_t mesh)
{
    const std::string& name = data.meshes[size_t(mesh)].name;
    return fmt::format("{0}/mesh/{1}/{2}", prefix, mesh, name.empty() ? "<unnamed>" : name);
}

// An unnamed image takes the file name of its URI. One stored inside the model has no URI either,
// so its name ends after the index and slash.
std::string imageName(const std::string& prefix, const tinygltf::Model& data, int32_t image)
{
    const tinygltf::Image& source = data.images[size_t(image)];
    return fmt::format("{0}/images/{1}/{2}", prefix, image,
                       source.name.empty() ? uriFileName(source.uri) : source.name);
}

// The file's path in the asset folder as a prefix; a file at the top of the folder has its base name for its path.
std::string pathPrefix(const std::string& path) { return path == pathFileName(path) ? "./" + path : path; }

// The file's base name when the file owns it and no other record holds one of the names it would make; else its
// path in the asset folder, so that both files are drawn and the names stay with their owner. Fixed on the first read.
std::string claimNamePrefix(const std::string& path, const tinygltf::Model& data)
{
    std::map<std::string, std::string>& prefixes = currentRegistry->modelNamePrefixes;
    // A prefix once chosen is returned as it is, so that names handed out earlier still find their
    // records on later loads.
    if (const auto known = prefixes.find(path); known != prefixes.end())
        return known->second;
    const std::string base = pathFileName(path);
    const std::string own = pathPrefix(path);
    // emplace keeps the first claimant. If "a/car.glb" is loaded before "b/car.glb", the first
    // gets the prefix "car.glb" and the second finds another owner and gets "b/car.glb".
    const std::string& owner = currentRegistry->baseNameOwners.emplace(base, path).first->second;
    if (owner != path)
    {
        LOG_WARN("loadGltfScene", __LINE__,
                 "<%s> shares its base name with <%s>, whose objects take the names %s/...; its own are named %s/...",
                 path.c_str(), owner.c_str(), base.c_str(), own.c_str());
        return prefixes[path] = own;
    }
    std::string taken;
    const auto& registered = currentRegistry->resources;
    // Both scans stop at the first name already registered, since a single clash is enough to give
    // up the base name. The file stays entered as the base name's owner even then.
    for (int32_t i = 0; i < int32_t(data.meshes.size()) && taken.empty(); ++i)
        if (registered.count(meshName(base, data, i)))
            taken = meshName(base, data, i);
    for (int32_t i = 0; i < int32_t(data.images.size()) && taken.empty(); ++i)
        if (registered.count(imageName(base, data, i)))
            taken = imageName(base, data, i);
    if (taken.empty())
        return prefixes[path] = base;
    LOG_WARN("loadGltfScene", __LINE__,
             "<%s> would make the name %s, which another resource holds; its objects are named %s/... instead",
             path.c_str(), taken.c_str(), own.c_str());
    return prefixes[path] = own;
}

// The prefix the file's first load fixed, else its base name.
std::string namePrefix(const std::string& path)
{
    // Looks the prefix up without claiming one. claimNamePrefix therefore has to run before names
    // are used for registering, as it does at the start of gltfRegisterMeshes.
    if (!currentRegistry)
        return pathFileName(path);
    const auto& prefixes = currentRegistry->modelNamePrefixes;
    const auto known = prefixes.find(path);
    return known != prefixes.end() ? known->second : pathFileName(path);
}

// Registers the record under its name and, when that begins with the file's base name, also under the name that
// begins with its path: every file is reachable by its path.
void registerWithPathName(const std::string& path, Resource* record)
{
    // A record "car.glb/mesh/0/body" of "models/car.glb" is also entered as
    // "models/car.glb/mesh/0/body". With equal prefixes the first entry is enough. One record can
    // thus sit under two keys, which whoever removes it must take into account.
    registryInsert(record->name, record);
    const std::string prefix = namePrefix(path);
    if (const std::string own = pathPrefix(path); prefix != own && record->name.starts_with(prefix))
        registryInsert(own + record->name.substr(prefix.size()), record);
}
} // namespace

// The answer depends on the registry: before a file's first load it is built on the base name,
// afterwards on the prefix that was fixed then.
std::string gltfMeshResourceName(const std::string& path, const tinygltf::Model& data, int32_t mesh)
{
    return meshName(namePrefix(path), data, mesh);
}

std::string gltfImageResourceName(const std::string& path, const tinygltf::Model& data, int32_t image)
{
    return imageName(namePrefix(path), data, image);
}

namespace
{
// Where the JSON text stops being JSON, in the words the project's own files get.
std::string jsonProblem(const std::string& bytes)
{
    // Reads the text a second time with the project's own JSON reader, just to describe the error
    // better. If that reader has no complaint, the parser's general wording stays.
    const auto* data = reinterpret_cast<const uint8_t*>(bytes.data());
    const JsonText text = jsonReadText(gltfDocumentText(data, bytes.size()));
    const std::string problem = text.kind == JsonTextKind::Unreadable ? text.problem
                                : text.kind == JsonTextKind::Empty    ? std::string("it holds no JSON text")
                                                                      : std::string(kGltfInvalidJson);
    // A binary file's JSON text is its first chunk; its lines are counted from the chunk's start.
    const bool binary = bytes.compare(0, 4, "glTF") == 0;
    // Skips the three characters of "it ", so "it holds no JSON text" becomes "its JSON chunk
    // holds no JSON text".
    return binary && problem.starts_with("it ") ? "its JSON chunk " + problem.substr(3) : problem;
}
} // namespace

// On success data holds a model that passed parsing, validation and the import limits, which the
// other functions here build on. On failure one error line is logged under the caller's label.
bool gltfReadFile(const std::string& path, tinygltf::Model& data, const char* label)
{
    std::string problem = "the file cannot be read";
    // A path outside the allowed folder is treated like a file that cannot be read: nothing is
    // loaded and the initial problem text stands.
    const std::optional<std::string> bytes = dataPathConfined(path) ? dataLoadBytes(path) : std::nullopt;
    const std::string folder = folderOf(path);
    // Called by the parser for data kept in separate files; their names are taken relative to the
    // model's folder and confined in the same way as the model's path.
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
    std::vector<std::string> notes;
    try
    {
        // The order of the chain matters: each step needs the one before to have succeeded, and
        // the first to fail leaves its reason in problem.
        if (bytes &&
            gltfParse(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), readUri, data, problem, &notes) &&
            gltfValidate(data, problem) && gltfCheckImportLimits(data, problem))
        {
            if (!notes.empty())
                LOG_WARN(label, __LINE__, "<%s>: %s%s; passed over", path.c_str(), notes.front().c_str(),
                         notes.size() > 1 ? fmt::format(" (and {0} more such values)", notes.size() - 1).c_str() : "");
            return true;
        }
    }
    catch (const std::bad_alloc&)
    {
        problem = "the file does not fit in memory";
    }
    // Only the parser's fixed text for broken JSON is replaced; other problems already say what is
    // wrong.
    if (bytes && problem == kGltfInvalidJson)
        problem = jsonProblem(*bytes);
    // Drops whatever a failed step left behind, so the caller does not get a half-read model.
    data = tinygltf::Model();
    LOG_ERROR(label, __LINE__, "Cannot import <%s>: %s", path.c_str(), problem.c_str());
    return false;
}

// Makes records without registering them. A mesh that could not be made is missing from the
// result, so callers get the number refused by comparing sizes.
std::map<int32_t, ObjectListResource*> cgltf_load_objects(const std::string& path, const tinygltf::Model& data,
                                                          const std::vector<int32_t>& meshIndices)
{
    std::map<int32_t, ObjectListResource*> resources;
    for (int32_t mesh : meshIndices)
        if (Object* object = gltfImportMesh(path, data, mesh))
            if (ObjectListResource* resource = makeResource(path, gltfMeshResourceName(path, data, mesh), mesh, object))
                resources[mesh] = resource;
    return resources;
}

std::map<int32_t, TextureResource*> cgltf_load_images(const std::string& path, const tinygltf::Model& data)
{
    std::map<int32_t, TextureResource*> resources;
    for (size_t i = 0; i < data.images.size(); ++i)
    {
        const std::string name = gltfImageResourceName(path, data, int32_t(i));
        // A record from an earlier load is reused as it is, so its image is not decoded again.
        if (Resource* known = get_by_name_type(name, PinTypeTexture))
        {
            LOG_INFO("cgltf_load_images", __LINE__, "Texture %s was already loaded. Skipping", name.c_str());
            resources[int32_t(i)] = static_cast<TextureResource*>(known);
            continue;
        }
        TextureHandle* texture = loadImage(path, data, data.images[i], name);
        // Without a texture the record is still made and registered with a null handle, so the
        // next load finds it by name and does not try the image again.
        if (texture)
        {
            txtGenerateMipmaps(texture);
            txtSetName(*texture, name);
        }
        resources[int32_t(i)] = registryAdopt(currentRegistry, new TextureResource(name));
        resources[int32_t(i)]->texture = texture;
        registerWithPathName(path, resources[int32_t(i)]);
        // An image inside the file is this record's alone; one from a file is shared through the cache.
        resources[int32_t(i)]->ownsTexture = data.images[i].bufferView >= 0 || !data.images[i].image.empty();
    }
    return resources;
}

std::map<int32_t, ObjectListResource*> gltfRegisterMeshes(const std::string& path, const tinygltf::Model& data,
                                                          bool withImages)
{
    // Must come first: every name below is built on the prefix fixed here, and a later change
    // would make the lookups miss.
    claimNamePrefix(path, data);
    std::map<int32_t, ObjectListResource*> meshes;
    std::vector<int32_t> missing;
    for (size_t i = 0; i < data.meshes.size(); ++i)
    {
        if (Resource* known = get_by_name_type(gltfMeshResourceName(path, data, int32_t(i)), PinTypeObjects))
            meshes[int32_t(i)] = static_cast<ObjectListResource*>(known);
        else
            missing.push_back(int32_t(i));
    }
    uint64_t vertices = 0, triangles = 0;
    const std::map<int32_t, ObjectListResource*> made = cgltf_load_objects(path, data, missing);
    for (auto& [mesh, resource] : made)
    {
        registerWithPathName(path, registryAdopt(currentRegistry, resource));
        meshes[mesh] = resource;
        // The front object is the full mesh, so the totals in the log leave out the levels of
        // detail.
        const GeometryInformation* geometry = resource->objects.front()->geometry;
        vertices += geometry->vertexCount;
        triangles += uint64_t(geometryTriangleCount(geometry));
    }
    size_t images = 0;
    if (withImages)
        for (const auto& [index, image] : cgltf_load_images(path, data))
            images += image->texture != nullptr;
    // Said of every file read, so that the log tells a file that made nothing from one that was passed over.
    LOG_INFO("cgltf_load_objects", __LINE__,
             "Loaded <%s>: %zu meshes made (%llu vertices, %llu triangles), %zu refused, %zu loaded before; %zu "
             "images, %zu nodes, %zu skins, %zu animations",
             path.c_str(), made.size(), (unsigned long long)vertices, (unsigned long long)triangles,
             missing.size() - made.size(), data.meshes.size() - missing.size(), images, data.nodes.size(),
             data.skins.size(), data.animations.size());
    // Holds reused and new records alike; meshes that were refused have no entry.
    return meshes;
}

bool loadGltfScene(const std::string& path)
{
    tinygltf::Model data;
    if (!currentRegistry || !gltfReadFile(path, data, "loadGltfScene"))
        return false;
    // Meshes and images are registered before the scene is built, so they stay available even if
    // the scene then fails for lack of memory.
    const std::map<int32_t, ObjectListResource*> meshes = gltfRegisterMeshes(path, data, true);
    // Loading the file again replaces the scene its objects had; the last list that holds a scene frees it.
    std::shared_ptr<GltfScene> scene;
    try
    {
        scene.reset(gltfBuildScene(path, data, meshes));
    }
    catch (const std::bad_alloc&)
    {
        LOG_ERROR("loadGltfScene", __LINE__, "Cannot import <%s>: its scene does not fit in memory", path.c_str());
        return false;
    }
    for (const auto& [mesh, resource] : meshes)
    {
        // Each record shares ownership of the scene, while its front object holds a plain pointer
        // that is good as long as the record keeps its share. Both are replaced together, for
        // reused records too, so no object is left pointing at the earlier scene.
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
    // A file never loaded has no records, even where another file holds the names its base name would make.
    if (!currentRegistry->modelNamePrefixes.count(path))
        return true;
    // Only meshes with a record are made again; ones new to the file are left alone. The mesh name
    // is part of the record's name, so a mesh renamed in the file is not found here.
    std::vector<int32_t> registered;
    for (size_t i = 0; i < data.meshes.size(); ++i)
        if (get_by_name_type(gltfMeshResourceName(path, data, int32_t(i)), PinTypeObjects))
            registered.push_back(int32_t(i));
    const std::map<int32_t, ObjectListResource*> made = cgltf_load_objects(path, data, registered);
    for (auto& [mesh, resource] : made)
    {
        // Has to be looked up before the new record takes over the name. Meshes refused this time
        // are not in made and keep their old record.
        auto* old = static_cast<ObjectListResource*>(get_by_name_type(resource->name, PinTypeObjects));
        // Skinned meshes go on animating with the skeleton of the objects they replace.
        if (!old->objects.empty() && !resource->objects.empty())
            resource->objects.front()->gltfScene = old->objects.front()->gltfScene;
        // Taking a share of the old scene keeps the pointer copied above valid after the old
        // record is gone.
        resource->importedScene = old->importedScene;
        // Removes by record and not by key, because the old one may be registered under both its
        // base name and its path.
        std::erase_if(currentRegistry->resources, [old](const auto& entry) { return entry.second == old; });
        registerWithPathName(path, registryAdopt(currentRegistry, resource));
        // Comes last, when the new record can already be found under its names.
        registryNotifyReplaced(old, resource);
    }
    LOG_INFO("reloadGltfMeshes", __LINE__, "Loaded <%s>: %zu meshes made again, %zu refused", path.c_str(), made.size(),
             registered.size() - made.size());
    return true;
}

// Makes up to four coarser copies, at 1/2, 1/4, 1/8 and 1/16 of the indices, with error bounds of
// 0.01, 0.015, 0.0225 and about 0.034. Each starts from the source and not from the level before,
// so errors do not pile up. The first level that cannot be made ends the list.
std::vector<Object*> objectLevelsOfDetail(const Object* source)
{
    std::vector<Object*> levels;
    float ratio = 0.5f, error = 0.01f;
    try
    {
        for (int level = 0; level < 4; ++level, ratio *= 0.5f, error *= 1.5f)
        {
            Object* simplified = objectCreateSimplified(source, ratio, error);
            if (!simplified)
                break;
            levels.push_back(simplified);
        }
    }
    catch (...)
    {
        // The list holds plain pointers, so the levels already made are freed by hand before the
        // exception goes on to makeResource.
        for (Object* level : levels)
            objectDestroyWithGeometry(level);
        throw;
    }
    return levels;
}

// Gives null when there is nothing to simplify or the result is not small enough to be worth
// keeping. Surfaces are simplified one by one, then the vertices still in use are gathered into a
// new geometry with the same layout.
Object* objectCreateSimplified(const Object* source, float ratio, float targetError)
{
    const GeometryInformation* g = source ? source->geometry : nullptr;
    const float* positions = g ? reinterpret_cast<const float*>(geometryFindAttributeData(g, "VTXCoords")) : nullptr;
    if (!positions || g->vertexCount == 0)
        return nullptr;
    const size_t surfaces = g->surfaces.size();
    // Each surface is simplified on its own, so edges shared by two surfaces could move apart and
    // leave cracks; locking the border vertices keeps them together. A single surface needs no
    // such lock.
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
        // meshopt_simplify needs a destination as large as the source index list and returns how
        // many indices it wrote, to which the list is then cut. The 12 is the byte stride of three
        // float coordinates. 600 indices at ratio 0.5 aim for 300.
        out.resize(count);
        out.resize(meshopt_simplify(out.data(), indices, count, positions, g->vertexCount, 12,
                                    size_t(float(count) * ratio), targetError, options, nullptr));
        keptIndices += out.size();
        // Local ids in order of first use.
        std::fill(local.begin(), local.end(), UINT32_MAX);
        // Indices 7, 9, 7, 4 become 0, 1, 0, 2 and used[i] becomes 7, 9, 4. UINT32_MAX marks a
        // vertex not met yet, which is why local is refilled for each surface.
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
    // Allows a tenth over the target: from 6000 indices at ratio 0.5, a result of up to 3300 is
    // kept. levelsOfDetailBound counts on this 1.1, so the two have to change together.
    if (keptIndices == 0 || float(keptIndices) > float(sourceIndices) * ratio * 1.1f)
        return nullptr;

    // A vertex used by several surfaces is copied once per surface.
    uint32_t vertexCount = 0;
    std::vector<uint32_t> firstOf(surfaces);
    for (size_t i = 0; i < surfaces; ++i)
    {
        // Surfaces that use 100 and 40 vertices start at 0 and 100, and the new geometry has 140.
        firstOf[i] = vertexCount;
        vertexCount += uint32_t(used[i].size());
    }
    GeometryInformation* out = geometryCreate(vertexCount, 1, 1024, uint32_t(surfaces), g->attributes);
    for (size_t a = 0; a < g->attributes.size(); ++a)
    {
        // Copied as raw bytes of the element size, so all attributes in the layout are carried
        // over without regard to their format.
        const uint32_t size = vertexAttributeElementSize(g->attributes[a]);
        const uint8_t* from = geometryFindAttributeData(g, g->attributes[a].name);
        uint8_t* to = geometryFindAttributeData(out, g->attributes[a].name);
        if (!from || !to)
            continue;
        for (size_t i = 0; i < surfaces; ++i)
            for (size_t k = 0; k < used[i].size(); ++k)
                memcpy(to + (firstOf[i] + k) * size, from + size_t(used[i][k]) * size, size);
        // The copy above wrote to the CPU data directly, and geometryUpload at the end goes by
        // this mark.
        markDirty(out, g->attributes[a].name.c_str());
    }
    for (size_t i = 0; i < surfaces; ++i)
    {
        Surface* surface = out->surfaces[i];
        surfaceReserveTriangles(surface, uint32_t(simplified[i].size() / 3));
        // k / 3 is the triangle and k % 3 its corner. Local ids start at 0 in each surface, so the
        // surface's first vertex is added.
        for (size_t k = 0; k < simplified[i].size(); ++k)
            surfaceTrianglePtr(surface, uint32_t(k / 3))[k % 3] = firstOf[i] + simplified[i][k];
    }
    geometryUpload(out);
    return objectCreateFromGeometry(out);
}
