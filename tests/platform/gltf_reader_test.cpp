/*
 * Checks the glTF reader on small models built in memory, with no file parsed. indexModel() lays
 * out one buffer and its views, and indexAccessor() describes elements in one of those views by
 * number. The tests then read indices through such accessors, in bulk and one at a time, or pass
 * the model to gltfValidate() and look at its verdict and message. Accessors, views and meshes
 * refer to each other by list position, so the order in which they are added matters.
 */
#include "platform/gltf_reader.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{
// One buffer: u8 3,1,2 at 0; u16 5,6,7 interleaved with padding (stride 4) at 4; u32 9,8,7,6 at 16; sparse
// storage (index 1 -> 40) at 32.
tinygltf::Model indexModel()
{
    tinygltf::Model model;
    // Zero filled, so the padding between the strided shorts and the gaps between the runs read as
    // zero; a reader that ignored the stride would return 5, 0, 6 instead of 5, 6, 7.
    std::vector<unsigned char> bytes(40, 0);
    const uint8_t small[3] = {3, 1, 2};
    memcpy(bytes.data(), small, 3);
    const uint16_t medium[3] = {5, 6, 7};
    for (int i = 0; i < 3; ++i)
        memcpy(bytes.data() + 4 + 4 * i, &medium[i], 2);
    const uint32_t large[4] = {9, 8, 7, 6};
    memcpy(bytes.data() + 16, large, 16);
    const uint16_t sparseIndex = 1, sparseValue = 40;
    memcpy(bytes.data() + 32, &sparseIndex, 2);
    memcpy(bytes.data() + 34, &sparseValue, 2);
    model.buffers.emplace_back().data = bytes;
    // Appends a view of buffer 0. A stride of 0 means tightly packed elements, as in glTF.
    auto view = [&model](size_t offset, size_t length, int stride)
    {
        tinygltf::BufferView& v = model.bufferViews.emplace_back();
        v.buffer = 0;
        v.byteOffset = offset;
        v.byteLength = length;
        v.byteStride = size_t(stride);
    };
    // The tests name these views by position: 0 bytes, 1 strided shorts, 2 ints, 3 the sparse
    // index, 4 the sparse value. A new view belongs at the end, or those numbers shift.
    view(0, 3, 0);
    view(4, 12, 4);
    view(16, 16, 0);
    view(32, 2, 0);
    view(34, 2, 0);
    return model;
}

// Describes `count` scalars from the start of a view; a view of -1 means the accessor has none.
// Nothing is checked here, so a test can ask for more elements than the view holds.
tinygltf::Accessor indexAccessor(int view, int componentType, size_t count)
{
    tinygltf::Accessor accessor;
    accessor.bufferView = view;
    accessor.componentType = componentType;
    accessor.type = TINYGLTF_TYPE_SCALAR;
    accessor.count = count;
    return accessor;
}
} // namespace

