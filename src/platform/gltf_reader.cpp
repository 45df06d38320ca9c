// The writer half of the library needs <fstream>.
#include <fstream>
#define TINYGLTF_IMPLEMENTATION
#define TINYGLTF_NO_STB_IMAGE
#define TINYGLTF_NO_STB_IMAGE_WRITE
#define TINYGLTF_NO_EXTERNAL_IMAGE
#define TINYGLTF_NO_FS
#include "platform/gltf_reader.h"

#include <algorithm>
#include <cstring>
#include <set>
#include <string_view>

using namespace tinygltf;

namespace
{
// The base folder handed to the parser: every external URI comes back joined to it, so that what follows it is
// the URI itself and nothing can be found anywhere else (the parser also tries the current folder).
const std::string kBase = "\x01gltf";

// Reaches the static callbacks through the parser's user pointer. A reason stored in refusal names
// the exact URI, and gltfParse prefers it to the parser's own message.
struct ReaderContext
{
    // Borrowed from gltfParse's caller and used only while that call runs.
    const GltfUriReader* readUri = nullptr;
    std::string refusal;
};

bool uriOf(const std::string& joined, std::string& uri)
{
    // The prefix is compared together with its slash, so kBase + "/tex/a.bin" gives "tex/a.bin"
    // and a path the parser built on another folder is turned down.
    if (joined.compare(0, kBase.size() + 1, kBase + "/") != 0)
        return false;
    uri = joined.substr(kBase.size() + 1);
    return true;
}

// Answers yes for an acceptable URI without looking for the file; whether it can be read shows in
// readWholeFile. A refused URI leaves its reason behind, since the parser learns no more than that
// the file was not found.
bool fileExists(const std::string& joined, void* user)
{
    auto* context = static_cast<ReaderContext*>(user);
    std::string uri;
    if (!uriOf(joined, uri))
        return false;
    if (!gltfUriSafe(uri))
    {
        context->refusal = "URI <" + uri + "> is refused: it leaves the asset folder or holds control characters";
        return false;
    }
    return true;
}

// Handing the path back unchanged keeps the kBase prefix in place for uriOf and expands nothing
// inside a URI.
std::string expandFilePath(const std::string& path, void*) { return path; }

bool readWholeFile(std::vector<unsigned char>* out, std::string* error, const std::string& joined, void* user)
{
    auto* context = static_cast<ReaderContext*>(user);
    std::string uri;
    // The URI is checked here as well, so the read does not depend on the parser having asked
    // fileExists first. An empty reader function fails instead of being called.
    if (!uriOf(joined, uri) || !gltfUriSafe(uri) || !*context->readUri)
        return false;
    std::string problem;
    if (!(*context->readUri)(uri, *out, problem))
    {
        // The reader's own explanation is optional; the URI is named with or without it.
        context->refusal = "buffer <" + uri + "> cannot be read" + (problem.empty() ? "" : ": " + problem);
        if (error)
            *error = problem;
        return false;
    }
    return true;
}

// Refuses every write: the library wants a full set of callbacks, but this code only reads.
bool writeWholeFile(std::string*, const std::string&, const std::vector<unsigned char>&, void*) { return false; }

// Images are decoded by our own loaders: a data URI keeps its encoded bytes, a buffer view is read later.
bool keepImageBytes(Image* image, const int, std::string*, std::string*, int, int, const unsigned char* bytes, int size,
                    void*)
{
    // An image in a buffer view already has its bytes in the model's buffers, so copying them
    // would hold them twice. Returning true even without bytes keeps an unusable image from
    // failing the whole parse.
    if (image->bufferView < 0 && bytes && size > 0)
        image->image.assign(bytes, bytes + size);
    return true;
}

// 0 marks a type that cannot be read. It travels through elementBytes into denseElement, which
// then gives null, and it makes validation refuse the accessor.
size_t componentBytes(int32_t componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return 1;
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        return 2;
    case TINYGLTF_COMPONENT_TYPE_INT:
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
        return 4;
    default:
        return 0;
    }
}

// A VEC3 of floats gives 3 * 4 = 12. An unknown type or component type makes the product 0.
size_t elementBytes(const Accessor& accessor)
{
    return size_t(gltfComponentCount(accessor.type)) * componentBytes(accessor.componentType);
}

bool isUnsignedIndexType(int32_t componentType)
{
    return componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT ||
           componentType == TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT;
}

// The bytes of a view, null when it does not lie inside its buffer (checked again for every read, so that the
// readers stay safe on a model that skipped validation).
const uint8_t* viewBytes(const Model& model, int32_t viewIndex, size_t& length, size_t& stride)
{
    if (viewIndex < 0 || size_t(viewIndex) >= model.bufferViews.size())
        return nullptr;
    const BufferView& view = model.bufferViews[size_t(viewIndex)];
    if (view.buffer < 0 || size_t(view.buffer) >= model.buffers.size())
        return nullptr;
    const Buffer& buffer = model.buffers[size_t(view.buffer)];
    // Subtracting instead of adding offset and length keeps a huge value from wrapping round, and
    // the first test keeps the subtraction from going below zero. In a buffer of 100 bytes, offset
    // 40 with length 60 passes and with length 61 fails.
    if (view.byteOffset > buffer.data.size() || view.byteLength > buffer.data.size() - view.byteOffset)
        return nullptr;
    // length and stride are written only on success. A stride of 0 means the elements are packed
    // without gaps.
    length = view.byteLength;
    stride = view.byteStride;
    return buffer.data.data() + view.byteOffset;
}

// Element i of a dense view, or null.
const uint8_t* denseElement(const Model& model, int32_t viewIndex, size_t offset, size_t elementSize, size_t viewStride,
                            size_t i)
{
    size_t length = 0, stride = 0;
    const uint8_t* bytes = viewBytes(model, viewIndex, length, stride);
    if (!bytes || elementSize == 0)
        return nullptr;
    // A stride given by the caller wins, which is how packed sparse storage is read; next comes
    // the view's own stride, and last the element size.
    stride = viewStride ? viewStride : (stride ? stride : elementSize);
    const size_t at = offset + stride * i;
    // The limit on i is tested before at is used, so a product that wrapped round cannot pass.
    // With length 40, offset 4 and stride and size 12, element 2 ends at 28 + 12 = 40 and is
    // given; element 3 would start at 40 and is null.
    if (offset > length || i > (length - offset) / stride || at + elementSize > length)
        return nullptr;
    return bytes + at;
}

