/*
 * Checks the parts of the geometry nodes that can be judged without reading meshes back: the
 * statistics text made from a record, the parameter words packed for the shaders, the choice of
 * source, and the registry entry of an exported output. A node takes its source from a link or
 * from an object name, builds its output and tells the components linked to it, which the tests
 * count. In the registry test the order of calls matters: the checks between a changed cvar or
 * name, OnRenamed and PostConfigure pin down which of them has which effect.
 */
#include "fx/geometry/geometry_create_attribute.h"
#include "fx/geometry/geometry_instantiate.h"
#include "fx/geometry/geometry_mirror.h"
#include "fx/geometry/geometry_rebuild_normals.h"
#include "log_capture.h"

#include "geometry_fixture.h"

#include <cmath>

namespace
{
// One record, given as the words to set in it, and the text it must produce. Words that are not
// listed keep the record's defaults, which the first case expects to read as 0.
struct InfoCase
{
    std::vector<std::pair<uint32_t, uint32_t>> words; // byte offset, value
    const char* expected;
};

// The record as it is read back from the GPU.
GeometryRecord record(const std::vector<std::pair<uint32_t, uint32_t>>& words)
{
    GeometryRecord out;
    // Writing by byte offset rather than by member ties the test to the record's layout: a field
    // that moves makes the text wrong. An offset must leave four bytes inside the record, since
    // nothing checks it here.
    for (auto [offset, value] : words)
        memcpy(reinterpret_cast<uint8_t*>(&out) + offset, &value, 4);
    return out;
}

std::vector<std::pair<uint32_t, uint32_t>> seventySurfacesOfOneTriangle()
{
    std::vector<std::pair<uint32_t, uint32_t>> words = {{4, 70}};
    // The record only holds 64 counts; the words after them are not triangle counts.
    for (uint32_t s = 0; s < 64; ++s)
        words.push_back({176 + 4 * s, 1});
    return words;
}

using GeometryNodeTest = GeometryGpuTest;
} // namespace

TEST(GeometryInfo, TextFromRecords)
{
    // The second record has 3 surfaces, so its faces are 2 + 10 + 5 = 17 and the fourth count, 99,
    // is left out. Its mask lacks bit 4, hence no UV1. Sizes are in millions of bytes with three
    // significant digits: 1234567 becomes 1.23, and 4000000000 becomes 4e+03. The third record's
    // face count is the largest 32-bit value and must not print as negative. The last one claims
    // 70 surfaces, but the sum stops at 64.
    const InfoCase cases[] = {
        {{},
         "Faces:   0\nVertices:0\nMemory:  0MB For Mesh / 0MB Total\nUV0:     No\nUV1:     No\nAlbedo:  No\n"
         "Normal:  No\nCustom0: No\nCustom1: No"},
        {{{0, 24}, {4, 3}, {8, 0b11001111}, {24, 1234567}, {28, 12345678}, {176, 2}, {180, 10}, {184, 5}, {188, 99}},
         "Faces:   17\nVertices:24\nMemory:  1.23MB For Mesh / 12.3MB Total\nUV0:     Yes\nUV1:     No\n"
         "Albedo:  Yes\nNormal:  Yes\nCustom0: Yes\nCustom1: Yes"},
        {{{4, 1}, {8, 0b00010001}, {24, 500}, {28, 4000000000u}, {176, 4294967295u}},
         "Faces:   4294967295\nVertices:0\nMemory:  0.0005MB For Mesh / 4e+03MB Total\nUV0:     No\nUV1:     Yes\n"
         "Albedo:  No\nNormal:  No\nCustom0: No\nCustom1: No"},
        {seventySurfacesOfOneTriangle(), "Faces:   64\nVertices:0\nMemory:  0MB For Mesh / 0MB Total\nUV0:     No\n"
                                         "UV1:     No\nAlbedo:  No\nNormal:  No\nCustom0: No\nCustom1: No"},
    };
    for (const InfoCase& c : cases)
        EXPECT_EQ(FormatGeometryInfo(record(c.words)), c.expected);
}

