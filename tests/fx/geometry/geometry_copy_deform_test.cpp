/*
 * Runs a node that moves its source's vertices through one modifier chain and can append a copy of
 * the triangles filtered by another. Most tests register a small geometry as "src", link modifiers
 * to the node's pins, run frames with the modifiers listed ahead of the node, and read the output
 * back to compare vertex counts, indices and attributes. In the output the source's vertices and
 * triangles come first and the copied ones follow. One test packs the stage parameters without
 * running a frame, and another follows the rebuild events and the binding names of the two chains.
 */
#include "fx/geometry/geometry_copy_deform.h"
#include "fx/instancing/modifier_factors.h"

#include "geometry_fixture.h"

#include "core/event_sink.h"
#include "gpu_test_device.h"
#include "log_capture.h"
#include "renderer/lookup_textures.h"

#include <algorithm>
#include <cmath>
#include <fmt/format.h>

namespace
{
using Point = std::array<float, 3>;

void setPoint(GeometryInformation* g, int32_t slot, uint32_t vertex, Point value)
{
    // Twelve bytes are three floats, so the slot must be part of the geometry's layout and hold at
    // least that many; it serves coordinates and normals alike.
    memcpy(geometryAttributeElement(g, slot, vertex), value.data(), 12);
}

// No two points are equal, so a position read back tells which source vertex it came from,
// whatever its index in the output.
const Point kFourPoints[4] = {{0, 0, 0}, {1, 0.5f, 0}, {0, 1, 0.25f}, {1, 1.5f, 1}};

// The triangles (0, 1, 2) and (1, 3, 2) over kFourPoints, in one surface or one surface each.
GeometryInformation* fourPoints(uint32_t surfaces)
{
    GeometryInformation* g = geometryCreate(4, 1, 1024, surfaces, {vtxCoordsDesc});
    for (uint32_t v = 0; v < 4; ++v)
        setPoint(g, GeometrySlotCoords, v, kFourPoints[v]);
    surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    // With one surface the index is 0 and both triangles share it; with two it is 1. At least one
    // surface is required, since 0 - 1 would wrap in unsigned arithmetic.
    surfaceAddTriangle(g->surfaces[surfaces - 1], 1, 3, 2);
    return g;
}

// A Distance Radial factor about (0.2, 0.1, 0) of radius 3: 1 - distance / 3, about 0.93, 0.70, 0.68 and 0.37 at
// kFourPoints, so that the copy keeps the first triangle only.
constexpr Point kRadialCentre = {0.2f, 0.1f, 0.0f};
float radialFactor(Point p)
{
    const float d = std::hypot(p[0] - kRadialCentre[0], p[1] - kRadialCentre[1], p[2] - kRadialCentre[2]);
    // The clamp holds the factor at 0 beyond the radius. For the last point the distance is
    // sqrt(0.64 + 1.96 + 1) = 1.90, which gives 1 - 0.63 = 0.37.
    return 1.0f - std::clamp(d / 3.0f, 0.0f, 1.0f);
}

class GeometryCopyDeformTest : public GeometryGpuTest
{
  protected:
    void SetUp() override
    {
        GeometryGpuTest::SetUp();
        lookupTexturesInstall(); // falloff curves
    }

    // The node is pointed at "src" whether or not that list is registered yet; a test that
    // registers it later selects it again.
    geometrycopydeformfx* copyDeform(const char* name)
    {
        auto* node = this->node<geometrycopydeformfx>("GeometryCopyDeform", name);
        useSource(node, "src");
        return node;
    }

    // A Distance Radial factor (kRadialCentre, radius 3) linked to the node's "vm copy".
    EngineComponent* radial(geometrycopydeformfx* node, const char* name)
    {
        auto* factor = static_cast<modifierfactorfx*>(create("ModifierFactorDistanceRadial", name));
        CvarTreeFindCvar("Position", factor->GetCvarBranch())->value = {kRadialCentre[0], kRadialCentre[1],
                                                                        kRadialCentre[2], 0};
        CvarTreeFindCvar("Radius", factor->GetCvarBranch())->value = {3, 3, 3, 0};
        factor->PostConfigure();
        InputPin* copy = node->FindInput("vm copy");
        copy->connections.push_back(factor->output->id);
        // The link was pushed straight into the pin's list, so the node has to be told, and only
        // after the push.
        node->OnInputChanged(copy->id);
        return factor;
    }