TEST(GltfReader, IndexRunsMatchElementReadsForEveryStorage)
{
    const tinygltf::Model model = indexModel();
    // Lays the sparse storage over the strided shorts: 5, 6, 7 with element 1 replaced by 40 reads
    // as 5, 40, 7, and the offset makes it 105, 140, 107.
    tinygltf::Accessor sparse = indexAccessor(1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 3);
    sparse.sparse.isSparse = true;
    sparse.sparse.count = 1;
    sparse.sparse.indices.bufferView = 3;
    sparse.sparse.indices.byteOffset = 0;
    sparse.sparse.values.byteOffset = 0;
    sparse.sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
    sparse.sparse.values.bufferView = 4;
    const struct
    {
        const char* name;
        tinygltf::Accessor accessor;
        // Room in the output, in elements. The number written is the smaller of this and the
        // accessor's count: 9 asked of 4 gives 4, and 2 asked of 4 gives 2.
        size_t asked;
        std::vector<uint32_t> expected; // offset 100 added
    } cases[] = {
        {"bytes", indexAccessor(0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_BYTE, 3), 3, {103, 101, 102}},
        {"strided shorts", indexAccessor(1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 3), 3, {105, 106, 107}},
        {"ints, more asked than held",
         indexAccessor(2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 4),
         9,
         {109, 108, 107, 106}},
        {"ints, fewer asked", indexAccessor(2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 4), 2, {109, 108}},
        {"sparse", sparse, 3, {105, 140, 107}},
        // Five ints in a view of four: the one outside reads as zero.
        {"past its view", indexAccessor(2, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 5), 5, {109, 108, 107, 106, 100}},
    };
    for (const auto& c : cases)
    {
        // Prefilled with a value that no case expects, so an element counted as written but left
        // untouched fails the comparison.
        std::vector<uint32_t> out(c.asked, 0xdeadbeef);
        const size_t written = gltfAccessorUnpackIndices(model, c.accessor, out.data(), c.asked, 100);
        ASSERT_EQ(written, c.expected.size()) << c.name;
        out.resize(written);
        EXPECT_EQ(out, c.expected) << c.name;
        // The bulk path and the single element path must agree, also for sparse storage and for
        // the element outside its view.
        for (size_t i = 0; i < written; ++i)
            EXPECT_EQ(out[i], 100 + gltfAccessorReadIndex(model, c.accessor, i)) << c.name << " " << i;
    }
}

TEST(GltfReader, ValidationFindsAnIndexPastTheVerticesInStridedStorage)
{
    // Indices count from zero, so a largest index of 7 needs 8 vertices. The pair tests both sides
    // of that limit.
    for (const uint32_t vertices : {8u, 7u})
    {
        tinygltf::Model model = indexModel();
        // Only the vertex count matters here, so the positions have no buffer view and need no
        // bytes in the buffer.
        tinygltf::Accessor position = indexAccessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, vertices);
        position.type = TINYGLTF_TYPE_VEC3;
        // Position is accessor 0 and the indices are accessor 1, the numbers the primitive uses
        // below.
        model.accessors = {position, indexAccessor(1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 3)};
        tinygltf::Primitive& primitive = model.meshes.emplace_back().primitives.emplace_back();
        primitive.attributes["POSITION"] = 0;
        primitive.indices = 1;
        std::string error;
        // The largest index is 7.
        EXPECT_EQ(gltfValidate(model, error), vertices == 8u) << vertices << ": " << error;
        if (vertices == 7u)
        {
            EXPECT_NE(error.find("index past its 7 vertices"), std::string::npos) << error;
        }
    }
}

TEST(GltfReader, IntegerReadsKeepEveryValueExactly)
{
    tinygltf::Model model;
    std::vector<unsigned char> bytes(12);
    // 16777217 is 2^24 + 1, the first whole number a 32-bit float cannot hold. A read that passed
    // through float would return 16777216.
    const uint32_t large[2] = {16777217u, 0xffffffffu};
    memcpy(bytes.data(), large, 8);
    bytes[8] = 0xff; // -1 as a signed byte
    model.buffers.emplace_back().data = bytes;
    model.bufferViews.resize(2);
    model.bufferViews[0].buffer = 0;
    model.bufferViews[0].byteLength = 8;
    model.bufferViews[1].buffer = 0;
    model.bufferViews[1].byteOffset = 8;
    model.bufferViews[1].byteLength = 1;
    const tinygltf::Accessor ints = indexAccessor(0, TINYGLTF_COMPONENT_TYPE_UNSIGNED_INT, 2);
    const tinygltf::Accessor signedByte = indexAccessor(1, TINYGLTF_COMPONENT_TYPE_BYTE, 1);
    uint32_t value = 0;
    ASSERT_TRUE(gltfAccessorReadUint(model, ints, 0, &value, 1));
    EXPECT_EQ(value, 16777217u);
    ASSERT_TRUE(gltfAccessorReadUint(model, ints, 1, &value, 1));
    EXPECT_EQ(value, 0xffffffffu);
    // A negative component reads as 0 rather than wrapping to 0xffffffff. `value` still holds
    // 0xffffffff from the read before, so the 0 must come from this call.
    ASSERT_TRUE(gltfAccessorReadUint(model, signedByte, 0, &value, 1));
    EXPECT_EQ(value, 0u);
}