TEST_F(GeometryNodeTest, BlocksCarryTheSwitchesThePlaneAndTheSurfaces)
{
    auto* create = node<geometrycreateattributefx>("GeometryCreateAttribute", "create");
    const struct
    {
        // Pointers to members let a case name the switches to turn on; the others are to be off.
        std::vector<Cvar geometrycreateattributefx::*> on;
        bool copy;
        // Bit 0, the coordinates, is set even with all switches off. Normal adds bit 1 and UV1 bit
        // 4, which gives 0b10011. Copying leaves this mask alone, since it travels in a word of
        // its own.
        uint32_t mask;
    } switches[] = {
        {{}, false, 1},
        {{}, true, 1},
        {{&geometrycreateattributefx::createNormal, &geometrycreateattributefx::createUV1}, false, 0b10011},
        {{&geometrycreateattributefx::createAlbedo, &geometrycreateattributefx::createUV0,
          &geometrycreateattributefx::createCustom0, &geometrycreateattributefx::createCustom1},
         true,
         0b11001101},
    };
    for (const auto& c : switches)
    {
        setSwitches(create, c.on, c.copy);
        // Values other than 0 and 1 show that packing applies the threshold and writes a whole 1
        // or 0.
        create->copyPresent.value.x = c.copy ? 0.8f : 0.3f; // switches are on above 0.5
        EXPECT_EQ(packed(*create, {}).words({"createMask", "copyPresent"}),
                  (std::vector<uint32_t>{c.mask, c.copy ? 1u : 0u}));
    }

    auto* mirror = node<geometrymirrorfx>("GeometryMirror", "mirror");
    const struct
    {
        vec3 position, rotation;
        // The normal is in xyz and its dot product with a point on the plane in w. For the third
        // case that is (5, 2, -1) . (0, 1, 0) = 2.
        vec4 plane;
    } planes[] = {
        {{0, 0, 0}, {0, 0, 0}, {0, 1, 0, 0}},
        {{0, 2, 0}, {0, 0, 0}, {0, 1, 0, 2}},
        {{5, 2, -1}, {0, 45, 0}, {0, 1, 0, 2}}, // a turn about the normal leaves the plane
        {{0, 0, 3}, {90, 0, 0}, {0, 0, 1, 3}},  // pitched up: the normal is the z axis (either way)
    };
    for (const auto& p : planes)
    {
        mirror->position.value = {p.position.x, p.position.y, p.position.z, 0};
        mirror->rotation.value = {p.rotation.x, p.rotation.y, p.rotation.z, 0};
        // The block gets a pointer to this matrix, so it needs a name and must live until the
        // packing is done.
        const Matrix m = mirror->ItemMatrix();
        const PackedParams block = packed(*mirror, {.surface = 1, .surfaces = 2, .itemMatrix = &m});
        const std::vector<float> plane = memberWords<float>(block.block, block.layout, "mirrorPlane", 4);
        // A plane stays the same when its normal and distance are both negated: (0, 0, 1, 3)
        // equals (0, 0, -1, -3). If the packed normal points down the z axis, the expected values
        // are flipped to match.
        const float sign = std::fabs(p.plane.z) > 0.5f && plane[2] < 0 ? -1.0f : 1.0f;
        EXPECT_NEAR(plane[0], p.plane.x * sign, 1e-5f);
        EXPECT_NEAR(plane[1], p.plane.y * sign, 1e-5f);
        EXPECT_NEAR(plane[2], p.plane.z * sign, 1e-5f);
        EXPECT_NEAR(plane[3], p.plane.w * sign, 1e-5f);
        EXPECT_EQ(
            block.words({"mirrorCpuTriangleCapacity", "mirrorCpuVertexCount", "mirrorSurfaceCount", "mirrorSurface"}),
            (std::vector<uint32_t>{0, 0, 2, 1}));
    }

    auto* normals = node<geometryrebuildnormalsfx>("GeometryRebuildNormals", "normals");
    EXPECT_EQ(packed(*normals, {.step = 0, .surface = 1, .surfaces = 3}).words({"paramsSurfaceCount", "paramsSurface"}),
              (std::vector<uint32_t>{3, 1}));
    // The Render pass covers all surfaces at once and reads no parameters.
    EXPECT_EQ(shaderProgramBlockLayout(normals->frame.program(1), geometryrebuildnormalsfx::row.paramsName), nullptr);

    // The finalize pass of an instantiation covers all surfaces; each Render pass one.
    auto* instantiate = node<geometryinstantiatefx>("GeometryInstantiate", "instantiate");
    const std::initializer_list<const char*> surfaces = {"instantiateSurfaceCount", "instantiateSurface"};
    // Although surface 1 is passed in, step 0 must write 0xFFFFFFFF, the value that stands for no
    // single surface. In step 1 the index goes through unchanged.
    EXPECT_EQ(packed(*instantiate, {.step = 0, .surface = 1, .surfaces = 3}).words(surfaces),
              (std::vector<uint32_t>{3, 0xFFFFFFFFu}));
    EXPECT_EQ(packed(*instantiate, {.step = 1, .surface = 1, .surfaces = 3}).words(surfaces),
              (std::vector<uint32_t>{3, 1}));
}

