/*
 * Imports glTF files that the tests write into the fixture's asset folder, and checks the
 * registered resources, the log lines and the effect of loading again or reloading. Builders make
 * the bytes, writeAsset stores them, loadGltfScene imports them, and meshResource finds a mesh
 * under a name made of the file, the mesh index and the mesh name. A malformed document makes the
 * load fail, while a mesh refused on its own leaves the load successful, so those tests judge by
 * the registry and the log. Log counts add up over a test until logReset.
 */
#include "engine/api/asset_shader_test.h"
#include "import_fixture.h"
#include "platform/gltf_reader.h"
#include "scene/gltf_import.h"
#include "scene/gltf_scene.h"
#include "scene/import_loaders.h"
#include "scene/object.h"
#include "tools/model_writers.h"

#include <cmath>
#include <cstring>
#include <fmt/format.h>
#include <functional>
#include <meshoptimizer.h>
#include <set>
#include <turbojpeg.h>

using json = nlohmann::json;

namespace
{
// A unit quad in z = 0 (two triangles) with normals, as glTF text with its buffer embedded; `edit` changes the
// finished document.
std::string quadGltf(const std::function<void(json&)>& edit = {})
{
    GltfWriter gltf;
    // The order of these calls fixes the accessor numbers that the edits in other tests rely on: 0
    // is positions, 1 normals and 2 indices.
    const int32_t position = gltf.addFloats({0, 0, 0, 1, 0, 0, 1, 1, 0, 0, 1, 0}, "VEC3");
    const int32_t normal = gltf.addFloats({0, 0, 1, 0, 0, 1, 0, 0, 1, 0, 0, 1}, "VEC3");
    const int32_t indices = gltf.addIndices({0, 1, 2, 0, 2, 3});
    gltf.add("materials", {{"name", "paint"}});
    gltf.add("meshes", {{"name", "quad"},
                        {"primitives", json::array({{{"attributes", {{"POSITION", position}, {"NORMAL", normal}}},
                                                     {"indices", indices},
                                                     {"material", 0}}})}});
    gltf.add("nodes", {{"name", "quad"}, {"mesh", 0}});
    gltf.add("scenes", {{"nodes", {0}}});
    // The finished text is parsed again so that an edit sees the buffers, views and accessors the
    // writer made, and can change any of them.
    json doc = json::parse(gltf.text());
    // Calling an empty std::function would throw, so the default of no edit is tested for.
    if (edit)
        edit(doc);
    return doc.dump();
}

// The attribute has to be present and made of floats: the index is used unchecked, and the -1 of a
// missing name would become a huge subscript.
std::vector<float> floatsOf(const GeometryInformation* geometry, const char* name)
{
    const float* data = reinterpret_cast<const float*>(geometryFindAttributeData(geometry, name));
    const int32_t index = geometryFindAttribute(geometry, name);
    const size_t n = size_t(geometry->vertexCount) * size_t(geometry->attributes[size_t(index)].components);
    return {data, data + n};
}

// A 32 x 32 grid named "grid", gently curved so that simplification has error to weigh.
std::vector<uint8_t> curvedGridGlb()
{
    // 33 points a side make 32 x 32 cells of two triangles, 2048 in all, the number the level of
    // detail test starts from.
    constexpr int n = 33;
    std::vector<float> positions;
    std::vector<uint32_t> indices;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            positions.insert(positions.end(), {float(x), float(y), 0.02f * std::sin(float(x) * 0.3f)});
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x)
        {
            // The corner with the lowest index in the cell. The two triangles share the diagonal
            // from a + 1 to a + n and have the same winding.
            const uint32_t a = uint32_t(y * n + x);
            indices.insert(indices.end(), {a, a + 1, a + uint32_t(n), a + 1, a + uint32_t(n) + 1, a + uint32_t(n)});
        }
    GltfWriter gltf;
    const int32_t position = gltf.addFloats(positions, "VEC3");
    gltf.add("meshes",
             {{"name", "grid"},
              {"primitives",
               json::array({{{"attributes", {{"POSITION", position}}}, {"indices", gltf.addIndices(indices)}}})}});
    return gltf.glb();
}

// A glb of one mesh: a fan of `sides` triangles around the origin, whose vertex count tells files apart.
std::vector<uint8_t> fanGlb(const char* mesh, int sides)
{
    GltfWriter gltf;
    // The centre comes first, so a fan of n sides has n + 1 vertices: 3 sides give the 4 that
    // later tests look for.
    std::vector<float> positions = {0, 0, 0};
    std::vector<uint32_t> indices;
    for (int i = 0; i < sides; ++i)
    {
        positions.insert(positions.end(), {std::cos(float(i)), std::sin(float(i)), 0});
        // The modulo closes the fan: with 3 sides the last triangle is (0, 3, 1) and not (0, 3,
        // 4), which would point past the vertices.
        indices.insert(indices.end(), {0, uint32_t(i + 1), uint32_t((i + 1) % sides + 1)});
    }
    const int32_t position = gltf.addFloats(positions, "VEC3");
    gltf.add("meshes",
             {{"name", mesh},
              {"primitives",
               json::array({{{"attributes", {{"POSITION", position}}}, {"indices", gltf.addIndices(indices)}}})}});
    return gltf.glb();
}

