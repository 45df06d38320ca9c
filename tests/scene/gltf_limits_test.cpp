/*
 * Checks how the glTF import treats files with false counts, bad indices, wrong types or old
 * versions, beside heavy but well-formed files that must still load. Documents are built in memory
 * with GltfWriter, or by hand where the header or the JSON itself has to be wrong. Two tests write
 * them to t.glb and go through gltfReadFile; two others parse the bytes and call gltfReadMesh
 * directly; the memory test imports in a forked child. Results are judged by return values, error
 * or log text, and the arrays made. Where a test reads the log, it is reset beforehand and read
 * only after the import has run.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "platform/gltf_reader.h"
#include "scene/gltf_import.h"
#include "scene/gltf_scene.h"
#include "test_support.h"
#include "tools/model_writers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <malloc.h>
#include <memory>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using json = nlohmann::json;

namespace
{
// One more than the largest signed 32-bit integer, so a count of this size turns negative if it
// passes through an int32_t.
constexpr uint64_t kTwoTo31 = uint64_t(1) << 31;
// Enough sparse entries that reading them element by element with a scan of the list would take minutes.
constexpr uint32_t kSparse = 300000;

// A triangle (positions in a view, indices 0 1 2) and a two-key translation of its node; `edit` changes the
// document, with the writer at hand for more views.
std::vector<uint8_t> triangleGlb(const std::function<void(GltfWriter&)>& edit)
{
    // The order of the calls fixes the accessor numbers that the edits rely on: 0 is the
    // positions, 1 the indices, 2 the key times, 3 the key values. A new accessor has to be added
    // after these, or edits such as accessors[2] change the wrong one.
    GltfWriter gltf;
    const int32_t position = gltf.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3");
    gltf.add("meshes",
             {{"primitives",
               json::array({{{"attributes", {{"POSITION", position}}}, {"indices", gltf.addIndices({0, 1, 2})}}})}});
    gltf.add("nodes", {{"mesh", 0}});
    const int32_t times = gltf.addFloats({0, 1}, "SCALAR");
    const int32_t values = gltf.addFloats({0, 0, 0, 1, 0, 0}, "VEC3");
    gltf.add("animations", {{"samplers", {{{"input", times}, {"output", values}}}},
                            {"channels", {{{"sampler", 0}, {"target", {{"node", 0}, {"path", "translation"}}}}}}});
    // Runs when accessors 0 to 3 and the lists that name them exist, and before the bytes are
    // packed, so an edit can overwrite entries as well as append new ones.
    edit(gltf);
    return gltf.glb();
}

// A float accessor (component type 5126) without a bufferView. glTF defines its elements as zeros,
// so a few bytes of JSON can declare any count with no data behind it; this is how the tests ask
// for huge sizes in tiny files.
json unbacked(uint64_t count, const char* type) { return {{"componentType", 5126}, {"count", count}, {"type", type}}; }

// Meshes of primitives without indices that all name one accessor of positions (zeros in a view).
std::function<void(GltfWriter&)> sharedPositions(size_t meshes, size_t primitives, size_t vertices)
{
    // Captures the three numbers by value, because the returned function runs long after this call
    // has ended. The totals the cases expect work out as the shared vertices plus 3.0625 per
    // index: 8192 primitives of 16383 give 134209536 indices, times 3.0625 is 411016704, plus
    // 16383 vertices is 411033087.
    return [=](GltfWriter& g)
    {
        const int32_t position = g.addFloats(std::vector<float>(vertices * 3), "VEC3");
        const json mesh = {{"primitives", json::array()}};
        // Drops the triangle's mesh, so that the totals come from the shared accessor alone. Node
        // 0 still names mesh 0, which therefore has to exist: meshes must be at least 1.
        g.document["meshes"] = json::array();
        // Spreading the primitives over many meshes keeps each mesh small while the file's sum
        // grows. With 1024 meshes of one primitive, each comes to 16383 + 50173 = 66556 (the index
        // share rounded up), and together to 68153344.
        for (size_t m = 0; m < meshes; ++m)
        {
            g.document["meshes"].push_back(mesh);
            for (size_t p = 0; p < primitives; ++p)
                g.document["meshes"][m]["primitives"].push_back({{"attributes", {{"POSITION", position}}}});
        }
    };
}

// Sparse storage over an accessor without a view: entry k sets element indices[k] to k + 1 in every component.
json sparseOverZeros(GltfWriter& gltf, uint64_t count, const std::vector<uint32_t>& indices, int components)
{
    // Holds the replacement values packed one element after another: for two entries of three
    // components, 1 1 1 2 2 2. Since k + 1 is never zero, a replaced element can be told from the
    // zeros underneath.
    std::vector<float> values;
    for (size_t k = 0; k < indices.size(); ++k)
        values.insert(values.end(), size_t(components), float(k + 1));
    // Anything but 3 components is declared SCALAR, so components has to be 3 or 1 for the values
    // to match the type.
    json accessor = unbacked(count, components == 3 ? "VEC3" : "SCALAR");
    // The index view is declared as component type 5125, unsigned 32-bit, which matches the four
    // bytes per entry of the uint32_t list.
    accessor["sparse"] = {
        {"count", indices.size()},
        {"indices", {{"bufferView", gltf.addView(indices.data(), indices.size() * 4)}, {"componentType", 5125}}},
        {"values", {{"bufferView", gltf.addView(values.data(), values.size() * 4)}}}};
    return accessor;
}

// What the CPU half of the import made of an accepted file.
struct Made
{
    // One entry for each mesh of the model, in the model's order.
    std::vector<GltfMeshData> meshes;
    std::vector<size_t> keys;     // times and values of each channel
    std::vector<Matrix> matrices; // inverse bind matrices of every skin
};

// Runs the mesh reader and the scene builder without making anything for the GPU. It expects a
// model that gltfReadFile has accepted; a mesh that still fails to read is reported as a test
// failure and the remaining ones are read all the same.
Made importOnCpu(const tinygltf::Model& model)
{
    Made made;
    for (size_t m = 0; m < model.meshes.size(); ++m)
    {
        std::string error;
        // The mesh is appended before it is read, so a failed read still takes its place and the
        // positions in made.meshes go on matching the mesh numbers.
        EXPECT_TRUE(gltfReadMesh("t.glb", model, int32_t(m), made.meshes.emplace_back(), error)) << error;
    }
    // The scene is owned here and freed on return, which is why the matrices are copied out and
    // only the sizes of the key arrays are kept.
    const std::unique_ptr<GltfScene> scene(gltfBuildScene("t.glb", model, {}));
    for (const GltfSkin* skin : scene->skins)
        made.matrices.insert(made.matrices.end(), skin->inverseBindMatrices.begin(), skin->inverseBindMatrices.end());
    // Each channel adds two numbers, times first and then values, so one channel of 1000
    // three-component keys gives 1000, 3000.
    for (const GltfAnimation* animation : scene->animations)
        for (const GltfChannel& channel : animation->channels)
            made.keys.insert(made.keys.end(), {channel.times.size(), channel.values.size()});
    return made;
}
} // namespace

// Files that ended, stalled or bloated the program: each is refused with one line naming the file before anything
// is made, or imported making only what the file holds.
TEST(GltfLimits, DamagedAndHeavyFilesAreRefusedOrMadeInProportion)
{
    // The large files below go back to the system when freed, so that the heap they leave behind does not hold
    // room for the allocation a later test needs to fail.
    mallopt(M_MMAP_THRESHOLD, 1 << 20);
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets");
    // The base path is relative while the files are written under dir.path, so both have to lead
    // to the same assets folder for gltfReadFile to find t.glb.
    dataSetBasePath("assets/");
    // The list 0, 1, 2 and so on: sparse storage that replaces every element. The case below
    // captures it by reference, so it has to outlive the table.
    std::vector<uint32_t> everyIndex(kSparse);
    for (uint32_t k = 0; k < kSparse; ++k)
        everyIndex[k] = k;
    // One row per file. An empty refusal means the file must be accepted, and such a row needs a
    // check, since calling an empty std::function throws; refused rows leave it as {}.
    const struct
    {
        const char* what;
        std::function<void(GltfWriter&)> edit;
        // The text expected right after "Cannot import <t.glb>: " in the log. It may be just the
        // beginning of the message, as several rows give only the part with the totals.
        const char* refusal; // empty: accepted
        std::function<void(const Made&)> check;
        // Left empty, it means that no particular line is looked for; the log of that row is then
        // not examined after the import.
        const char* line = ""; // logged once by the import of an accepted file
    } cases[] = {
        {"positions of 2^31 without a view",
         [](GltfWriter& g) { g.document["accessors"][0] = unbacked(kTwoTo31, "VEC3"); },
         "mesh 0 makes 2147483648 vertices and 3 indices, more than 134217728",
         {}},
        {"counts of 2^32 + 3 without a view and indices up to 1002",
         [](GltfWriter& g)
         {
             // Cut to 32 bits, 2^32 + 3 becomes 3, which would look like an ordinary triangle. The
             // refusal must therefore quote the full 4294967299, which shows that the count was
             // compared at its full width.
             g.document["accessors"][0] = unbacked((uint64_t(1) << 32) + 3, "VEC3");
             g.document["meshes"][0]["primitives"][0]["attributes"]["NORMAL"] =
                 g.add("accessors", unbacked((uint64_t(1) << 32) + 3, "VEC3"));
             // Index 1002 lies inside the declared count but far outside the 3 vertices that a
             // truncated count would make.
             g.document["meshes"][0]["primitives"][0]["indices"] = g.addIndices({0, 1, 1002});
         },
         "mesh 0 makes 4294967299 vertices and 3 indices",
         {}},
        {"animation keys of 2^31 without a view",
         [](GltfWriter& g)
         {
             // Both accessors of the one channel count towards the limit: 2^31 times and 2^31
             // values give the 4294967296 of the message.
             g.document["accessors"][2] = unbacked(kTwoTo31, "SCALAR");
             g.document["accessors"][3] = unbacked(kTwoTo31, "VEC3");
         },
         "its accessors without a buffer view would make 4294967296 elements, more than 1048576",
         {}},
        {"animation keys of 2^27 without a view",
         [](GltfWriter& g) { g.document["accessors"][3] = unbacked(uint64_t(1) << 27, "VEC3"); },
         "its accessors without a buffer view would make 134217728 elements",
         {}},
        {"inverse bind matrices of 2^31 without a view, as many read as there are joints, taken as identity",
         [](GltfWriter& g) {
             // The count is as large as in the refused rows, yet this file must load: the skin has
             // one joint, so one matrix is read and the declared size costs nothing.
             g.document["skins"] = {
                 {{"joints", {0}}, {"inverseBindMatrices", g.add("accessors", unbacked(kTwoTo31, "MAT4"))}}};
         },
         "",
         [](const Made& made)
         {
             // A fatal check, because the next line reads element 0.
             ASSERT_EQ(made.matrices.size(), 1u);
             // The accessor has no view, so its matrix reads as sixteen zeros, which would
             // collapse the skinned vertices; the import has to put the identity in its place and
             // say so in the log.
             EXPECT_TRUE(std::equal(made.matrices[0].m, made.matrices[0].m + 16, kGltfIdentity.m));
         },
         "<t.glb> skin 0: 1 of its inverse bind matrices (the first for joint node 0 \"<unnamed>\") read as all zeros"},
        {"a glTF 1.0 document, whose lists are keyed by name",
         [](GltfWriter& g)
         {
             // Replaces the whole document. In glTF 1.0 accessors and meshes are objects keyed by
             // name and references are strings, so the version has to be noticed before anything
             // treats them as lists and numbers.
             g.document = {
                 {"asset", {{"version", "1.0"}}},
                 {"accessors", {{"positions", {{"bufferView", "view"}, {"count", 3}, {"type", "VEC3"}}}}},
                 {"meshes", {{"triangle", {{"primitives", {{{"attributes", {{"POSITION", "positions"}}}}}}}}}}};
         },
         "it is glTF 1.0; only glTF 2.0 is read",
         {}},
        {"8192 primitives over one accessor of 16383 positions",
         sharedPositions(1, 8192, 16383),
         "its meshes would make 411033087 vertices and triangle indices with their levels of detail, more than the "
         "8388608 allowed for the 16383 elements it stores",
         {}},
        {"2048 primitives over one accessor of 16383 positions",
         sharedPositions(1, 2048, 16383),
         "its meshes would make 102770559 vertices and triangle indices",
         {}},
        {"1024 meshes over one accessor of 16383 positions, each within the limit of a mesh",
         sharedPositions(1024, 1, 16383),
         "its meshes would make 68153344 vertices and triangle indices",
         {}},
        {"94 meshes naming one list of 110,001 indices: a 0.5 MB file asking for 32 M elements",
         [](GltfWriter& g)
         {
             // 110001 is 3 * 36667, so the list is made of whole triangles.
             std::vector<uint32_t> indices(110001);
             for (size_t i = 0; i < indices.size(); ++i)
                 indices[i] = uint32_t(i % 3);
             // Stored once and named by 94 meshes. Each comes to 3 vertices plus 110001 * 3.0625
             // rounded up, 336882 in all, and 94 of them make 31666908. Stored are only the 110001
             // indices and 3 positions, the 110004 of the message.
             const int32_t shared = g.addIndices(indices);
             g.document["meshes"] = json::array();
             for (int m = 0; m < 94; ++m)
                 g.document["meshes"].push_back(
                     {{"primitives", json::array({{{"attributes", {{"POSITION", 0}}}, {"indices", shared}}})}});
         },
         "its meshes would make 31666908 vertices and triangle indices with their levels of detail, more than the "
         "8388608 allowed for the 110004 elements it stores",
         {}},
        {"an honest large mesh: 11 M indices and 65,535 vertices stored in the file",
         [](GltfWriter& g)
         {
             // The 11000001 stored indices alone are more than the 8388608 allowed to the small
             // files above. The row passes only if the allowance grows with what the file really
             // holds. The number is divisible by three, so no index is left over.
             std::vector<uint16_t> indices(11000001);
             // The remainder stays within 0 to 65534, which fits 16 bits, is in range for 65535
             // vertices and avoids 65535, the value glTF reserves for restarting a primitive.
             for (size_t i = 0; i < indices.size(); ++i)
                 indices[i] = uint16_t(i % 65535);
             g.document["meshes"][0]["primitives"][0] = {
                 {"attributes", {{"POSITION", g.addFloats(std::vector<float>(65535 * 3), "VEC3")}}},
                 {"indices", g.addUint16(indices, "SCALAR")}};
         },
         "",
         [](const Made& made)
         {
             ASSERT_EQ(made.meshes.size(), 1u);
             EXPECT_EQ(made.meshes[0].vertexCount, 65535u);
             EXPECT_EQ(made.meshes[0].surfaces[0].indices.size(), 11000001u);
             // The last index sits at position 11000000, and 11000000 % 65535 is 55655; finding it
             // there shows that the list was read to its end.
             EXPECT_EQ(made.meshes[0].surfaces[0].indices.back(), 11000000u % 65535u);
         }},
        {"two primitives whose normals are fewer than their positions: one line for the mesh",
         [](GltfWriter& g)
         {
             auto& primitives = g.document["meshes"][0]["primitives"];
             // Two normals for three positions here and one for three below: two mismatches in one
             // mesh, of which the log names the first and counts the other as "1 more".
             primitives[0]["attributes"]["NORMAL"] = g.addFloats({0, 0, 1, 0, 0, 1}, "VEC3");
             primitives.push_back({{"attributes",
                                    {{"POSITION", g.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0}, "VEC3")},
                                     {"NORMAL", g.addFloats({0, 0, 1}, "VEC3")}}}});
         },
         "",
         [](const Made& made)
         {
             ASSERT_EQ(made.meshes.size(), 1u);
             // The primitives use separate position accessors, so their vertices are not shared
             // and 3 + 3 are made.
             EXPECT_EQ(made.meshes[0].vertexCount, 6u);
             // The normals given in the file have a z of 1, so a 0 here can only come from filling
             // the gap, not from repeating or running into other data.
             EXPECT_EQ(made.meshes[0].normals[3 * 2 + 2], 0.0f); // the third normal of the first primitive
         },
         "<t.glb> mesh 0: primitive 0 attribute POSITION has 3 elements, the ones before 2 (and 1 more such "
         "attributes); the elements missing read as zero"},
        {"an honest strip: 1.2 M indices over 65,535 vertices make 3.6 M triangle indices",
         [](GltfWriter& g)
         {
             // A strip of n indices makes n - 2 triangles, here 1199998, so the stored list grows
             // to 3599994 indices. That growth is legitimate and must not be taken for bloat.
             std::vector<uint16_t> strip(1200000);
             for (size_t i = 0; i < strip.size(); ++i)
                 strip[i] = uint16_t(i % 65535);
             g.document["meshes"][0]["primitives"][0] = {
                 {"attributes", {{"POSITION", g.addFloats(std::vector<float>(65535 * 3), "VEC3")}}},
                 {"indices", g.addUint16(strip, "SCALAR")},
                 {"mode", 5}};
         },
         "",
         [](const Made& made)
         {
             ASSERT_EQ(made.meshes.size(), 1u);
             EXPECT_EQ(made.meshes[0].surfaces[0].indices.size(), 3u * (1200000 - 2));
         }},
        {"64 primitives over one triangle make its vertices once",
         [](GltfWriter& g)
         {
             // Clears the mesh's list and then names accessors 0 and 1 in 64 primitives, so that
             // vertices and indices both come from the same storage.
             g.document["meshes"][0]["primitives"] = json::array();
             for (int p = 0; p < 64; ++p)
                 g.document["meshes"][0]["primitives"].push_back({{"attributes", {{"POSITION", 0}}}, {"indices", 1}});
         },
         "",
         [](const Made& made)
         {
             ASSERT_EQ(made.meshes.size(), 1u);
             EXPECT_EQ(made.meshes[0].vertexCount, 3u);
             // With shared vertices the base is the same for all 64 primitives, so 0 1 2 repeats
             // unshifted. Had each made its own copy, there would be 192 vertices and the second
             // triple would read 3 4 5.
             std::vector<uint32_t> indices;
             for (int p = 0; p < 64; ++p)
                 indices.insert(indices.end(), {0, 1, 2});
             EXPECT_EQ(made.meshes[0].surfaces[0].indices, indices);
         }},
        {"keys without a view within the limit",
         [](GltfWriter& g)
         {
             // 1000 times and 1000 values are far below the limit of 1048576, so keys that read as
             // zeros are still accepted in moderate numbers.
             g.document["accessors"][2] = unbacked(1000, "SCALAR");
             g.document["accessors"][3] = unbacked(1000, "VEC3");
         },
         "",
         [](const Made& made) {
             EXPECT_EQ(made.keys, (std::vector<size_t>{1000, 3000}));
         }},
        {"sparse indices that do not increase",
         [](GltfWriter& g) {
             // glTF requires sparse indices to increase strictly; 1 followed by 0 breaks that
             // although both are within the count of 2.
             g.document["accessors"][3] = sparseOverZeros(g, 2, {1, 0}, 3);
         },
         "accessor 3 has sparse indices that do not increase",
         {}},
        {"300,000 sparse positions over zeros",
         [&everyIndex](GltfWriter& g)
         {
             g.document["accessors"][0] = sparseOverZeros(g, kSparse, everyIndex, 3);
             // The triangle's index list would use only vertices 0 to 2. Without it the vertices
             // are taken in order, which gives the 300000 indices checked below.
             g.document["meshes"][0]["primitives"][0].erase("indices");
         },
         "",
         [](const Made& made)
         {
             ASSERT_EQ(made.meshes.size(), 1u);
             const GltfMeshData& mesh = made.meshes[0];
             ASSERT_EQ(mesh.vertexCount, kSparse);
             ASSERT_EQ(mesh.positions.size(), size_t(kSparse) * 3);
             // Samples both ends and the middle. Element k was set to k + 1 in every component, so
             // z of element 123456 is 123457; floats hold whole numbers of this size exactly, so
             // plain equality is enough.
             for (uint32_t k : {0u, 1u, 123456u, kSparse - 1})
                 EXPECT_EQ(mesh.positions[3 * size_t(k) + 2], float(k + 1)) << k;
             EXPECT_EQ(mesh.surfaces[0].indices.size(), size_t(kSparse));
         }},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Empties the log, so the searches for a second occurrence below see the lines of this row
        // alone.
        logReset();
        logSetConsoleEcho(false);
        const std::vector<uint8_t> bytes = triangleGlb(c.edit);
        writeTextFile(dir.path / "assets/t.glb", std::string(bytes.begin(), bytes.end()));
        tinygltf::Model model;
        const bool accepted = gltfReadFile("t.glb", model, "test");
        std::string log = readTextFile(dir.path / "app_log.txt");
        EXPECT_EQ(accepted, *c.refusal == 0) << log;
        // Stops here on a wrong verdict: importing a file that should have been refused could try
        // to make billions of elements, and a row meant to be refused has no check to call.
        if (accepted != (*c.refusal == 0))
            continue;
        if (accepted)
        {
            c.check(importOnCpu(model));
            // Read again, because the lines a row expects are written while the meshes and the
            // scene are made, after the first reading.
            log = readTextFile(dir.path / "app_log.txt");
            if (*c.line)
            {
                EXPECT_NE(log.find(c.line), std::string::npos) << log;
                // Looks for a second copy from one character past the first. If there is none at
                // all, npos + 1 wraps to 0, the search runs over the whole log and finds nothing,
                // so only the check above fails.
                EXPECT_EQ(log.find(c.line, log.find(c.line) + 1), std::string::npos) << log;
            }
        }
        else
        {
            EXPECT_NE(log.find(std::string("Cannot import <t.glb>: ") + c.refusal), std::string::npos) << log;
            EXPECT_EQ(log.find("Cannot import", log.find("Cannot import") + 1), std::string::npos) << log;
            // A refused file must leave the caller's model empty, not half filled.
            EXPECT_TRUE(model.accessors.empty());
        }
    }
}

// The mesh import holds every index to the vertices it makes from the primitive's base on, before the base is
// added, on models that skipped validation.
TEST(GltfLimits, IndicesPastTheVerticesMadeAreRefused)
{
    const struct
    {
        const char* what;
        // The third row is picked for the addition: 4294967294 + 3 wraps to 1 in 32 bits, a valid
        // vertex. Testing the sum would let it through, so the index itself has to be compared
        // with the 3 vertices.
        std::vector<uint32_t> second; // indices of the second primitive, whose base is vertex 3
        const char* refusal;
    } cases[] = {
        {"in range", {0, 1, 2}, ""},
        {"one past", {0, 1, 3}, "mesh 0 primitive 1 has index 3 past the 3 vertices it makes"},
        {"wrapping past 2^32 with the base", {0, 1, 0xfffffffeu}, "index 4294967294 past the 3 vertices"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GltfWriter gltf;
        // Two accessors of positions: primitives over the same one would share their vertices.
        const std::vector<float> triangle = {0, 0, 0, 1, 0, 0, 0, 1, 0};
        const int32_t first = gltf.addFloats(triangle, "VEC3"), second = gltf.addFloats(triangle, "VEC3");
        gltf.add("meshes",
                 {{"primitives",
                   json::array({{{"attributes", {{"POSITION", first}}}, {"indices", gltf.addIndices({0, 1, 2})}},
                                {{"attributes", {{"POSITION", second}}}, {"indices", gltf.addIndices(c.second)}}})}});
        const std::vector<uint8_t> bytes = gltf.glb();
        tinygltf::Model model;
        std::string error;
        // Parses without calling gltfValidate, so the mesh reader's own check is the one that has
        // to catch the index.
        ASSERT_TRUE(gltfParse(bytes.data(), bytes.size(), {}, model, error)) << error;
        GltfMeshData mesh;
        EXPECT_EQ(gltfReadMesh("t.glb", model, 0, mesh, error), *c.refusal == 0) << error;
        // For the accepted row the refusal is empty, which find reports at position 0, so this
        // check then holds for any error text.
        EXPECT_NE(error.find(c.refusal), std::string::npos) << error;
        if (*c.refusal == 0)
        {
            // The second primitive's 0 1 2 come out as 3 4 5, shifted by the three vertices of the
            // first.
            EXPECT_EQ(mesh.surfaces[0].indices, (std::vector<uint32_t>{0, 1, 2, 3, 4, 5}));
        }
    }
}

// A mesh that does not fit in the memory left is refused with one line naming the file; the allocation failure
// does not end the program. Run in a child whose address space is capped a little above what it uses.
TEST(GltfLimits, AMeshThatDoesNotFitInMemoryIsRefusedWithALine)
{
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
    GTEST_SKIP() << "the address sanitizer reserves address space of its own";
#endif
#endif
    ScopedTempDir dir;
    GltfWriter gltf;
    gltf.addFloats({0, 0, 0}, "VEC3"); // the container wants a buffer
    // Exactly at the limit, which still counts as allowed: the largest request of this kind that
    // reaches the allocation.
    const int32_t position = gltf.add("accessors", unbacked(kGltfUnbackedElementLimit, "VEC3"));
    gltf.add("meshes", {{"primitives", json::array({{{"attributes", {{"POSITION", position}}}}})}});
    const std::vector<uint8_t> bytes = gltf.glb();
    tinygltf::Model model;
    std::string error;
    ASSERT_TRUE(gltfParse(bytes.data(), bytes.size(), {}, model, error)) << error;
    // Has to pass, otherwise the import could be refused for its size and the test would say
    // nothing about memory.
    ASSERT_TRUE(gltfCheckImportLimits(model, error)) << error;
    logReset();
    logSetConsoleEcho(false);
    // The cap on address space holds for a whole process, so it is set in a child; the model
    // parsed above is carried over by the fork.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // 12 MiB of positions alone; 4 MiB more than the child holds.
        const std::string status = readTextFile("/proc/self/status");
        // The 7 skips the text "VmSize:". std::stoul passes over the blanks and stops at the unit;
        // the kernel gives the figure in kB, hence the factor of 1024.
        const size_t used = std::stoul(status.substr(status.find("VmSize:") + 7)) * 1024;
        const rlimit cap = {used + (4u << 20), used + (4u << 20)};
        setrlimit(RLIMIT_AS, &cap);
        try
        {
            // Leaves through _exit, so the child runs none of the exit handlers and flushes none
            // of the buffered output it inherited from the test runner. 0 means the import
            // returned null as it should, 1 that it made a mesh.
            _exit(gltfImportMesh("models/big.glb", model, 0) == nullptr ? 0 : 1);
        }
        catch (...)
        {
            _exit(2); // escaped: never back into the test runner
        }
    }
    int status = 0;
    // Waiting also makes sure that the child has finished writing before the log is read.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // WIFEXITED is needed as well, because a child ended by a signal, as by an abort on a failed
    // allocation, has no meaningful exit status.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    const std::string log = readTextFile(dir.path / "app_log.txt");
    EXPECT_NE(log.find("Cannot import <models/big.glb>: mesh 0 does not fit in memory"), std::string::npos) << log;
}

// Strips and fans become triangle lists with the winding of their first triangle; points and lines are left out
// with one line naming the file, the mesh, the primitive and its mode, while the mesh's triangles still load.
TEST(GltfLimits, StripsAndFansBecomeListsAndPointsAndLinesAreLeftOutWithALine)
{
    ScopedTempDir dir;
    const struct
    {
        const char* what;
        // The glTF primitive mode: 0 points, 1 lines, 3 line strip, 4 triangles, 5 triangle strip,
        // 6 triangle fan.
        int mode;
        std::vector<uint32_t> order; // of the quad's vertices; empty: no index accessor, the vertices in order
        // Numbered within the quad. In a strip every second triangle swaps its last two corners to
        // keep the winding: 0 1 2 3 gives 0 1 2 and then 1 3 2. A fan puts its centre last: 0 1 3
        // 2 gives 1 3 0 and 3 2 0. Two indices make no triangle, and no line is logged for that.
        std::vector<uint32_t> triangles;
        const char* line; // empty: none
    } cases[] = {
        {"list", 4, {0, 1, 2, 2, 1, 3}, {0, 1, 2, 2, 1, 3}, ""},
        {"strip", 5, {0, 1, 2, 3}, {0, 1, 2, 1, 3, 2}, ""},
        {"strip without indices", 5, {}, {0, 1, 2, 1, 3, 2}, ""},
        {"strip of five", 5, {0, 1, 2, 3, 0}, {0, 1, 2, 1, 3, 2, 2, 3, 0}, ""},
        {"fan", 6, {0, 1, 3, 2}, {1, 3, 0, 3, 2, 0}, ""},
        {"fan too short", 6, {0, 1}, {}, ""},
        {"points", 0, {0, 1, 2, 3}, {}, "primitive 1 is points (mode 0): only triangles are imported"},
        {"lines", 1, {0, 1, 2, 3}, {}, "primitive 1 is lines (mode 1): only triangles are imported"},
        {"line strip", 3, {}, {}, "primitive 1 is a line strip (mode 3): only triangles are imported"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        logReset();
        logSetConsoleEcho(false);
        GltfWriter gltf;
        // A triangle list first (other positions): the quad's indices come after its three vertices.
        const int32_t triangle = gltf.addFloats({0, 0, 1, 1, 0, 1, 0, 1, 1}, "VEC3");
        // Corners 0 to 3 are (0,0), (1,0), (0,1) and (1,1), so 0 1 2 and 1 3 2 turn the same way.
        const int32_t quad = gltf.addFloats({0, 0, 0, 1, 0, 0, 0, 1, 0, 1, 1, 0}, "VEC3");
        json primitive = {{"attributes", {{"POSITION", quad}}}, {"mode", c.mode}};
        if (!c.order.empty())
            primitive["indices"] = gltf.addIndices(c.order);
        gltf.add("meshes",
                 {{"name", "quad"},
                  {"primitives",
                   json::array({{{"attributes", {{"POSITION", triangle}}}, {"indices", gltf.addIndices({0, 1, 2})}},
                                primitive})}});
        const std::vector<uint8_t> bytes = gltf.glb();
        tinygltf::Model model;
        std::string error;
        ASSERT_TRUE(gltfParse(bytes.data(), bytes.size(), {}, model, error)) << error;
        ASSERT_TRUE(gltfValidate(model, error)) << error;
        GltfMeshData mesh;
        ASSERT_TRUE(gltfReadMesh("models/t.glb", model, 0, mesh, error)) << error;
        // The triangle's 3 vertices and the quad's 4. The number is the same for points and lines:
        // their vertices are made although no index refers to them.
        EXPECT_EQ(mesh.vertexCount, 7u);
        std::vector<uint32_t> expected = {0, 1, 2};
        // Moves the row's triangles past the first primitive's vertices; the fan's 1 3 0 becomes 4
        // 6 3. Rows without triangles leave just 0 1 2.
        for (uint32_t index : c.triangles)
            expected.push_back(index + 3);
        ASSERT_EQ(mesh.surfaces.size(), 1u);
        EXPECT_EQ(mesh.surfaces[0].indices, expected);
        const std::string log = readTextFile(dir.path / "app_log.txt");
        // Used only when the row expects a line; otherwise it is no more than the prefix, and the
        // log is searched for "only triangles" instead.
        const std::string line = std::string("<models/t.glb> mesh 0 \"quad\" ") + c.line;
        if (*c.line)
        {
            EXPECT_NE(log.find(line), std::string::npos) << log;
            EXPECT_EQ(log.find(line, log.find(line) + 1), std::string::npos) << log;
        }
        else
            EXPECT_EQ(log.find("only triangles"), std::string::npos) << log;
    }
}

// Files refused or read in part for a reason a user can act on: one line naming the file and the reason.
TEST(GltfLimits, OlderVersionsRequiredExtensionsAndWrongTypesAreNamed)
{
    ScopedTempDir dir;
    std::filesystem::create_directories(dir.path / "assets");
    dataSetBasePath("assets/");
    // A glTF 1.0 binary: version 1 in the header, then the length of the JSON content and its format (0).
    const std::string older = R"({"asset": {"version": "1.0"}, "meshes": {"m": {"primitives": []}}})";
    std::string binary = "glTF";
    // The 20 bytes are the magic and these four words, so the second word is the length of the
    // whole file. The words are copied as they lie in memory, which matches the little-endian
    // format on a little-endian machine.
    for (uint32_t word : {1u, uint32_t(20 + older.size()), uint32_t(older.size()), 0u})
        binary.append(reinterpret_cast<const char*>(&word), 4);
    binary += older;
    auto edited = [](const std::function<void(GltfWriter&)>& edit)
    {
        const std::vector<uint8_t> bytes = triangleGlb(edit);
        return std::string(bytes.begin(), bytes.end());
    };
    // An unedited, valid file, which two rows below cut short. Its header keeps the full length,
    // and that is how the cut at byte 100 can be noticed.
    const std::string whole = edited([](GltfWriter&) {});
    // A binary file whose header agrees with its size, around a JSON chunk that stops inside an object.
    std::string damagedChunk = "glTF";
    // Eleven characters long, so the text ends at column 12, one past the last character, which is
    // the position the message has to name.
    const std::string cutJson = "{\"asset\":  ";
    // A version 2 header with its first chunk: version, file length, chunk length and the chunk
    // type 0x4E4F534A, the letters JSON. The lengths are right, so only the JSON itself can be at
    // fault.
    for (uint32_t word : {2u, uint32_t(20 + cutJson.size()), uint32_t(cutJson.size()), 0x4E4F534Au})
        damagedChunk.append(reinterpret_cast<const char*>(&word), 4);
    damagedChunk += cutJson;
    const struct
    {
        const char* what;
        // Plain JSON and binary content are both written under the name t.glb, so the reader has
        // to tell them apart by content and not by extension.
        std::string file;
        bool accepted;
        // Searched for wherever it stands in the log. Accepted rows have one too: the file loads,
        // but what was passed over is reported.
        std::string line;
    } cases[] = {
        {"a glTF 1.0 binary", binary, false, "Cannot import <t.glb>: it is glTF 1.0; only glTF 2.0 is read"},
        {"version 2 as a whole number", R"({"asset": {"version": 2}, "meshes": []})", false,
         "Cannot import <t.glb>: its \"asset\" \"version\" is the number 2, where text such as \"2.0\" belongs"},
        {"version 2.0 as a number", R"({"asset": {"version": 2.0}, "meshes": []})", false,
         "Cannot import <t.glb>: its \"asset\" \"version\" is the number 2.0, where text such as \"2.0\" belongs"},
        {"no version", R"({"asset": {"generator": "x"}})", false,
         "Cannot import <t.glb>: its \"asset\" has no \"version\""},
        {"no asset", R"({"meshes": []})", false, "Cannot import <t.glb>: it has no \"asset\" object"},
        {"text that ends early", "{\n  \"asset\": {\"version\": \"2.0\"},\n  \"meshes\": [", false,
         "Cannot import <t.glb>: it is not valid JSON: line 3, column 14: the text ends early"},
        {"a stray character", "{\"asset\": {\"version\": \"2.0\"}}}", false,
         "Cannot import <t.glb>: it is not valid JSON: line 1, column 30: '}' is not expected there"},
        {"a cut binary file", whole.substr(0, 100), false,
         fmt::format("Cannot import <t.glb>: it ends at byte 100 where its header says {0}", whole.size())},
        {"a binary file cut inside its header", whole.substr(0, 14), false,
         "Cannot import <t.glb>: it ends at byte 14, inside its 20-byte header"},
        {"a damaged JSON chunk", damagedChunk, false,
         "Cannot import <t.glb>: its JSON chunk is not valid JSON: line 1, column 12: the text ends early"},
        {"a version given as a number", R"({"asset": {"version": 1.0}, "meshes": {}})", false,
         "Cannot import <t.glb>: it is glTF 1.0; only glTF 2.0 is read"},
        {"a required extension",
         edited([](GltfWriter& g) { g.document["extensionsRequired"] = {"KHR_draco_mesh_compression"}; }), false,
         "Cannot import <t.glb>: it requires the extension KHR_draco_mesh_compression, which this program does not "
         "read"},
        {"primitives as an object",
         edited(
             [](GltfWriter& g) {
                 // The list level around the primitive is left out on purpose: nested pairs that
                 // start with a string become a JSON object. The triangle's own mesh is number 0,
                 // so the message names mesh 1.
                 g.document["meshes"].push_back({{"primitives", {{"attributes", {{"POSITION", 0}}}}}});
             }),
         true, "<t.glb>: mesh 1 \"primitives\" is of type object, not a list; passed over"},
        {"a texture index of -1 and a scene named by text",
         edited(
             [](GltfWriter& g)
             {
                 // Two wrong values in one file must still give one line, which names the scene
                 // and counts the texture index as "1 more".
                 g.document["materials"] = {{{"normalTexture", {{"index", -1}}}}};
                 g.document["scene"] = "hello";
             }),
         true, "<t.glb>: the file's \"scene\" is \"hello\", not an index (and 1 more such values); passed over"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        logReset();
        logSetConsoleEcho(false);
        writeTextFile(dir.path / "assets/t.glb", c.file);
        tinygltf::Model model;
        EXPECT_EQ(gltfReadFile("t.glb", model, "test"), c.accepted);
        const std::string log = readTextFile(dir.path / "app_log.txt");
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
        // Searches from the end of the expected line, so the file name inside that line does not
        // count and a further line naming the file makes the test fail.
        EXPECT_EQ(log.find("<t.glb>", log.find(c.line) + c.line.size()), std::string::npos) << log;
    }
}