TEST_F(GeometryNodeTest, LinkTakesPrecedenceOverTheObjectCvarAndAlbedoNeverReachesTheLayout)
{
    // Albedo is in this source so that its absence from the output's layout below means something.
    source("named", triangle({vtxCoordsDesc, vtxAlbedoDesc, vtxUV0Desc}));
    auto* upstream = node("GeometryCreateAttribute", "upstream");
    source("upstream source", triangle({vtxCoordsDesc, vtxNormalsDesc}));
    useSource(upstream, "upstream source");
    auto* mirror = node("GeometryMirror", "mirror");
    auto* consumer = new InputConsumer("obj", PinTypeObjects);
    appendComponentToCurrentList(consumer);
    consumer->FindInput("obj")->connections.push_back(mirror->allOutputs.front()->id);

    useSource(mirror, "named");
    GeometryInformation* fromCvar = outputOf(mirror);
    ASSERT_NE(fromCvar, nullptr);
    EXPECT_TRUE(fromCvar->storageOnGpu);
    std::vector<std::string> names;
    for (const VertexAttributeDesc& desc : fromCvar->attributes)
        names.push_back(desc.name);
    EXPECT_EQ(names, (std::vector<std::string>{"VTXCoords", "VTXUV0"}));
    // Setting the source built the output once, so the linked consumer heard of it once.
    EXPECT_EQ(consumer->heard, 1);

    InputPin* input = mirror->FindInput("obj");
    input->connections.push_back(upstream->allOutputs.front()->id);
    // Adding to the connections by hand tells the node nothing, so it is told here which input
    // changed.
    mirror->Invalidate(input->id);
    ASSERT_NE(outputOf(mirror), nullptr);
    EXPECT_EQ(outputOf(mirror)->attributes.size(), 2u); // the upstream output's coordinates and normals
    EXPECT_EQ(consumer->heard, 2);

    // A link to an output that no component has: no source, and the "Object" cvar is not consulted.
    input->connections = {987654};
    mirror->Refresh(input->id);
    EXPECT_EQ(outputOf(mirror), nullptr);
    // The output pin keeps its list resource when there is no source; the list is just empty.
    EXPECT_TRUE(static_cast<ObjectListResource*>(mirror->allOutputs.front()->value)->objects.empty());

    input->connections.clear();
    // With no link left, the node goes back to the object name "named", which it has kept all
    // along.
    mirror->Refresh(input->id);
    ASSERT_NE(outputOf(mirror), nullptr);
    EXPECT_EQ(outputOf(mirror)->attributes.size(), 2u);
    // The count went up for the name, the link, the broken link and the return to the name: losing
    // a source is announced just like gaining one.
    EXPECT_EQ(consumer->heard, 4);

    // A resource of another type behaves as no source, with the registry's warning.
    registryAddTexture(currentRegistry, "a texture", nullptr);
    // The name is looked up as soon as the source is set, so that call is the one to capture.
    const std::string log = capturedLog([&] { useSource(mirror, "a texture"); });
    EXPECT_EQ(outputOf(mirror), nullptr);
    // The two numbers are the registry's type ids, so renumbering the types changes this text.
    EXPECT_NE(log.find("Resource <a texture> found but with different type. Found: 15, requested: 5"),
              std::string::npos);
}