// The lookup is by name and type together, which is what makes the cast valid. A mesh that was
// refused or not yet loaded gives null, and several tests check for that.
ObjectListResource* meshResource(const std::string& name)
{
    return static_cast<ObjectListResource*>(get_by_name_type(name, PinTypeObjects));
}
} // namespace

TEST_F(ImportTest, SkinnedColumnImportsItsLayoutSkeletonAndImageAndASecondLoadReusesThem)
{
    writeAsset("models/column.glb", sampleSkinnedGlb());
    // The program that fills the image's mips, from the repository (linked, not copied).
    std::filesystem::copy(std::filesystem::path(QV_ASSETS_DIR) / "shaders", dir.path / "assets/shaders",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links);
    ASSERT_TRUE(loadGltfScene("models/column.glb"));
    ObjectListResource* mesh = meshResource("column.glb/mesh/0/column");
    ASSERT_NE(mesh, nullptr);
    // The list holds the full mesh first and its levels of detail after it, so the number of
    // objects may be more than one.
    ASSERT_GE(mesh->objects.size(), 1u);
    const Object* object = mesh->objects[0];
    const GeometryInformation* geometry = object->geometry;
    std::vector<std::string> names;
    for (const VertexAttributeDesc& attribute : geometry->attributes)
        names.push_back(attribute.name);
    EXPECT_EQ(names, (std::vector<std::string>{"VTXNormals", "VTXCoords", "VTXAlbedo", "VTXUV0", "VTXBonesWeights",
                                               "VTXCoordsCopy", "VTXNormalsCopy"}));
    // The copies start out equal to the attributes they repeat.
    EXPECT_EQ(floatsOf(geometry, "VTXCoordsCopy"), floatsOf(geometry, "VTXCoords"));
    EXPECT_EQ(floatsOf(geometry, "VTXNormalsCopy"), floatsOf(geometry, "VTXNormals"));
    EXPECT_EQ(object->name, "column");
    ASSERT_EQ(geometry->surfaces.size(), 1u);
    EXPECT_EQ(geometry->surfaces[0]->name, "column");
    EXPECT_EQ(geometry->surfaces[0]->triangleCount, 26u);
    EXPECT_FLOAT_EQ(geometry->surfaces[0]->diffuse[1], 1.0f);
    EXPECT_FLOAT_EQ(object->boundsMax.y, 3.0f);

    // The top ring follows joint 1 alone: joint 0 weight 0, joint 1 weight 65535, in that order.
    const uint16_t* bones = reinterpret_cast<const uint16_t*>(geometryFindAttributeData(geometry, "VTXBonesWeights"));
    // Each vertex has eight 16-bit values, four pairs of joint and weight, so this is vertex 12,
    // the first of the top ring.
    const uint16_t* top = bones + 12 * 8;
    EXPECT_EQ(std::vector<uint16_t>(top, top + 4), (std::vector<uint16_t>{0, 0, 1, 65535}));

    const GltfScene* scene = object->gltfScene;
    ASSERT_NE(scene, nullptr);
    EXPECT_EQ(scene->nodes.size(), 3u);
    EXPECT_EQ(scene->roots.size(), 2u);
    ASSERT_EQ(scene->skins.size(), 1u);
    EXPECT_EQ(scene->skins[0]->joints[1]->name, "upper");
    // The y translation sits in element 7 when a matrix is stored by rows; in glTF's column order
    // it would be element 13.
    EXPECT_FLOAT_EQ(scene->skins[0]->inverseBindMatrices[1].m[7], -1.5f); // converted to rows
    ASSERT_EQ(scene->animations.size(), 1u);
    EXPECT_FLOAT_EQ(scene->animations[0]->duration, 10.0f);
    const auto* image = static_cast<TextureResource*>(get_by_name_type("column.glb/images/0/checker", PinTypeTexture));
    ASSERT_NE(image, nullptr);
    ASSERT_NE(image->texture, nullptr);
    // The 8 x 8 checker's last mip is the mean of its two colours.
    ASSERT_EQ(image->texture->mips, 4);
    // 8 x 8 halves to 4, 2 and 1, which makes four mips, so level 3 is a single texel.
    const std::array<float, 4> mean = readTexels(image->texture, 3, 0)[0];
    EXPECT_NEAR(mean[0], 150.0f / 255.0f, 0.03f);
    EXPECT_NEAR(mean[1], 155.0f / 255.0f, 0.03f);

    EXPECT_EQ(mesh->importedScene.get(), scene);
    // A weak pointer watches the first scene without keeping it alive; a shared one would itself
    // stop the scene from being freed.
    const std::weak_ptr<GltfScene> first = mesh->importedScene;
    // Taken before the second load, to show that loading the same file again adds no resource.
    const size_t registered = currentRegistry->resources.size();
    ASSERT_TRUE(loadGltfScene("models/column.glb"));
    EXPECT_EQ(meshResource("column.glb/mesh/0/column"), mesh);
    EXPECT_EQ(currentRegistry->resources.size(), registered);
    EXPECT_EQ(logCount("Texture column.glb/images/0/checker was already loaded. Skipping"), 1u);
    // Re-pointed at the new record; the first one, held by nothing else, is freed.
    ASSERT_NE(mesh->importedScene, nullptr);
    EXPECT_EQ(mesh->objects[0]->gltfScene, mesh->importedScene.get());
    EXPECT_TRUE(first.expired());
}