    // A Displace modifier of `by` linked to the node's "vm deform"; its frame task uploads its parameters.
    EngineComponent* lift(geometrycopydeformfx* node, Point by)
    {
        auto* displace = static_cast<modifierfactorfx*>(create("VertexModifierDisplace", "lift"));
        displace->PostConfigure();
        CvarTreeFindCvar("Displacement", displace->GetCvarBranch())->value = {by[0], by[1], by[2], 0};
        InputPin* deform = node->FindInput("vm deform");
        deform->connections.push_back(displace->output->id);
        node->OnInputChanged(deform->id);
        return displace;
    }

    // Looks the position up through the surface's index list, so a check need not assume where a
    // copied vertex is stored. Slot 0 holds the coordinates, and at() throws if the surface or
    // triangle is absent.
    static Point corner(const GeometryReadback& out, uint32_t surface, uint32_t triangle, uint32_t k)
    {
        return out.vec3(0, out.triangles.at(surface).at(3 * triangle + k));
    }
};
} // namespace

TEST_F(GeometryCopyDeformTest, DeformMovesTheSourceAndTheCopyKeepsTheMaskedAttributes)
{
    GeometryInformation* g = triangle({vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc});
    for (uint32_t v = 0; v < 3; ++v)
    {
        setPoint(g, GeometrySlotNormals, v, {0, 0, 1});
        // u is 0.25 at every vertex, so a copy that reads 0 there can only be one whose UV0 was
        // left out.
        const float uv[2] = {0.25f, float(v)};
        memcpy(geometryUV0Element(g, v), uv, 8);
    }
    // Registering also uploads the geometry, so the attributes have to be written before this.
    source("src", g);
    const Point corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

    // The first three cases reach UV0 by "copy all", by its own switch, and not at all. The last
    // turns the copy off while both masks are on: the masks alone must add no vertices.
    const struct
    {
        bool createCopy, copyAll, copyUV0;
        uint32_t vertices;
        bool copiedUV0;
    } cases[] = {
        {true, true, false, 6, true},
        {true, false, true, 6, true},
        {true, false, false, 6, false},
        {false, true, true, 3, false},
    };
    int n = 0;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(n);
        // Each case gets its own node and modifier, so no switch or link carries over from the
        // case before.
        const std::string name = "cd" + std::to_string(n++);
        geometrycopydeformfx* node = copyDeform(name.c_str());
        EngineComponent* displace = lift(node, {0, 1, 0});
        node->createCopy.value.x = c.createCopy;
        node->copyAll.value.x = c.copyAll;
        node->copyUV0.value.x = c.copyUV0;
        frame({displace, node});
        const GeometryReadback out = readGeometry(outputOf(node));
        ASSERT_EQ(out.vertexCount(), c.vertices);
        ASSERT_EQ(out.triangleCount(0), c.vertices / 3);
        for (uint32_t k = 0; k < 3; ++k)
            EXPECT_EQ(corner(out, 0, 0, k), (Point{corners[k][0], corners[k][1] + 1, corners[k][2]})) << "lifted";
        // Without a copy there is no second triangle to look up, and the case's copiedUV0 is not
        // consulted.
        if (c.vertices == 3)
            continue;
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(corner(out, 0, 1, k), corners[k]) << "the copy stays where the source was";
            // Indices 3 to 5 of the surface belong to the second triangle, the copied one.
            const uint32_t v = out.triangles[0][3 + k];
            EXPECT_EQ(out.vec3(1, v), (Point{0, 0, 1})) << "normals are copied with every mask here";
            // Slot 3 is UV0 and component 0 its u. The attribute stays in the output's layout when
            // masked out, but the copy then reads 0.
            EXPECT_EQ(out.value(3, v, 0), c.copiedUV0 ? 0.25f : 0.0f);
        }
    }
}

TEST_F(GeometryCopyDeformTest, EachSurfaceCopiesItsOwnTriangles)
{
    source("src", fourPoints(2));
    geometrycopydeformfx* node = copyDeform("cd");
    const std::string log = capturedLog([&] { frame({node}); });
    EXPECT_NE(log.find("[geometrycopydeformfxrender_frame]\"GeometryCopyDeform: More than one surface"),
              std::string::npos)
        << log;
    const GeometryReadback out = readGeometry(outputOf(node));
    // 4 + 2 x 3 = 10: source vertices 1 and 2 are used by both surfaces and are copied once for
    // each.
    ASSERT_EQ(out.vertexCount(), 10u) << "the source and three copied corners per surface";
    const uint32_t expected[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (uint32_t s = 0; s < 2; ++s)
    {
        ASSERT_EQ(out.triangleCount(s), 2u);
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(out.triangles[s][k], expected[s][k]);
            // The source occupies vertices 0 to 3, so an index of 4 or more can only be an
            // appended one.
            EXPECT_GE(out.triangles[s][3 + k], 4u) << "the copy draws copied vertices";
            EXPECT_EQ(corner(out, s, 1, k), kFourPoints[expected[s][k]]) << "surface " << s << " corner " << k;
        }
    }
}