// Each index a file gives names an entry of its list, even where nothing would be read through it.
TEST(GltfReader, ValidationRefusesEveryIndexPastItsList)
{
    using Edit = void (*)(tinygltf::Model&);
    // An edit breaks one reference in an otherwise valid model, and `reason` is the text the error
    // must contain. tinygltf uses -1 for an index that is not set, so the negative cases take -2
    // and -3, which must be refused and not read as absent.
    const struct
    {
        const char* name;
        Edit edit;
        const char* reason;
    } cases[] = {
        {"valid", [](tinygltf::Model&) {}, ""},
        {"empty accessor in a missing view", [](tinygltf::Model& m) { m.accessors[1].bufferView = 9; },
         "accessor 1 names a missing buffer view"},
        {"negative view", [](tinygltf::Model& m) { m.accessors[1].bufferView = -2; },
         "accessor 1 names a missing buffer view"},
        {"empty sparse storage in a missing view",
         [](tinygltf::Model& m)
         {
             // The index view 3 exists and the value view 7 does not, as the model has views 0 to
             // 4. The values' view must therefore be checked on its own, even with no sparse
             // elements to read.
             m.accessors[1].sparse = {};
             m.accessors[1].sparse.isSparse = true;
             m.accessors[1].sparse.indices.bufferView = 3;
             m.accessors[1].sparse.indices.componentType = TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT;
             m.accessors[1].sparse.values.bufferView = 7;
         },
         "accessor 1 names a missing buffer view"},
        {"texture image", [](tinygltf::Model& m) { m.textures.emplace_back().source = 0; },
         "texture 0 names a missing image or sampler"},
        {"texture sampler", [](tinygltf::Model& m) { m.textures.emplace_back().sampler = 2; },
         "texture 0 names a missing image or sampler"},
        {"material texture", [](tinygltf::Model& m) { m.materials.emplace_back().normalTexture.index = 0; },
         "material 0 names a missing texture"},
        {"morph target",
         [](tinygltf::Model& m) {
             // The model has accessors 0 and 1 only, so 5 points past the list.
             m.meshes[0].primitives[0].targets.push_back({{"POSITION", 5}});
         },
         "morph target without accessor"},
        {"node camera", [](tinygltf::Model& m) { m.nodes.emplace_back().camera = 0; },
         "node 0 names a missing mesh, skin or camera"},
        {"skeleton root",
         [](tinygltf::Model& m)
         {
             // With a single node, 1 is the first index past the list, which would catch a check
             // that allows an index equal to the size.
             m.nodes.emplace_back();
             m.skins.emplace_back().skeleton = 1;
         },
         "skin 0 has a missing skeleton root"},
        {"default scene", [](tinygltf::Model& m) { m.defaultScene = -3; }, "the default scene is missing"},
    };
    for (const auto& c : cases)
    {
        // Built anew for each case, so an edit cannot leak into the next one.
        tinygltf::Model model = indexModel();
        tinygltf::Accessor position = indexAccessor(-1, TINYGLTF_COMPONENT_TYPE_FLOAT, 8);
        position.type = TINYGLTF_TYPE_VEC3;
        // The index accessor holds no elements and the primitive does not use it. Its view number
        // is thus refused for being out of range, not because a read failed.
        model.accessors = {position, indexAccessor(1, TINYGLTF_COMPONENT_TYPE_UNSIGNED_SHORT, 0)};
        model.meshes.emplace_back().primitives.emplace_back().attributes["POSITION"] = 0;
        c.edit(model);
        std::string error;
        // An empty reason marks a case that must pass. The search below then matches at position
        // 0, so it adds no demand on the error text.
        EXPECT_EQ(gltfValidate(model, error), *c.reason == 0) << c.name << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.name << ": " << error;
    }
}