// A glTF file's images read as JPEG as well as PNG, inside the file or beside it; one that cannot be read is named
// with the file that names it.
TEST_F(ImportTest, ImagesOfTheFileReadAsJpegAndOnesThatCannotBeReadNameTheFile)
{
    // The images get their mips from a shader program, so the shaders have to be in the asset
    // folder before the file is loaded.
    std::filesystem::copy(std::filesystem::path(QV_ASSETS_DIR) / "shaders", dir.path / "assets/shaders",
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::create_hard_links);
    // 16 x 8 grey and 8 x 8 progressive colour JPEGs.
    auto jpeg = [](int width, int height, bool grey)
    {
        const std::vector<uint8_t> pixels(size_t(width * height * (grey ? 1 : 3)), 200);
        tjhandle encoder = tjInitCompress();
        // A null buffer makes the encoder allocate one, which has to go back through tjFree; the
        // bytes are copied into the vector before that.
        unsigned char* bytes = nullptr;
        unsigned long size = 0;
        EXPECT_EQ(tjCompress2(encoder, pixels.data(), width, 0, height, grey ? TJPF_GRAY : TJPF_RGB, &bytes, &size,
                              grey ? TJSAMP_GRAY : TJSAMP_420, 90, grey ? 0 : TJFLAG_PROGRESSIVE),
                  0);
        std::vector<uint8_t> out(bytes, bytes + size);
        tjFree(bytes);
        tjDestroy(encoder);
        return out;
    };
    const std::vector<uint8_t> inside = jpeg(16, 8, true), beside = jpeg(8, 8, false);
    writeAsset("models/beside.jpg", beside);
    GltfWriter gltf;
    gltf.add(
        "images",
        {{"name", "inside"}, {"mimeType", "image/jpeg"}, {"bufferView", gltf.addView(inside.data(), inside.size())}});
    // An image without a name is registered under the file name of its uri, as the expected names
    // below show.
    gltf.add("images", {{"uri", "beside.jpg"}});
    gltf.add("images", {{"uri", "missing.jpg"}});
    const char junk[] = "not an image at all";
    // The bytes claim to be a PNG and are not, so it is the decoding that fails, not the finding
    // of the data.
    gltf.add("images", {{"name", "junk"}, {"mimeType", "image/png"}, {"bufferView", gltf.addView(junk, sizeof(junk))}});
    writeAsset("models/pictures.glb", gltf.glb());
    ASSERT_TRUE(loadGltfScene("models/pictures.glb"));
    const struct
    {
        const char* name;
        int32_t width, height; // 0: no texture
        const char* line;      // empty: none
    } cases[] = {
        {"pictures.glb/images/0/inside", 16, 8, ""},
        {"pictures.glb/images/1/beside.jpg", 8, 8, ""},
        {"pictures.glb/images/2/missing.jpg", 0, 0,
         "Failed to open file <models/missing.jpg> named by <models/pictures.glb>: No such file or directory"},
        {"pictures.glb/images/3/junk", 0, 0,
         "<models/pictures.glb>: image pictures.glb/images/3/junk cannot be decoded: Neither a png nor a jpeg file"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        const auto* image = static_cast<TextureResource*>(get_by_name_type(c.name, PinTypeTexture));
        ASSERT_NE(image, nullptr);
        // An image that could not be read is still registered, but without a texture. Code that
        // finds the resource therefore has to test its texture too.
        EXPECT_EQ(image->texture != nullptr, c.width > 0);
        if (image->texture)
        {
            EXPECT_EQ(image->texture->width, c.width);
            EXPECT_EQ(image->texture->height, c.height);
        }
        if (*c.line)
        {
            EXPECT_EQ(logCount(c.line), 1u) << log();
        }
    }
    EXPECT_EQ(logCount("models/missing.jpg"), 1u) << log(); // one line, with its reason
    // The two that did not load are not among its images.
    EXPECT_EQ(logCount("Loaded <models/pictures.glb>: 0 meshes made (0 vertices, 0 triangles), 0 refused, 0 loaded "
                       "before; 2 images, 0 nodes, 0 skins, 0 animations"),
              1u)
        << log();
}

TEST_F(ImportTest, PrimitivesShareSurfacesByMaterialAndOnlyMeshesWithoutNormalsGetComputedOnes)
{
    // Mesh 0: the quad twice with the same material, the second copy without normals and with TEXCOORD_1 only.
    // Mesh 1: the quad without any normal.
    writeAsset("two.gltf",
               quadGltf(
                   [](json& doc)
                   {
                       // Copies, not references: the array they come from is appended to below,
                       // which may move its elements.
                       json first = doc["meshes"][0]["primitives"][0];
                       json second = first;
                       second["attributes"].erase("NORMAL");
                       // The number of accessors is read before the new one is pushed, so it is
                       // the index that accessor will get, 3 in the quad's document.
                       second["attributes"]["TEXCOORD_1"] = doc["accessors"].size();
                       // An accessor without a buffer view is valid glTF and reads as zeros, so no
                       // bytes have to be added to the buffer.
                       doc["accessors"].push_back({{"componentType", 5126}, {"count", 4}, {"type", "VEC2"}});
                       doc["meshes"][0]["primitives"].push_back(second);
                       json bare = first;
                       bare["attributes"].erase("NORMAL");
                       doc["meshes"].push_back({{"primitives", {bare}}});
                   }));
    ASSERT_TRUE(loadGltfScene("two.gltf"));
    const GeometryInformation* shared = meshResource("two.gltf/mesh/0/quad")->objects[0]->geometry;
    // Each primitive brings its own 4 vertices, even though both use the same accessor, while
    // their triangles go into one surface because the material is the same.
    ASSERT_EQ(shared->vertexCount, 8u);
    ASSERT_EQ(shared->surfaces.size(), 1u);
    const Surface* surface = shared->surfaces[0];
    ASSERT_EQ(surface->triangleCount, 4u);
    // Triangles 0 and 1 come from the first copy. Triangle 2 is the first of the second copy, (0,
    // 1, 2) moved up by the 4 vertices before it.
    const uint32_t* third = surfaceTrianglePtr(surface, 2);
    EXPECT_EQ(std::vector<uint32_t>(third, third + 3), (std::vector<uint32_t>{4, 5, 6}));
    // Neither copy has TEXCOORD_0, yet the attribute exists and holds zeros.
    for (float uv : floatsOf(shared, "VTXUV0"))
        EXPECT_EQ(uv, 0.0f);
    const std::vector<float> normals = floatsOf(shared, "VTXNormals");
    EXPECT_EQ(normals[2], 1.0f);
    EXPECT_EQ(normals[4 * 3 + 2], 0.0f); // one primitive had normals: none are computed

    // A mesh without a name is registered under a placeholder, while its surface still takes the
    // name of its material.
    const Object* bare = meshResource("two.gltf/mesh/1/<unnamed>")->objects[0];
    EXPECT_EQ(bare->name, "<unnamed>");
    EXPECT_EQ(bare->geometry->surfaces[0]->name, "paint");
    // The quad lies in z = 0, so its computed normal is along z; the sign is left open.
    EXPECT_NEAR(std::fabs(floatsOf(bare->geometry, "VTXNormals")[2]), 1.0f, 1e-5f);
}

TEST_F(ImportTest, MalformedFilesAreRefusedWithOneLineAndNothingRegistered)
{
    // This file exists one level above the asset folder, so that a refusal of its path cannot be
    // confused with a file that is missing.
    writeTextFile(dir.path / "secret.bin", std::string(48, 'x'));
    // Makes an edit that points the buffer at another uri. The escaped cases matter because %2E%2E
    // decodes to two dots, so a check on the raw text alone would let it through.
    auto outside = [](const char* uri) { return [uri](json& doc) { doc["buffers"][0]["uri"] = uri; }; };
    // Each edit breaks one thing in a valid quad, and the reason is a part of the log line it
    // should cause. Cutting the positions to a count of 2, for example, leaves indices up to 3
    // that point past them.
    const struct
    {
        const char* what;
        std::function<void(json&)> edit;
        const char* reason;
    } cases[] = {
        {"accessor past its view", [](json& doc) { doc["accessors"][0]["count"] = 40; },
         "reaches past its buffer view"},
        {"view past its buffer", [](json& doc) { doc["bufferViews"][1]["byteLength"] = 4000; },
         "lies outside its buffer"},
        {"index past the vertices", [](json& doc) { doc["accessors"][0]["count"] = 2; }, "index past its 2 vertices"},
        {"positions of 2^31 without a view",
         [](json& doc)
         {
             // Without a view the accessor needs no bytes, so a tiny file can ask for 2147483648
             // vertices. The refusal has to come from the count, before memory is taken for it.
             doc["accessors"][0].erase("bufferView");
             doc["accessors"][0]["count"] = uint64_t(1) << 31;
         },
         "mesh 0 makes 2147483648 vertices"},
        {"positions of two components", [](json& doc) { doc["accessors"][0]["type"] = "VEC2"; },
         "POSITION has an accessor unfit"},
        {"float indices", [](json& doc) { doc["accessors"][2]["componentType"] = 5126; }, "unfit for indices"},
        {"missing material", [](json& doc) { doc["meshes"][0]["primitives"][0]["material"] = 3; }, "missing material"},
        {"meshes that are not a list", [](json& doc) { doc["meshes"] = doc["meshes"][0]; },
         "its \"meshes\" is of type object, not a list"},
        {"missing buffer file", outside("absent.bin"), "cannot be read"},
        {"short buffer", [](json& doc) { doc["buffers"][0]["byteLength"] = 4096; }, "Failed to decode"},
        {"node cycle",
         [](json& doc)
         {
             // Node 0 has child 1 and node 1 has child 0, so a walk down the children would not
             // end.
             doc["nodes"][0]["children"] = {1};
             doc["nodes"].push_back({{"children", {0}}});
         },
         "cycle"},
        {"two parents",
         [](json& doc)
         {
             // The two added nodes, 1 and 2, both claim node 0, which would leave its parent
             // undecided.
             doc["nodes"].push_back({{"children", {0}}});
             doc["nodes"].push_back({{"children", {0}}});
         },
         "two parents"},
        {"parent path", outside("../secret.bin"), "is refused"},
        {"escaped parent path", outside("%2E%2E/secret.bin"), "is refused"},
        {"absolute path", outside("/etc/hostname"), "is refused"},
        {"control character", outside("a%01b.bin"), "is refused"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Clears the lines of the case before, since the counts below are for one case alone.
        logReset();
        std::string text = quadGltf(c.edit);
        writeAsset("bad.gltf", text);
        EXPECT_FALSE(loadGltfScene("bad.gltf"));
        // Reloading reads and checks the file as well, so it fails in the same way and adds a line
        // of its own.
        EXPECT_FALSE(reloadGltfMeshes("bad.gltf"));
        EXPECT_TRUE(currentRegistry->resources.empty());
        const std::string line = log();
        EXPECT_NE(line.find("Cannot import <bad.gltf>: "), std::string::npos) << line;
        EXPECT_NE(line.find(c.reason), std::string::npos) << line;
        EXPECT_EQ(logCount("Cannot import"), 2u); // one for each call
    }
    // The file outside the asset folder was never opened.
    EXPECT_EQ(readTextFile(dir.path / "resources_used.txt").find("secret"), std::string::npos);
}

TEST_F(ImportTest, ReloadReplacesRegisteredMeshesAndKeepsTheirSkeleton)
{
    writeAsset("models/column.glb", sampleSkinnedGlb());
    ASSERT_TRUE(loadGltfScene("models/column.glb"));
    ObjectListResource* before = meshResource("column.glb/mesh/0/column");
    // Kept from before the reload, to show that the new mesh points at the same scene and not at a
    // second one read from the file.
    GltfScene* scene = before->objects[0]->gltfScene;
    // Keeps the last pair it was told of, old resource first and new one second.
    struct Listener : ResourceReplacedListener
    {
        void onResourceReplaced(Resource* a, Resource* b) override { seen = {a, b}; }
        std::pair<Resource*, Resource*> seen;
    } listener;
    currentRegistry->replacedListeners.push_back(&listener);
    ASSERT_TRUE(reloadGltfMeshes("models/column.glb"));
    ObjectListResource* after = meshResource("column.glb/mesh/0/column");
    // The reload makes a new resource instead of refilling the old one, so whoever holds the old
    // pointer has to follow the notification.
    EXPECT_NE(after, before);
    EXPECT_EQ(listener.seen, (std::pair<Resource*, Resource*>{before, after}));
    EXPECT_EQ(after->objects[0]->gltfScene, scene);
    EXPECT_EQ(after->importedScene.get(), scene);
    EXPECT_EQ(logCount("Loaded <models/column.glb>: 1 meshes made again, 0 refused"), 1u) << log();
    // The listener lives on this function's stack, so it must leave the list before the test
    // returns; otherwise a later replacement would call through a dead pointer.
    currentRegistry->replacedListeners.clear();
}

TEST_F(ImportTest, LevelsOfDetailHalveTheTrianglesUntilTheSimplifierMissesItsTarget)
{
    writeAsset("grid.glb", curvedGridGlb());
    ASSERT_TRUE(loadGltfScene("grid.glb"));
    const ObjectListResource* mesh = meshResource("grid.glb/mesh/0/grid");
    // The full mesh and at least two coarser levels, at most four. The exact number is up to the
    // simplifier, which decides when a target is missed.
    ASSERT_GE(mesh->objects.size(), 3u);
    ASSERT_LE(mesh->objects.size(), 5u);
    EXPECT_EQ(geometryTriangleCount(mesh->objects[0]->geometry), 2048);
    for (size_t level = 1; level < mesh->objects.size(); ++level)
    {
        const int32_t triangles = geometryTriangleCount(mesh->objects[level]->geometry);
        // Each level aims at half the triangles of the one before and gets a tenth of slack: level
        // 1 may have up to 1126 and level 2 up to 563.
        EXPECT_LE(float(triangles), 2048.0f * std::pow(0.5f, float(level)) * 1.1f) << "level " << level;
        EXPECT_GT(triangles, 0);
        // Levels below the first have no name of their own.
        EXPECT_TRUE(mesh->objects[level]->name.empty());
    }
}

TEST_F(ImportTest, LevelsOfDetailThatDoNotFitInMemoryRefuseTheMeshWithOneLine)
{
    writeAsset("grid.glb", curvedGridGlb());
    // The simplifier's every allocation fails.
    meshopt_setAllocator([](size_t) -> void* { throw std::bad_alloc(); }, [](void*) {});
    // The result is stored rather than checked here, so that the normal allocator is back before
    // anything else runs.
    const bool loaded = loadGltfScene("grid.glb");
    // The allocator is global to the library, and leaving the failing one in place would break the
    // tests that run after this one.
    meshopt_setAllocator(::operator new, ::operator delete);
    // Running out of memory for one mesh refuses that mesh only; the file as a whole still counts
    // as loaded.
    EXPECT_TRUE(loaded);
    EXPECT_EQ(meshResource("grid.glb/mesh/0/grid"), nullptr);
    EXPECT_EQ(logCount("Cannot import <grid.glb>: mesh 0 does not fit in memory"), 1u);
}

TEST_F(ImportTest, MaterialsBeyondSixtyFourJoinTheLastSurfaceWithOneWarning)
{
    writeAsset("many.gltf", quadGltf(
                                [](json& doc)
                                {
                                    // Copied before the list is emptied on the next line, since it
                                    // is the pattern for all 70 primitives.
                                    json primitive = doc["meshes"][0]["primitives"][0];
                                    doc["meshes"][0]["primitives"] = json::array();
                                    for (int m = 0; m < 70; ++m)
                                    {
                                        doc["materials"].push_back({{"name", fmt::format("m{0}", m)}});
                                        // Material 0 is the quad's own "paint", which no primitive
                                        // uses here, so the new ones start at 1.
                                        primitive["material"] = m + 1;
                                        doc["meshes"][0]["primitives"].push_back(primitive);
                                    }
                                }));
    ASSERT_TRUE(loadGltfScene("many.gltf"));
    const GeometryInformation* geometry = meshResource("many.gltf/mesh/0/quad")->objects[0]->geometry;
    ASSERT_EQ(geometry->surfaces.size(), 64u);
    // The first 63 materials take surfaces 0 to 62. The other 7, m63 to m69, share surface 63,
    // with two triangles each.
    EXPECT_EQ(geometry->surfaces[63]->triangleCount, 2u * 7u);
    EXPECT_EQ(logCount("has more than 64 materials"), 1u);
}

TEST(GltfUri, DecodingAndFileNames)
{
    // A plus sign becomes a space. An escape cut short is kept as it stands, while one with two
    // characters that are not hex digits gives a zero byte.
    const std::pair<const char*, std::string> decoded[] = {
        {"a%20b+c", "a b c"}, {"%41%4a", "AJ"}, {"50%", "50%"}, {"%4", "%4"}, {"%zz", std::string(1, '\0')}};
    for (const auto& [in, out] : decoded)
        EXPECT_EQ(uriDecode(in), out) << in;
    // Decoding comes before the cut at the last slash: "a%2Fb.png" is first "a/b.png" and then
    // "b.png".
    const std::pair<const char*, const char*> files[] = {
        {"dir/my%20tex.png", "my tex.png"}, {"dir/", ""}, {"plain.png", "plain.png"}, {"a%2Fb.png", "b.png"}};
    for (const auto& [in, out] : files)
        EXPECT_EQ(uriFileName(in), out) << in;
    // Two dots are refused as a whole path segment, not as the start of a name, so "..a.png"
    // passes. An empty uri is refused, as are a drive letter and a control character.
    const std::pair<const char*, bool> safe[] = {{"tex/a.png", true}, {"../a.png", false}, {"a/../../b", false},
                                                 {"/abs.png", false}, {"c:/x.png", false}, {"a\tb", false},
                                                 {"..a.png", true},   {"", false}};
    for (const auto& [uri, ok] : safe)
        EXPECT_EQ(gltfUriSafe(uri), ok) << uri;
}

// A material's doubleSided marks the surfaces drawn with it; a surface without a material, or whose material says
// nothing or false, is seen from the front only.
TEST_F(ImportTest, DoubleSidedMaterialsMarkTheirSurfaces)
{
    const struct
    {
        const char* what;
        json material; // null: the primitive names none
        bool doubleSided;
    } cases[] = {
        {"double-sided", {{"name", "leaf"}, {"doubleSided", true}}, true},
        {"single-sided", {{"name", "leaf"}, {"doubleSided", false}}, false},
        {"unsaid", {{"name", "leaf"}}, false},
        {"no material", nullptr, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string file = fmt::format("{0}.gltf", c.what);
        writeAsset(file, quadGltf(
                             [&c](json& doc)
                             {
                                 if (c.material.is_null())
                                 {
                                     // Both the list and the reference have to go: a primitive
                                     // that still named material 0 would be refused for a missing
                                     // material.
                                     doc.erase("materials");
                                     doc["meshes"][0]["primitives"][0].erase("material");
                                 }
                                 else
                                     doc["materials"][0] = c.material;
                             }));
        ASSERT_TRUE(loadGltfScene(file));
        const ObjectListResource* mesh = meshResource(file + "/mesh/0/quad");
        ASSERT_NE(mesh, nullptr);
        // Every level of detail keeps the sides of the surfaces it was made from.
        for (const Object* level : mesh->objects)
            EXPECT_EQ(level->geometry->surfaces[0]->doubleSided, c.doubleSided);
    }
    // Two materials in one mesh: each surface has its own.
    writeAsset("mixed.gltf", quadGltf(
                                 [](json& doc)
                                 {
                                     // Pushed after the quad's own material, so its index is 1.
                                     doc["materials"].push_back({{"name", "card"}, {"doubleSided", true}});
                                     json second = doc["meshes"][0]["primitives"][0];
                                     second["material"] = 1;
                                     doc["meshes"][0]["primitives"].push_back(second);
                                 }));
    ASSERT_TRUE(loadGltfScene("mixed.gltf"));
    const GeometryInformation* mixed = meshResource("mixed.gltf/mesh/0/quad")->objects[0]->geometry;
    ASSERT_EQ(mixed->surfaces.size(), 2u);
    EXPECT_FALSE(mixed->surfaces[0]->doubleSided);
    EXPECT_TRUE(mixed->surfaces[1]->doubleSided);
}

// Files that share a base name are each loaded once per path. Read in a session without a list to decide, the first
// owns the names its base name makes; a later one takes its path instead, with one line naming both files, so that
// both can be drawn. Every file is also reachable by the names its path makes.
TEST_F(ImportTest, FilesSharingABaseNameAreEachLoadedAndTheLaterOnesNamedByTheirPath)
{
    // The number of sides differs from file to file, so the vertex count tells which file a mesh
    // really came from.
    auto fanNamed = [this](const std::string& path, const char* mesh, int sides)
    { writeAsset(path, fanGlb(mesh, sides)); };
    fanNamed("models/column.glb", "column", 3);
    fanNamed("models/b/column.glb", "column", 4);
    fanNamed("column.glb", "column", 5);
    // Its mesh is called "pillar", so its full name would clash with nothing. It is still named by
    // its path, because the base name of the file decides, not the names inside it.
    fanNamed("models/c/column.glb", "pillar", 6);
    const struct
    {
        const char* path;
        const char* mesh; // the name its mesh takes
        uint32_t vertices;
        const char* line; // empty: none
    } cases[] = {
        {"models/column.glb", "column.glb/mesh/0/column", 4, ""},
        {"models/b/column.glb", "models/b/column.glb/mesh/0/column", 5,
         "<models/b/column.glb> shares its base name with <models/column.glb>, whose objects take the names "
         "column.glb/...; its own are named models/b/column.glb/..."},
        {"column.glb", "./column.glb/mesh/0/column", 6,
         "<column.glb> shares its base name with <models/column.glb>, whose objects take the names column.glb/...; "
         "its own are named ./column.glb/..."},
        {"models/c/column.glb", "models/c/column.glb/mesh/0/pillar", 7,
         "<models/c/column.glb> shares its base name with <models/column.glb>, whose objects take the names "
         "column.glb/...; its own are named models/c/column.glb/..."},
    };
    std::set<const Object*> objects;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        ASSERT_TRUE(loadGltfScene(c.path));
        const ObjectListResource* mesh = meshResource(c.mesh);
        ASSERT_NE(mesh, nullptr);
        // Inserting a pointer that is already in the set reports false, which would mean that two
        // files ended up sharing one object.
        EXPECT_TRUE(objects.insert(mesh->objects[0]).second);
        EXPECT_EQ(mesh->objects[0]->geometry->vertexCount, c.vertices);
        EXPECT_EQ(logCount(fmt::format("Loaded <{0}>: 1 meshes made", c.path)), 1u) << log();
        if (*c.line)
        {
            EXPECT_EQ(logCount(c.line), 1u) << log();
        }
        else
        {
            EXPECT_EQ(logCount(fmt::format("<{0}> shares its base name", c.path)), 0u) << log();
        }
        // Every file also answers to its path. For a file at the root the path equals the base
        // name, so "./" in front tells the two apart. The text after the last slash of the
        // expected name is the mesh's own name.
        EXPECT_EQ(
            meshResource(fmt::format("{0}/mesh/0/{1}", c.path == std::string("column.glb") ? "./column.glb" : c.path,
                                     std::string(c.mesh).substr(std::string(c.mesh).rfind('/') + 1))),
            mesh);
    }
    // Looking for the names a file would make is no failed lookup of a resource.
    EXPECT_EQ(logCount("not found"), 0u) << log();
    // Read again, each file finds its own records, and says no more about its names.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.path);
        // Fetched anew for each file, because the reload at the end of the loop replaces it; after
        // that it serves only as an address to compare with.
        const ObjectListResource* before = meshResource(c.mesh);
        ASSERT_TRUE(loadGltfScene(c.path));
        EXPECT_EQ(meshResource(c.mesh), before);
        EXPECT_EQ(logCount(fmt::format("Loaded <{0}>: 0 meshes made (0 vertices, 0 triangles), 0 refused, 1 loaded "
                                       "before",
                                       c.path)),
                  1u)
            << log();
        // The log was not reset, so the 1 is the line of the first load; a 2 would mean that the
        // second load repeated it.
        EXPECT_EQ(logCount(fmt::format("<{0}> shares its base name", c.path)), *c.line ? 1u : 0u) << log();
        ASSERT_TRUE(reloadGltfMeshes(c.path));
        EXPECT_NE(meshResource(c.mesh), before);
    }
    // A file never loaded replaces nothing, though its base name is another file's.
    fanNamed("models/d/column.glb", "column", 8);
    const ObjectListResource* first = meshResource("column.glb/mesh/0/column");
    // Succeeds although there is nothing to replace; the check after it shows that the mesh under
    // the shared base name was left alone.
    ASSERT_TRUE(reloadGltfMeshes("models/d/column.glb"));
    EXPECT_EQ(meshResource("column.glb/mesh/0/column"), first);
}

// Two listed files of one base name: the base name's names go to the file listed under the name that sorts first,
// whatever the order of the list and whichever file fails to load; a name whose file did not load resolves to
// nothing, never to the other file; each loaded file is reachable by its path. A list saved again (as an editor
// session does) keeps the names.
TEST_F(ImportTest, NamesOfFilesSharingABaseNameDependNeitherOnTheListsOrderNorOnWhatLoads)
{
    importLoadersInstall();
    // The listed names and the paths sort in opposite orders: "column A" comes first by name, but
    // "b/column.glb" comes first by path. A choice made by path would therefore give the base name
    // to the wrong file.
    const json first = {{"name", "column A"}, {"path", "models/column.glb"}, {"load_on_startup", true}};
    const json second = {{"name", "column B"}, {"path", "b/column.glb"}, {"load_on_startup", true}};
    const struct
    {
        const char* what;
        json list;
        bool firstThere, secondThere;
    } cases[] = {
        {"listed in name order", {first, second}, true, true},
        {"listed in the other order", {second, first}, true, true},
        {"the first missing", {first, second}, false, true},
        {"the first missing, listed in the other order", {second, first}, false, true},
        {"the second missing", {second, first}, true, false},
    };
    int run = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Files left from the case before would make a file that should be missing load after all.
        std::filesystem::remove_all(dir.path / "assets/models");
        std::filesystem::remove_all(dir.path / "assets/b");
        // Three sides here and four below give 4 and 5 vertices, which is how the checks tell the
        // two files apart.
        if (c.firstThere)
            writeAsset("models/column.glb", fanGlb("column", 3));
        if (c.secondThere)
            writeAsset("b/column.glb", fanGlb("column", 4));
        // Read as the list says, then saved and read again by a new session.
        for (const bool saved : {false, true})
        {
            SCOPED_TRACE(saved ? "saved again" : "as written");
            // Each pass gets a project with a new number in its name, so it starts with nothing
            // registered by the pass before.
            auto session = std::make_unique<Project>(fmt::format("p{0}", run++));
            projectMakeCurrent(session.get());
            // The first pass writes the case's list. The second takes the list that the first one
            // saved under the fixture project's path and stores it where the new session will look
            // for it.
            writeAsset(session->ResourcesPath(), saved ? readTextFile(dir.path / "assets" / project->ResourcesPath())
                                                       : json({{"scene_uri_resources", c.list}}).dump());
            ASSERT_TRUE(LoadResources(session->ResourcesPath()));
            auto vertices = [](const std::string& name)
            {
                const ObjectListResource* mesh = meshResource(name);
                // A name that resolves to nothing counts as 0 vertices, so a missing file and a
                // mesh of the wrong file give different results.
                return mesh ? mesh->objects[0]->geometry->vertexCount : 0u;
            };
            // When the first file is missing this has to be 0; a 5 would mean that the base name
            // had passed to the second file.
            EXPECT_EQ(vertices("column.glb/mesh/0/column"), c.firstThere ? 4u : 0u);
            EXPECT_EQ(vertices("models/column.glb/mesh/0/column"), c.firstThere ? 4u : 0u);
            EXPECT_EQ(vertices("b/column.glb/mesh/0/column"), c.secondThere ? 5u : 0u);
            // What the editor writes at exit, for the next session.
            if (!saved)
            {
                // The folder has to exist before the save. The session is still current here, so
                // it is the session's resources that are written, under the path of the fixture's
                // project.
                std::filesystem::create_directories(dir.path / "assets" / project->path);
                ASSERT_TRUE(SaveResources(project->ResourcesPath()));
            }
            // The session is destroyed at the end of this pass, so the fixture's project has to be
            // current again before that; otherwise the current project would be one that no longer
            // exists.
            projectMakeCurrent(project.get());
        }
    }
}