TEST_F(GeometryCopyDeformTest, StageParametersFollowTheSwitchesAndTheCopyChain)
{
    geometrycopydeformfx* node = copyDeform("cd");
    auto* factor = static_cast<modifierfactorfx*>(create("VertexModifierDisplace", "factor"));
    factor->PostConfigure();
    // Mask bits follow the attribute slots: 0b1011 is coordinates, normals (1) and UV0 (3).
    // Coordinates stay in even with all switches off, giving 1, and "copy all" overrides the rest
    // with all bits set. The last case separates the two flags: a copy chain with bindings keeps
    // the first two steps active without a copy, while the last step follows createCopy alone.
    const struct
    {
        bool createCopy, copyAll, copyUV0, copyNormal, chainBindsBuffers;
        uint32_t mask, prepareFlag, renderFlag, exportFactor;
    } cases[] = {
        {false, true, false, false, false, 0xFFFFFFFFu, 0, 0, 0},
        {true, false, false, false, false, 1, 1, 1, 1},
        {true, false, true, true, false, 0b1011, 1, 1, 0},
        {false, false, false, false, true, 1, 1, 0, 1},
    };
    for (const auto& c : cases)
    {
        node->createCopy.value.x = c.createCopy;
        node->copyAll.value.x = c.copyAll;
        node->copyUV0.value.x = c.copyUV0;
        node->copyNormal.value.x = c.copyNormal;
        node->exportFactor.value.x = float(c.exportFactor);
        // Cleared so that only the two switches in the table can add bits to the mask.
        node->copyAlbedo.value.x = node->copyUV1.value.x = node->copyCustom0.value.x = 0;
        node->copy.bindings.clear();
        // An empty range is enough: the entry's presence in the map is what raises the flag.
        if (c.chainBindsBuffers)
            node->copy.bindings["VM0"] = {};
        // The dispatch names surface 1 of 2. Step 1 is expected to carry 0xFFFFFFFF instead of a
        // surface index, the other steps the index itself.
        for (size_t step = 0; step < 3; ++step)
        {
            EXPECT_EQ(packed(*node, {step, 1, 2, nullptr})
                          .words({"copySurfaceCount", "copySurface", "copyMask", "copyFlag", "copyExportFactor"}),
                      (std::vector<uint32_t>{2, step == 1 ? 0xFFFFFFFFu : 1u, c.mask,
                                             step == 2 ? c.renderFlag : c.prepareFlag, c.exportFactor}))
                << "step " << step;
        }
    }
}

TEST_F(GeometryCopyDeformTest, ChainsRebuildOnceTheOutputHasAGeometryWithNamesContinuingAcrossChains)
{
    std::vector<std::string> events;
    // The sink appends each event's text to the local vector passed as its target, so it has to be
    // replaced before that vector goes out of scope.
    eventSinkInstall({[](void* target, const char* text)
                      { static_cast<std::vector<std::string>*>(target)->push_back(text); },
                      nullptr, &events});
    geometrycopydeformfx* node = copyDeform("cd");
    std::vector<EngineComponent*> modifiers;
    for (const char* chain : {"vm deform", "vm deform", "vm copy"})
    {
        auto* modifier = static_cast<modifierfactorfx*>(
            create(chain == std::string("vm copy") ? "ModifierFactorDistanceRadial" : "VertexModifierDisplace",
                   fmt::format("m{0}", modifiers.size()).c_str()));
        modifier->PostConfigure();
        node->FindInput(chain)->connections.push_back(modifier->output->id);
        node->OnInputChanged(node->FindInput(chain)->id);
        modifiers.push_back(modifier);
    }
    // "src" is not registered yet, so the rebuild must stay pending: no event, and the countdown
    // still at 1.
    frame({node});
    EXPECT_TRUE(events.empty()) << "rebuilt without a source";
    EXPECT_EQ(node->countdown, 1);

    source("src", triangle({vtxCoordsDesc}));
    useSource(node, "src");
    // Two frames but one event per chain expected: the second frame must not rebuild again.
    frame({node});
    frame({node});
    eventSinkInstall({});
    EXPECT_EQ(events, (std::vector<std::string>{"Rebuild shader. Inject vertex deform modifiers\n",
                                                "Rebuild shader. Inject vertex copy modifiers\n"}));
    // Per chain, in name order: the bindings map keeps none.
    std::vector<std::vector<std::string>> names;
    // The deform chain takes VM0 and VM1 for its two modifiers, and the copy chain goes on with
    // VM2 rather than starting again at VM0.
    for (const VertexModifierProgram* chain : {&node->deform, &node->copy})
    {
        std::vector<std::string>& chainNames = names.emplace_back();
        for (const auto& [name, range] : chain->bindings)
            chainNames.push_back(name);
        std::sort(chainNames.begin(), chainNames.end());
    }
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"VM0", "VM1"}, {"VM2"}}));
}