// Values are copied out with memcpy because a byte offset in the file need not suit the type's
// alignment. Apart from unsigned byte and unsigned short, a type is read as four bytes, so the
// caller must know that many are there.
uint32_t readIndexValue(const uint8_t* p, int32_t componentType)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return *p;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        uint16_t v;
        memcpy(&v, p, 2);
        return v;
    }
    default:
    {
        uint32_t v;
        memcpy(&v, p, 4);
        return v;
    }
    }
}

size_t sparseCount(const Accessor& accessor)
{
    // A negative count from the file reads as no entries rather than as a huge unsigned number.
    return accessor.sparse.isSparse ? size_t(std::max(accessor.sparse.count, 0)) : 0;
}

// The element index that sparse entry k replaces; SIZE_MAX when the entry lies outside its view.
size_t sparseIndex(const Model& model, const Accessor& accessor, size_t k)
{
    const auto& indices = accessor.sparse.indices;
    if (!isUnsignedIndexType(indices.componentType) || indices.byteOffset < 0)
        return SIZE_MAX;
    const size_t size = componentBytes(indices.componentType);
    // Sparse indices are packed, so their size is passed as the stride too and the view's own
    // stride is not used.
    const uint8_t* p = denseElement(model, indices.bufferView, size_t(indices.byteOffset), size, size, k);
    // SIZE_MAX is past every element, so an unreadable entry replaces nothing in walkElements, and
    // the bisection treats it as lying too high.
    return p ? readIndexValue(p, indices.componentType) : SIZE_MAX;
}

// A replacement value has the accessor's own type and is packed like the sparse indices. Null here
// makes the element read as zero instead of falling back to its dense value.
const uint8_t* sparseValue(const Model& model, const Accessor& accessor, size_t k)
{
    const auto& values = accessor.sparse.values;
    const size_t size = elementBytes(accessor);
    return values.byteOffset < 0 ? nullptr
                                 : denseElement(model, values.bufferView, size_t(values.byteOffset), size, size, k);
}

// An accessor may have no buffer view at all; its elements are then zero except where sparse
// values replace them.
const uint8_t* denseAt(const Model& model, const Accessor& accessor, size_t i)
{
    return accessor.bufferView < 0
               ? nullptr
               : denseElement(model, accessor.bufferView, accessor.byteOffset, elementBytes(accessor), 0, i);
}

// Where element i lives: the sparse value that replaces it (found by bisection: validation holds the sparse
// indices increasing), else the dense element; null reads as zero.
const uint8_t* elementAt(const Model& model, const Accessor& accessor, size_t i)
{
    if (i >= accessor.count)
        return nullptr;
    // Searches the half-open range lo to hi. With entries for elements 2, 5 and 9, looking for 5
    // hits the middle one at once; looking for 6 moves lo to 2, then hi to 2, and the empty range
    // sends the read to the dense data.
    size_t lo = 0, hi = sparseCount(accessor);
    while (lo < hi)
    {
        const size_t mid = lo + (hi - lo) / 2;
        const size_t index = sparseIndex(model, accessor, mid);
        if (index == i)
            return sparseValue(model, accessor, mid);
        if (index < i)
            lo = mid + 1;
        else
            hi = mid;
    }
    return denseAt(model, accessor, i);
}

// Elements 0 .. count - 1 in order, with the sparse values merged in by one pass over their increasing indices:
// reading a whole accessor takes time in proportion to its elements plus its sparse entries.
template <typename Visit> void walkElements(const Model& model, const Accessor& accessor, size_t count, Visit visit)
{
    count = std::min(count, accessor.count);
    const size_t entries = sparseCount(accessor);
    size_t k = 0;
    // next is the element that entry k replaces. SIZE_MAX, used when there are no entries, can
    // equal no i, so the loop then reads dense data throughout.
    size_t next = entries > 0 ? sparseIndex(model, accessor, 0) : SIZE_MAX;
    for (size_t i = 0; i < count; ++i)
    {
        // Entries out of order (in a model that skipped validation) are passed over.
        while (next < i && ++k < entries)
            next = sparseIndex(model, accessor, k);
        // With entries for 2 and 5, k moves to the second at i = 3 and runs out at i = 6, where
        // next is cleared so that the old index cannot match.
        if (k >= entries)
            next = SIZE_MAX;
        visit(i, next == i ? sparseValue(model, accessor, k) : denseAt(model, accessor, i));
    }
}