// A mesh with a vertex that is not a finite point, or that lies beyond the range a model may reach, is refused with
// one line naming the vertex.
TEST_F(ImportTest, MeshesWithVerticesPastTheRangeOrNotFiniteAreRefusedWithOneLine)
{
    const struct
    {
        const char* what;
        // Used as the y of the third vertex. The limit itself still loads; near 1e7 floats are 1
        // apart, so -10000001 is the first value past it on the negative side.
        float y;
        const char* line; // empty: loads
    } cases[] = {
        {"at the limit", 1.0e7f, ""},
        {"far", 2.5e24f,
         "Cannot import <far.gltf>: mesh 0 vertex 2 lies at (1, 2.5e+24, 0), farther than 10000000 from "
         "the origin on an axis"},
        {"just past", -1.0000001e7f,
         "Cannot import <just past.gltf>: mesh 0 vertex 2 lies at (1, -10000001, 0), farther than 10000000"},
        {"infinite", INFINITY,
         "Cannot import <infinite.gltf>: mesh 0 vertex 2 lies at (1, inf, 0), which is not a "
         "point in space"},
        {"not a number", NAN, "Cannot import <not a number.gltf>: mesh 0 vertex 2 lies at (1, nan, 0)"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.what);
        GltfWriter gltf;
        // The positions are stored as binary floats, which can hold infinity and NaN; a JSON
        // number could not.
        const int32_t position = gltf.addFloats({0, 0, 0, 1, 0, 0, 1, c.y, 0}, "VEC3");
        gltf.add("meshes", {{"name", "m"},
                            {"primitives", json::array({{{"attributes", {{"POSITION", position}}},
                                                         {"indices", gltf.addIndices({0, 1, 2})}}})}});
        const std::string file = fmt::format("{0}.gltf", c.what);
        // The binary form is stored under a .gltf name and still loads, so the kind of file is
        // told by its content.
        writeAsset(file, gltf.glb());
        // The load succeeds in every case, as refusing the only mesh does not fail the file; the
        // missing resource and the log line show the refusal.
        ASSERT_TRUE(loadGltfScene(file));
        EXPECT_EQ(meshResource(file + "/mesh/0/m") != nullptr, *c.line == 0);
        if (*c.line)
        {
            EXPECT_EQ(logCount(c.line), 1u) << log();
        }
        // Counts by the common start of the line, so a second complaint about the same file with
        // another reason would be noticed too.
        EXPECT_EQ(logCount(fmt::format("Cannot import <{0}>", file)), *c.line ? 1u : 0u) << log();
    }
}