// With "Export Factor As Custom0" every output vertex, the copies too, carries the copy chain's factor at its source
// vertex; without it an output of a source without Custom0 has none.
TEST_F(GeometryCopyDeformTest, ExportedFactorIsTheCopyChainsFactorInCustom0)
{
    source("src", fourPoints(1));
    for (bool exported : {false, true})
    {
        SCOPED_TRACE(exported);
        geometrycopydeformfx* node = copyDeform(exported ? "on" : "off");
        node->exportFactor.value.x = exported;
        EngineComponent* factor = radial(node, exported ? "radial on" : "radial off");
        frame({factor, node});
        const GeometryReadback out = readGeometry(outputOf(node));
        ASSERT_EQ(out.vertexCount(), 7u) << "the source and one copied triangle";
        ASSERT_EQ(out.has(6), exported);
        // The loop is skipped when nothing is exported. No deform chain is linked, so a copied
        // vertex lies exactly where its source vertex does and the expected factor can be computed
        // from its own position.
        for (uint32_t v = 0; exported && v < out.vertexCount(); ++v)
            EXPECT_NEAR(out.value(6, v, 0), radialFactor(out.vec3(0, v)), 0.01f) << v;
    }
}

// Sixteen more factors on "vm copy" need more uniform blocks than a stage may bind: the rebuild is refused with one
// status and one log line and no validation error, and the programs of the previous chain keep copying. Once a
// modifier of that chain is unlinked too, the node runs without chains and copies every triangle.
TEST_F(GeometryCopyDeformTest, ACopyChainOverTheStageLimitsIsRefusedAndThePreviousProgramsStay)
{
    StatusLog status;
    // The listener is a local object, so the list is cleared before the test ends.
    StatusListeners.push_back(&status);
    source("src", fourPoints(1));
    geometrycopydeformfx* node = copyDeform("cd");
    EngineComponent* first = radial(node, "first");
    frame({first, node});
    ASSERT_EQ(readGeometry(outputOf(node)).vertexCount(), 7u);
    // Kept as pointers, to show later that the very same programs are still in place rather than
    // equal ones built anew.
    const ShaderProgram* running[3] = {node->frame.program(0), node->frame.program(1), node->frame.program(2)};
    ASSERT_EQ(status.reports.size(), 0u);

    // The node goes last, after all 17 factors, so that their tasks run before its own.
    std::vector<EngineComponent*> chain = {first};
    for (int n = 0; n < 16; ++n)
        chain.push_back(radial(node, fmt::format("more{0}", n).c_str()));
    chain.push_back(node);
    const int validationErrors = gpuValidationErrors();
    const std::string log = capturedLog(
        [&]
        {
            // The second frame shows that a refused chain is not tried and reported again while
            // its links stay the same.
            frame(chain);
            frame(chain);
        });
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
    EXPECT_NE(log.find("uniform buffers"), std::string::npos) << log;
    ASSERT_EQ(status.reports.size(), 1u);
    EXPECT_EQ(status.reports[0].first, 2);
    EXPECT_EQ(gpuValidationErrors(), validationErrors);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(node->frame.program(i), running[i]) << i;
    // The one binding is that of the first factor, which the running programs were built with; the
    // refused chain must leave no trace here.
    EXPECT_EQ(node->copy.bindings.size(), 1u);
    EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), 7u) << "the previous chain no longer copies";

    InputPin* copy = node->FindInput("vm copy");
    // Removes the first factor and leaves the sixteen others, still too many: the second status
    // report comes from this refusal.
    copy->connections.erase(copy->connections.begin());
    node->OnInputChanged(copy->id);
    frame({node});
    StatusListeners.clear();
    EXPECT_EQ(status.reports.size(), 2u);
    EXPECT_TRUE(node->copy.bindings.empty());
    // Both triangles are copied, and within one surface they share their copied corners: 4 + 4 =
    // 8, not 4 + 6.
    EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), 8u) << "not the programs without chains";
}