float componentFloat(const uint8_t* p, int32_t componentType, bool normalized)
{
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
    {
        const float v = float(int8_t(*p));
        // A signed byte reaches -128, which would give about -1.008; the clamp makes both -128 and
        // -127 read as -1. Shorts are treated alike.
        return normalized ? std::max(v / 127.0f, -1.0f) : v;
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        return normalized ? float(*p) / 255.0f : float(*p);
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        int16_t v;
        memcpy(&v, p, 2);
        return normalized ? std::max(float(v) / 32767.0f, -1.0f) : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
    {
        uint16_t v;
        memcpy(&v, p, 2);
        return normalized ? float(v) / 65535.0f : float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
    {
        // The 32-bit integer types ignore normalized and are converted as they stand, which rounds
        // large values to what a float can hold.
        int32_t v;
        memcpy(&v, p, 4);
        return float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT:
    {
        uint32_t v;
        memcpy(&v, p, 4);
        return float(v);
    }
    case TINYGLTF_COMPONENT_TYPE_FLOAT:
    {
        float v;
        memcpy(&v, p, 4);
        return v;
    }
    default:
        return 0.0f;
    }
}

// Through no float, which holds neither every 32-bit value nor a negative one as unsigned: negative values read
// as 0.
uint32_t componentUint(const uint8_t* p, int32_t componentType)
{
    // Only the signed types need the clamp, so a byte of -5 gives 0; the rest go through
    // readIndexValue.
    switch (componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_BYTE:
        return uint32_t(std::max<int8_t>(int8_t(*p), 0));
    case TINYGLTF_COMPONENT_TYPE_SHORT:
    {
        int16_t v;
        memcpy(&v, p, 2);
        return uint32_t(std::max<int16_t>(v, 0));
    }
    case TINYGLTF_COMPONENT_TYPE_INT:
    {
        int32_t v;
        memcpy(&v, p, 4);
        return uint32_t(std::max(v, 0));
    }
    default:
        return readIndexValue(p, componentType);
    }
}

// Indices 0 .. count - 1 in order: one lookup of the view for dense storage, else element by element (sparse
// values, or elements outside their view reading as zero).
template <typename Visit> void visitIndices(const Model& model, const Accessor& accessor, size_t count, Visit visit)
{
    count = std::min(count, accessor.count);
    // The size is that of one component, so the accessor is taken to be SCALAR, which validation
    // requires of index accessors.
    const size_t size = componentBytes(accessor.componentType);
    // If the last element lies inside the view, so do those before it. One test here therefore
    // replaces a test per index in the loops below.
    const uint8_t* last = accessor.sparse.isSparse || count == 0 || size == 0
                              ? nullptr
                              : denseElement(model, accessor.bufferView, accessor.byteOffset, size, 0, count - 1);
    if (!last)
    {
        walkElements(model, accessor, count,
                     [&](size_t i, const uint8_t* element)
                     { visit(i, element ? componentUint(element, accessor.componentType) : 0u); });
        return;
    }
    size_t length = 0, stride = 0;
    // viewBytes cannot give null at this point, because last was found through the same view.
    const uint8_t* bytes = viewBytes(model, accessor.bufferView, length, stride) + accessor.byteOffset;
    stride = stride ? stride : size;
    // The component type is chosen once, outside the loops, so that long index lists are read
    // without a switch per index.
    switch (accessor.componentType)
    {
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE:
        for (size_t i = 0; i < count; ++i)
            visit(i, uint32_t(bytes[i * stride]));
        break;
    case TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT:
        for (size_t i = 0; i < count; ++i)
            visit(i, readIndexValue(bytes + i * stride, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT));
        break;
    default:
        for (size_t i = 0; i < count; ++i)
            visit(i, componentUint(bytes + i * stride, accessor.componentType));
        break;
    }
}

// Checks that the references and ranges in a parsed model hold before it is imported, and keeps
// the first problem as text. It holds the model by reference, so the model must outlive it.
class Validator
{
  public:
    explicit Validator(const Model& model) : model(model) {}

    bool run(std::string& error)
    {
        // The order matters and the first failure stops the chain: accessors are checked before
        // meshes, skins and animations, which then look into them by index. Moving a step forward
        // would make it rely on something not yet checked.
        const bool ok = views() && accessors() && images() && textures() && meshes() && nodes() && skins() &&
                        animations() && scenes();
        // Written on success too, when it clears whatever text the caller had in error.
        error = problem;
        return ok;
    }

  private:
    // Returns false so that a check can store its reason and leave in one statement.
    bool fail(std::string text)
    {
        problem = std::move(text);
        return false;
    }

    template <typename T> static bool listed(int32_t index, const std::vector<T>& list)
    {
        return index >= 0 && size_t(index) < list.size();
    }
    // An index the file may leave out (-1).
    template <typename T> static bool absentOrListed(int32_t index, const std::vector<T>& list)
    {
        // Only -1 counts as left out; another negative index is an error.
        return index == -1 || listed(index, list);
    }
    bool accessorIndex(int32_t index) const { return listed(index, model.accessors); }
    bool nodeIndex(int32_t index) const { return listed(index, model.nodes); }

    bool views()
    {
        for (size_t v = 0; v < model.bufferViews.size(); ++v)
        {
            size_t length = 0, stride = 0;
            if (!viewBytes(model, int32_t(v), length, stride))
                return fail("buffer view " + std::to_string(v) + " lies outside its buffer or the buffer is missing");
        }
        return true;
    }

    bool rangeInView(int32_t view, size_t offset, size_t elementSize, size_t stride, size_t count)
    {
        // Testing the last element covers the ones before it, and no elements need no storage.
        return count == 0 || denseElement(model, view, offset, elementSize, stride, count - 1) != nullptr;
    }

    bool accessors()
    {
        for (size_t a = 0; a < model.accessors.size(); ++a)
        {
            const Accessor& accessor = model.accessors[a];
            const std::string name = "accessor " + std::to_string(a);
            const size_t size = elementBytes(accessor);
            if (size == 0)
                return fail(name + " has an unknown type or component type");
            // Listed even when the accessor has no element to read from it.
            if (!absentOrListed(accessor.bufferView, model.bufferViews) ||
                (accessor.sparse.isSparse && (!listed(accessor.sparse.indices.bufferView, model.bufferViews) ||
                                              !listed(accessor.sparse.values.bufferView, model.bufferViews))))
                return fail(name + " names a missing buffer view");
            // The stride argument 0 lets denseElement use the view's own stride, the same way the
            // readers will.
            if (accessor.bufferView >= 0 &&
                !rangeInView(accessor.bufferView, accessor.byteOffset, size, 0, accessor.count))
                return fail(name + " reaches past its buffer view");
            if (accessor.bufferView >= 0)
            {
                const size_t stride = model.bufferViews[size_t(accessor.bufferView)].byteStride;
                // With such a stride, neighbouring elements would overlap. A stride of 0 is the
                // packed case and passes.
                if (stride != 0 && stride < size)
                    return fail(name + " has a stride shorter than its elements");
            }
            if (!accessor.sparse.isSparse)
                continue;
            const auto& sparse = accessor.sparse;
            const size_t indexSize = componentBytes(sparse.indices.componentType);
            // Indices that increase and stay below the accessor's count cannot outnumber its
            // elements, so a larger sparse count is refused before the entries are walked.
            if (sparse.count < 0 || size_t(sparse.count) > accessor.count ||
                !isUnsignedIndexType(sparse.indices.componentType) ||
                !rangeInView(sparse.indices.bufferView, sparse.indices.byteOffset, indexSize, indexSize,
                             size_t(sparse.count)) ||
                !rangeInView(sparse.values.bufferView, sparse.values.byteOffset, size, size, size_t(sparse.count)))
                return fail(name + " has sparse storage outside its buffers");
            // The readers merge and bisect the entries by their index.
            for (size_t k = 0; k < size_t(sparse.count); ++k)
            {
                const size_t index = sparseIndex(model, accessor, k);
                // Also catches the SIZE_MAX that sparseIndex gives for an entry it cannot read.
                if (index >= accessor.count)
                    return fail(name + " has a sparse index past its count");
                // Equal neighbours fail as well: with two entries for one element, the bisection
                // and the merging pass could pick different values.
                if (k > 0 && index <= sparseIndex(model, accessor, k - 1))
                    return fail(name + " has sparse indices that do not increase");
            }
        }
        return true;
    }

    bool images()
    {
        for (size_t i = 0; i < model.images.size(); ++i)
        {
            size_t length = 0, stride = 0;
            // An image without a buffer view gets its bytes from a URI, so there is nothing to
            // check here.
            if (model.images[i].bufferView >= 0 && !viewBytes(model, model.images[i].bufferView, length, stride))
                return fail("image " + std::to_string(i) + " names a missing buffer view");
        }
        return true;
    }

    bool textures()
    {
        for (size_t t = 0; t < model.textures.size(); ++t)
            if (!absentOrListed(model.textures[t].source, model.images) ||
                !absentOrListed(model.textures[t].sampler, model.samplers))
                return fail("texture " + std::to_string(t) + " names a missing image or sampler");
        // Materials are checked in the same step because their five texture slots refer to the
        // list just gone through. An unused slot holds -1.
        for (size_t m = 0; m < model.materials.size(); ++m)
        {
            const Material& material = model.materials[m];
            for (int32_t texture :
                 {material.pbrMetallicRoughness.baseColorTexture.index,
                  material.pbrMetallicRoughness.metallicRoughnessTexture.index, material.normalTexture.index,
                  material.occlusionTexture.index, material.emissiveTexture.index})
                if (!absentOrListed(texture, model.textures))
                    return fail("material " + std::to_string(m) + " names a missing texture");
        }
        return true;
    }

    // The accessor exists, has one of the types and, unless any component type goes, one of the components.
    bool fits(int32_t index, std::initializer_list<int32_t> types, std::initializer_list<int32_t> components)
    {
        // The index is tested first, as the accessor is looked up by it below.
        if (!accessorIndex(index))
            return false;
        const Accessor& accessor = model.accessors[size_t(index)];
        const bool typeOk = std::find(types.begin(), types.end(), accessor.type) != types.end();
        const bool componentOk = components.size() == 0 || std::find(components.begin(), components.end(),
                                                                     accessor.componentType) != components.end();
        return typeOk && componentOk;
    }

    bool meshes()
    {
        constexpr int32_t F = TINYGLTF_COMPONENT_TYPE_FLOAT, UB = TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE,
                          US = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
        for (size_t m = 0; m < model.meshes.size(); ++m)
            for (size_t p = 0; p < model.meshes[m].primitives.size(); ++p)
            {
                const Primitive& primitive = model.meshes[m].primitives[p];
                const std::string name = "mesh " + std::to_string(m) + " primitive " + std::to_string(p);
                if (!absentOrListed(primitive.material, model.materials))
                    return fail(name + " names a missing material");
                // Morph targets need no more than an existing accessor; type and component type
                // are not examined here.
                for (const auto& target : primitive.targets)
                    for (const auto& [attribute, index] : target)
                        if (!accessorIndex(index))
                            return fail(name + " has a morph target without accessor");
                const auto position = primitive.attributes.find("POSITION");
                if (position == primitive.attributes.end())
                    return fail(name + " has no POSITION");
                for (const auto& [attribute, index] : primitive.attributes)
                {
                    // This starting value stands for attribute names the chain below does not
                    // know, which need only an existing accessor. For the known ones, fits repeats
                    // the index test and adds type and component type.
                    bool ok = accessorIndex(index);
                    if (attribute == "POSITION" || attribute == "NORMAL")
                        ok = fits(index, {TINYGLTF_TYPE_VEC3}, {F});
                    else if (attribute.rfind("TEXCOORD_", 0) == 0)
                        ok = fits(index, {TINYGLTF_TYPE_VEC2}, {F, UB, US});
                    else if (attribute.rfind("COLOR_", 0) == 0)
                        ok = fits(index, {TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4}, {F, UB, US});
                    else if (attribute.rfind("JOINTS_", 0) == 0)
                        ok = fits(index, {TINYGLTF_TYPE_VEC4}, {UB, US, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT});
                    else if (attribute.rfind("WEIGHTS_", 0) == 0)
                        ok = fits(index, {TINYGLTF_TYPE_VEC4}, {F, UB, US});
                    if (!ok)
                        return fail(name + " attribute " + attribute + " has an accessor unfit for it");
                }
                // POSITION was among the attributes just checked, so its accessor exists and its
                // count is the number of vertices.
                const size_t vertices = model.accessors[size_t(position->second)].count;
                // A primitive without indices draws its vertices in order and has nothing more to
                // check.
                if (primitive.indices < 0)
                    continue;
                if (!fits(primitive.indices, {TINYGLTF_TYPE_SCALAR}, {UB, US, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT}))
                    return fail(name + " has an index accessor unfit for indices");
                const Accessor& indices = model.accessors[size_t(primitive.indices)];
                // One pass finds the largest index and one comparison then judges them together:
                // 24 vertices allow 0 to 23. The count is tested too, so that an empty index list
                // passes even when there are no vertices.
                uint32_t largest = 0;
                visitIndices(model, indices, indices.count,
                             [&largest](size_t, uint32_t value) { largest = std::max(largest, value); });
                if (indices.count > 0 && largest >= vertices)
                    return fail(name + " has an index past its " + std::to_string(vertices) + " vertices");
            }
        return true;
    }

    bool nodes()
    {
        // The parent of each node, or -1 for a root. It is filled in while the children are
        // checked and then used to find where the walk starts.
        std::vector<int32_t> parent(model.nodes.size(), -1);
        for (size_t n = 0; n < model.nodes.size(); ++n)
        {
            const Node& node = model.nodes[n];
            const std::string name = "node " + std::to_string(n);
            if (!absentOrListed(node.mesh, model.meshes) || !absentOrListed(node.skin, model.skins) ||
                !absentOrListed(node.camera, model.cameras))
                return fail(name + " names a missing mesh, skin or camera");
            if ((!node.matrix.empty() && node.matrix.size() != 16) ||
                (!node.translation.empty() && node.translation.size() != 3) ||
                (!node.rotation.empty() && node.rotation.size() != 4) ||
                (!node.scale.empty() && node.scale.size() != 3))
                return fail(name + " has a transform of the wrong size");
            for (int32_t child : node.children)
            {
                if (!nodeIndex(child))
                    return fail(name + " has a missing child");
                // A child listed twice by the same node fails here too, because its parent is
                // already set.
                if (parent[size_t(child)] >= 0 || size_t(child) == n)
                    return fail("node " + std::to_string(child) + " has two parents or is its own child");
                parent[size_t(child)] = int32_t(n);
            }
        }
        // With one parent each, a node that no root reaches lies on a cycle.
        std::vector<int32_t> stack;
        for (size_t n = 0; n < model.nodes.size(); ++n)
            if (parent[n] < 0)
                stack.push_back(int32_t(n));
        size_t reached = 0;
        // The explicit stack keeps a deep hierarchy from using up the call stack. Having one
        // parent, a node is pushed at most once, so the loop ends even when there is a cycle.
        while (!stack.empty())
        {
            const int32_t n = stack.back();
            stack.pop_back();
            ++reached;
            for (int32_t child : model.nodes[size_t(n)].children)
                stack.push_back(child);
        }
        // With node 0 alone and nodes 1 and 2 each other's child, the walk from 0 reaches 1 of 3
        // nodes.
        if (reached != model.nodes.size())
            return fail("the nodes form a cycle");
        return true;
    }

    bool skins()
    {
        for (size_t s = 0; s < model.skins.size(); ++s)
        {
            const Skin& skin = model.skins[s];
            for (int32_t joint : skin.joints)
                if (!nodeIndex(joint))
                    return fail("skin " + std::to_string(s) + " has a missing joint");
            if (!absentOrListed(skin.skeleton, model.nodes))
                return fail("skin " + std::to_string(s) + " has a missing skeleton root");
            // The matrices may be left out or outnumber the joints, but each joint must have one
            // when they are given.
            if (skin.inverseBindMatrices >= 0 &&
                (!fits(skin.inverseBindMatrices, {TINYGLTF_TYPE_MAT4}, {TINYGLTF_COMPONENT_TYPE_FLOAT}) ||
                 model.accessors[size_t(skin.inverseBindMatrices)].count < skin.joints.size()))
                return fail("skin " + std::to_string(s) + " has unfit or short inverse bind matrices");
        }
        return true;
    }

    bool animations()
    {
        for (size_t a = 0; a < model.animations.size(); ++a)
        {
            const Animation& animation = model.animations[a];
            const std::string name = "animation " + std::to_string(a);
            for (const AnimationSampler& sampler : animation.samplers)
                if (!fits(sampler.input, {TINYGLTF_TYPE_SCALAR}, {TINYGLTF_COMPONENT_TYPE_FLOAT}) ||
                    !fits(sampler.output, {TINYGLTF_TYPE_SCALAR, TINYGLTF_TYPE_VEC3, TINYGLTF_TYPE_VEC4}, {}))
                    return fail(name + " has a sampler with unfit accessors");
            for (const AnimationChannel& channel : animation.channels)
                if (channel.sampler < 0 || size_t(channel.sampler) >= animation.samplers.size() ||
                    !nodeIndex(channel.target_node))
                    return fail(name + " has a channel without sampler or target node");
        }
        return true;
    }

    bool scenes()
    {
        if (!absentOrListed(model.defaultScene, model.scenes))
            return fail("the default scene is missing");
        for (const Scene& scene : model.scenes)
            for (int32_t node : scene.nodes)
                if (!nodeIndex(node))
                    return fail("a scene names a missing node");
        return true;
    }

    const Model& model;
    std::string problem;
};
} // namespace

// 0 marks an unknown type, which readers and validation treat as unreadable. MAT2 shares the
// answer 4 with VEC4, so the count alone does not tell the type.
int32_t gltfComponentCount(int32_t type)
{
    switch (type)
    {
    case TINYGLTF_TYPE_SCALAR:
        return 1;
    case TINYGLTF_TYPE_VEC2:
        return 2;
    case TINYGLTF_TYPE_VEC3:
        return 3;
    case TINYGLTF_TYPE_VEC4:
    case TINYGLTF_TYPE_MAT2:
        return 4;
    case TINYGLTF_TYPE_MAT3:
        return 9;
    case TINYGLTF_TYPE_MAT4:
        return 16;
    default:
        return 0;
    }
}

bool gltfUriSafe(const std::string& uri)
{
    // Turns down rooted paths on either kind of slash and anything with a scheme or drive in it,
    // such as "C:\x".
    if (uri.empty() || uri[0] == '/' || uri[0] == '\\' || uri.find(":/") != std::string::npos ||
        uri.find(":\\") != std::string::npos)
        return false;
    // Read as unsigned char so that bytes from 0x80 up, found in UTF-8 names, are not taken for
    // negative control characters.
    for (unsigned char c : uri)
        if (c < 0x20 || c == 0x7f)
            return false;
    size_t start = 0;
    // Cuts the URI at both kinds of slash and compares whole pieces, so "a/../b" is refused and
    // "a..b" is not. min turns the missing slash after the last piece into the end of the text,
    // which makes start pass the size and ends the loop.
    while (start <= uri.size())
    {
        const size_t end = std::min(uri.find_first_of("/\\", start), uri.size());
        if (uri.compare(start, end - start, "..") == 0)
            return false;
        start = end + 1;
    }
    return true;
}

// Gives a view into data, which must outlive it. Input that does not begin with the binary mark is
// taken as JSON text from its first byte.
std::string_view gltfDocumentText(const uint8_t* data, size_t size)
{
    if (size < 4 || memcmp(data, "glTF", 4) != 0)
        return {reinterpret_cast<const char*>(data), size};
    if (size < 20)
        return {};
    uint32_t length = 0;
    // In a binary file the JSON chunk's length stands at byte 12 and its text begins at byte 20.
    // The length is cut to what the file really holds, so a wrong header cannot lead past the end.
    memcpy(&length, data + 12, 4);
    return {reinterpret_cast<const char*>(data) + 20, std::min<size_t>(length, size - 20)};
}

namespace
{
// The caller must know that four bytes follow at; memcpy allows for a position that is not
// aligned.
uint32_t word(const uint8_t* data, size_t at)
{
    uint32_t value = 0;
    memcpy(&value, data + at, 4);
    return value;
}

// What is wrong with a binary file's header and its JSON chunk's, in words; empty when they agree with the file.
std::string binaryHeaderProblem(const uint8_t* data, size_t size)
{
    if (size < 20)
        return "it ends at byte " + std::to_string(size) + ", inside its 20-byte header";
    const uint32_t length = word(data, 8), json = word(data, 12);
    // A file longer than its header says is accepted; only a shorter one counts as cut off.
    if (length > size)
        return "it ends at byte " + std::to_string(size) + " where its header says " + std::to_string(length);
    // The sum is made in 64 bits because a length near the 32-bit limit would wrap round and seem
    // to fit. A stated file length of 100 leaves room for 80 bytes of JSON.
    if (20 + uint64_t(json) > length)
        return "its JSON chunk of " + std::to_string(json) + " bytes ends past the " + std::to_string(length) +
               " bytes its header gives the file";
    if (word(data, 16) != 0x4E4F534Au)
        return "its first chunk is not its JSON text";
    return {};
}

// A value as the file gives it, cut short: a list or an object in its place may be large.
std::string shortText(const nlohmann::json& value)
{
    const std::string text = value.dump();
    // 37 characters and three dots keep the cut text at the same limit of 40.
    return text.size() <= 40 ? text : text.substr(0, 37) + "...";
}

nlohmann::json parseDocument(const uint8_t* data, size_t size)
{
    const std::string_view text = gltfDocumentText(data, size);
    // The last argument turns exceptions off: text that is not JSON gives a discarded value, which
    // gltfParse asks about later and which is no object to the checks in between.
    return nlohmann::json::parse(text.begin(), text.end(), nullptr, false);
}

// "1.0" of a 1.0 file, whether its version is text, a number or (binary) only in the header; empty for 2.0 or
// when it cannot be told.
std::string olderVersion(const uint8_t* data, size_t size, const nlohmann::json& document)
{
    uint32_t binaryVersion = 0;
    // The header's version is read from 8 bytes on, so it is known even if the rest of the header
    // or the JSON is missing.
    if (size >= 8 && memcmp(data, "glTF", 4) == 0)
        memcpy(&binaryVersion, data + 4, 4);
    const nlohmann::json* version = nullptr;
    if (document.is_object() && document.contains("asset") && document["asset"].is_object() &&
        document["asset"].contains("version"))
        version = &document["asset"]["version"];
    // A version in the document takes precedence over the header. A number is turned into text, so
    // 1.0 and "1.0" are reported alike.
    std::string text = !version               ? std::string()
                       : version->is_string() ? version->get<std::string>()
                                              : shortText(*version);
    if (text.empty() && binaryVersion == 1)
        text = "1.0";
    // Looks at the first character only, so "2.1" counts as version 2 here, while a version such
    // as "3.0" is handed back and refused as well.
    return text.empty() || text[0] == '2' ? std::string() : text;
}

// What is wrong with the file's "asset" object, which must give its version as text; empty when nothing is.
std::string assetProblem(const nlohmann::json& document)
{
    if (!document.is_object())
        return "its JSON text is not an object";
    const auto asset = document.find("asset");
    if (asset == document.end() || !asset->is_object())
        return asset == document.end() ? "it has no \"asset\" object"
                                       : "its \"asset\" is " + shortText(*asset) + ", not an object";
    const auto version = asset->find("version");
    if (version == asset->end())
        return "its \"asset\" has no \"version\"";
    // A file with the number 2.0 gets past olderVersion, whose text for it begins with 2, and is
    // told here that the value must be text.
    if (!version->is_string())
        return "its \"asset\" \"version\" is " + std::string(version->is_number() ? "the number " : "") +
               shortText(*version) + ", where text such as \"2.0\" belongs";
    return {};
}

// The first of the file's top-level lists that is something else: the parser would pass it over, and what refers
// to its entries would seem to name missing ones.
std::string listProblem(const nlohmann::json& document)
{
    // A list that is absent is fine. Objects in these places are how a file keyed by name shows
    // up.
    for (const char* key : {"accessors", "animations", "bufferViews", "buffers", "cameras", "images", "materials",
                            "meshes", "nodes", "samplers", "scenes", "skins", "textures"})
        if (document.contains(key) && !document[key].is_array())
            return std::string("its \"") + key + "\" is of type " + document[key].type_name() + ", not a list";
    return {};
}

// The first extension the file requires; none is read.
std::string requiredExtension(const nlohmann::json& document)
{
    // Runs before the document is known to be valid, so it makes no assumption about its shape; a
    // discarded document gives an empty answer.
    if (!document.is_object() || !document.contains("extensionsRequired") ||
        !document["extensionsRequired"].is_array() || document["extensionsRequired"].empty())
        return {};
    const nlohmann::json& first = document["extensionsRequired"][0];
    return first.is_string() ? first.get<std::string>() : shortText(first);
}

// Values of the wrong JSON type where the importers look for an index or a list: the parser passes them over.
void noteWrongTypes(const nlohmann::json& document, std::vector<std::string>& notes)
{
    if (!document.is_object())
        return;
    auto index = [&notes](const nlohmann::json& holder, const char* key, const std::string& where)
    {
        // Accepts whole numbers from 0 up: 3 passes, while -1, 3.0 and "3" are noted. A missing
        // key is no mistake and adds nothing.
        if (holder.is_object() && holder.contains(key) && !holder[key].is_number_unsigned())
            notes.push_back(where + " \"" + key + "\" is " + shortText(holder[key]) + ", not an index");
    };
    // Null for a missing or wrongly typed list, which lets the sections below skip it with their
    // if.
    auto list = [&document](const char* key) -> const nlohmann::json*
    { return document.contains(key) && document[key].is_array() ? &document[key] : nullptr; };
    index(document, "scene", "the file's");
    if (const nlohmann::json* meshes = list("meshes"))
        for (size_t m = 0; m < meshes->size(); ++m)
        {
            const nlohmann::json& mesh = (*meshes)[m];
            if (!mesh.is_object() || !mesh.contains("primitives") || !mesh["primitives"].is_array())
            {
                const bool present = mesh.is_object() && mesh.contains("primitives");
                notes.push_back("mesh " + std::to_string(m) + " \"primitives\" is " +
                                (present ? std::string("of type ") + mesh["primitives"].type_name() : "missing") +
                                ", not a list");
                // There are no primitives to go through, and the loop below relies on a list.
                continue;
            }
            for (size_t p = 0; p < mesh["primitives"].size(); ++p)
            {
                const std::string where = "mesh " + std::to_string(m) + " primitive " + std::to_string(p);
                index(mesh["primitives"][p], "indices", where);
                index(mesh["primitives"][p], "material", where);
            }
        }
    if (const nlohmann::json* nodes = list("nodes"))
        for (size_t n = 0; n < nodes->size(); ++n)
            for (const char* key : {"mesh", "skin", "camera"})
                index((*nodes)[n], key, "node " + std::to_string(n));
    if (const nlohmann::json* textures = list("textures"))
        for (size_t t = 0; t < textures->size(); ++t)
            for (const char* key : {"source", "sampler"})
                index((*textures)[t], key, "texture " + std::to_string(t));
    if (const nlohmann::json* materials = list("materials"))
        for (size_t m = 0; m < materials->size(); ++m)
        {
            const nlohmann::json& material = (*materials)[m];
            // A null value to refer to when a material has no pbrMetallicRoughness. It is not an
            // object, so the loop below passes over it without a special case.
            const nlohmann::json none;
            const nlohmann::json& pbr = material.is_object() && material.contains("pbrMetallicRoughness")
                                            ? material["pbrMetallicRoughness"]
                                            : none;
            for (const auto& [holder, key] :
                 {std::pair{&pbr, "baseColorTexture"}, std::pair{&pbr, "metallicRoughnessTexture"},
                  std::pair{&material, "normalTexture"}, std::pair{&material, "occlusionTexture"},
                  std::pair{&material, "emissiveTexture"}})
                if (holder->is_object() && holder->contains(key))
                    index((*holder)[key], "index", "material " + std::to_string(m) + " " + key);
        }
}
} // namespace

bool gltfParse(const uint8_t* data, size_t size, const GltfUriReader& readUri, Model& model, std::string& error,
               std::vector<std::string>* notes)
{
    // Clears the caller's model before anything is checked, so a refusal further down does not
    // leave an earlier file's contents in it.
    model = Model();
    // The parser takes the size as an unsigned int, so a larger one would be cut short in the
    // conversion below.
    if (!data || size == 0 || size > 0xffffffffu)
    {
        error = "the file is empty or too large";
        return false;
    }
    // Told from the document itself: the parser's own reasons for these are about what follows from them.
    const nlohmann::json document = parseDocument(data, size);
    // Version and required extension are asked before the structure, because a file of another
    // kind would otherwise be reported for some detail that merely follows from that.
    if (const std::string version = olderVersion(data, size, document); !version.empty())
    {
        error = "it is glTF " + version + "; only glTF 2.0 is read";
        return false;
    }
    if (const std::string extension = requiredExtension(document); !extension.empty())
    {
        error = "it requires the extension " + extension + ", which this program does not read";
        return false;
    }
    const bool binary = size >= 4 && memcmp(data, "glTF", 4) == 0;
    std::string problem = binary ? binaryHeaderProblem(data, size) : std::string();
    if (problem.empty() && document.is_discarded())
        problem = kGltfInvalidJson;
    // Each check runs only if the ones before it found nothing, so the first cause is the one
    // reported, and listProblem can count on the document being an object.
    if (problem.empty())
        problem = assetProblem(document);
    if (problem.empty())
        problem = listProblem(document);
    if (!problem.empty())
    {
        error = problem;
        return false;
    }
    // Notes are appended, not replaced, and do not stop the import. They are already there if the
    // parser fails afterwards.
    if (notes)
        noteWrongTypes(document, *notes);
    ReaderContext context;
    context.readUri = &readUri;
    TinyGLTF loader;
    // The parser keeps a pointer to context, which works because both live until this function
    // returns.
    loader.SetFsCallbacks({fileExists, expandFilePath, readWholeFile, writeWholeFile, &context});
    loader.SetImageLoader(keepImageBytes, nullptr);
    std::string parseError, warning;
    const bool ok = binary ? loader.LoadBinaryFromMemory(&model, &parseError, &warning, data, unsigned(size), kBase)
                           : loader.LoadASCIIFromString(&model, &parseError, &warning,
                                                        reinterpret_cast<const char*>(data), unsigned(size), kBase);
    // A glTF 1.0 document keys its lists by name, which the parser passes over: it would import as nothing.
    const std::string& version = model.asset.version;
    // Compares what stands before the first dot: "2.0" gives "2" and passes, while "20.0", which
    // olderVersion lets by, gives "20" and is refused.
    if (ok && version.substr(0, version.find('.')) != "2")
    {
        error = "it is glTF " + version + "; only glTF 2.0 is read";
        model = Model();
        return false;
    }
    if (ok)
        return true;
    // A refusal stored by the callbacks names the cause; the parser's text would only say that a
    // file could not be loaded.
    error = !context.refusal.empty() ? context.refusal : parseError;
    while (!error.empty() && (error.back() == '\n' || error.back() == ' '))
        error.pop_back();
    if (error.empty())
        error = "the file does not parse";
    return false;
}

// Separate from gltfParse, so the caller decides when it runs. elementAt relies on the increasing
// sparse indices checked here to find replaced elements.
bool gltfValidate(const Model& model, std::string& error) { return Validator(model).run(error); }

namespace
{
// count x components values of the accessor, element after element, each element converted by `convert`.
template <typename T, typename Convert>
size_t unpackElements(const Model& model, const Accessor& accessor, T* out, size_t values, Convert convert)
{
    const size_t components = size_t(gltfComponentCount(accessor.type));
    if (components == 0 || !out)
        return 0;
    // Only whole elements are written: room for 10 values and 3 components give 3 elements, and
    // the return value is 9.
    const size_t count = std::min(accessor.count, values / components);
    const size_t step = componentBytes(accessor.componentType);
    walkElements(model, accessor, count,
                 [&](size_t i, const uint8_t* element)
                 {
                     for (size_t c = 0; c < components; ++c)
                         out[i * components + c] = element ? convert(element + step * c) : T(0);
                 });
    return count * components;
}
} // namespace

size_t gltfAccessorUnpackFloats(const Model& model, const Accessor& accessor, float* out, size_t floats)
{
    const size_t components = size_t(gltfComponentCount(accessor.type));
    if (components == 0 || !out)
        return 0;
    // The same whole-element rounding as in unpackElements, so both ways give the same count.
    const size_t count = std::min(accessor.count, floats / components);
    const size_t size = elementBytes(accessor);
    size_t length = 0, stride = 0;
    const uint8_t* bytes = viewBytes(model, accessor.bufferView, length, stride);
    // Tightly packed floats without sparse storage: one copy.
    if (bytes && !accessor.sparse.isSparse && accessor.componentType == TINYGLTF_COMPONENT_TYPE_FLOAT &&
        (stride == 0 || stride == size) && count > 0 &&
        denseElement(model, accessor.bufferView, accessor.byteOffset, size, 0, count - 1))
    {
        // Its conditions have shown that the last element lies inside the view and that there are
        // no gaps, so the elements form one block of count * size bytes.
        memcpy(out, bytes + accessor.byteOffset, count * size);
        return count * components;
    }
    return unpackElements(model, accessor, out, floats,
                          [&accessor](const uint8_t* p)
                          { return componentFloat(p, accessor.componentType, accessor.normalized); });
}

size_t gltfAccessorUnpackUints(const Model& model, const Accessor& accessor, uint32_t* out, size_t values)
{
    // A float accessor gives zeros here instead of rounded values or raw bits.
    const bool integer = accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT;
    return unpackElements(model, accessor, out, values,
                          [&accessor, integer](const uint8_t* p)
                          { return integer ? componentUint(p, accessor.componentType) : 0u; });
}

bool gltfAccessorReadFloat(const Model& model, const Accessor& accessor, size_t i, float* out, int32_t n)
{
    const int32_t components = gltfComponentCount(accessor.type);
    const uint8_t* element = elementAt(model, accessor, i);
    const size_t step = componentBytes(accessor.componentType);
    // Fills all n outputs whatever the accessor holds: reading a VEC3 with n = 4 sets the last one
    // to 0. The return value tells a stored element from one past the count or without storage,
    // which also reads as zeros.
    for (int32_t c = 0; c < n; ++c)
        out[c] = element && c < components
                     ? componentFloat(element + step * size_t(c), accessor.componentType, accessor.normalized)
                     : 0.0f;
    return element != nullptr;
}

bool gltfAccessorReadUint(const Model& model, const Accessor& accessor, size_t i, uint32_t* out, int32_t n)
{
    const int32_t components = gltfComponentCount(accessor.type);
    // The lookup bisects the sparse entries on each call, so reading a whole accessor is better
    // done by gltfAccessorUnpackUints, which merges them in one pass.
    const uint8_t* element = elementAt(model, accessor, i);
    const size_t step = componentBytes(accessor.componentType);
    const bool integer = accessor.componentType != TINYGLTF_COMPONENT_TYPE_FLOAT;
    for (int32_t c = 0; c < n; ++c)
        out[c] = element && integer && c < components
                     ? componentUint(element + step * size_t(c), accessor.componentType)
                     : 0u;
    return element != nullptr;
}

// An element that cannot be found gives 0, which the caller cannot tell from a stored index 0.
uint32_t gltfAccessorReadIndex(const Model& model, const Accessor& accessor, size_t i)
{
    const uint8_t* element = elementAt(model, accessor, i);
    return element ? componentUint(element, accessor.componentType) : 0u;
}

size_t gltfAccessorUnpackIndices(const Model& model, const Accessor& accessor, uint32_t* out, size_t count,
                                 uint32_t offset)
{
    if (!out)
        return 0;
    count = std::min(count, accessor.count);
    // offset is added to each index, so several primitives can share one vertex list: with 100
    // vertices already there, index 5 becomes 105. The sum is 32-bit unsigned and wraps if it
    // grows past that.
    visitIndices(model, accessor, count, [out, offset](size_t i, uint32_t value) { out[i] = offset + value; });
    // The number written, which is smaller than asked for when the accessor is shorter.
    return count;
}