TEST_F(GeometryNodeTest, ExportRegistersTheOutputAndRenamingMovesIt)
{
    source("src", triangle({vtxCoordsDesc}));
    auto* first = node("GeometryMirror", "M");
    // Both nodes have the same type and name and therefore want the same registry key.
    auto* second = node("GeometryMirror", "M");
    auto* consumer = new InputConsumer("obj", PinTypeObjects);
    appendComponentToCurrentList(consumer);
    consumer->FindInput("obj")->connections.push_back(first->allOutputs.front()->id);
    Resource* firstOutput = nullptr;
    for (EngineComponent* n : {first, second})
    {
        useSource(n, "src");
        EXPECT_TRUE(n->IsOnDemand());
        CvarTreeFindCvar("Export", n->GetCvarBranch())->value.x = 1.0f;
        // The answer follows the cvar at once, before PostConfigure has registered anything.
        EXPECT_FALSE(n->IsOnDemand());
        n->PostConfigure();
        // Keeps the first node's output; the second pass of the loop must not replace it.
        firstOutput = firstOutput ? firstOutput : n->allOutputs.front()->value;
    }
    // The first registration under a name stays.
    EXPECT_EQ(get_by_name_type("geometrymirrorfx/M/Object", PinTypeObjects), firstOutput);

    // Renaming the node that could not register leaves the other's entry alone.
    second->name = "Other";
    second->OnRenamed();
    EXPECT_EQ(get_by_name_type("geometrymirrorfx/M/Object", PinTypeObjects), firstOutput);
    // OnRenamed does not register a node that had no entry. The PostConfigure below does, now that
    // the name is free.
    EXPECT_EQ(get_by_name("geometrymirrorfx/Other/Object"), nullptr);
    second->PostConfigure();
    EXPECT_EQ(get_by_name_type("geometrymirrorfx/Other/Object", PinTypeObjects), second->allOutputs.front()->value);

    const int32_t heard = consumer->heard;
    first->name = "Renamed";
    first->OnRenamed();
    // For a node that owns its entry, OnRenamed alone moves it: the same resource is found under
    // the new name, with no PostConfigure in between.
    EXPECT_EQ(get_by_name_type("geometrymirrorfx/Renamed/Object", PinTypeObjects), firstOutput);
    EXPECT_EQ(currentRegistry->resources.count("geometrymirrorfx/M/Object"), 0u);
    // The consumer is told once about the move, although the resource is still the same.
    EXPECT_EQ(consumer->heard, heard + 1);

    // Export off: on demand at once, unregistered at the next rebuild.
    CvarTreeFindCvar("Export", first->GetCvarBranch())->value.x = 0.0f;
    EXPECT_TRUE(first->IsOnDemand());
    EXPECT_NE(get_by_name("geometrymirrorfx/Renamed/Object"), nullptr);
    first->PostConfigure();
    EXPECT_EQ(currentRegistry->resources.count("geometrymirrorfx/Renamed/Object"), 0u);

    // Renaming while not exported changes nothing in the registry; the next export uses the new name.
    first->name = "Later";
    first->OnRenamed();
    EXPECT_EQ(currentRegistry->resources.count("geometrymirrorfx/Later/Object"), 0u);
    CvarTreeFindCvar("Export", first->GetCvarBranch())->value.x = 1.0f;
    first->PostConfigure();
    // The same resource comes back, so turning the export off and on did not replace the node's
    // output.
    EXPECT_EQ(get_by_name_type("geometrymirrorfx/Later/Object", PinTypeObjects), firstOutput);
}
