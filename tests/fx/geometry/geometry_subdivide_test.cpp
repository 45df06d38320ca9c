/*
 * Runs the triangle subdivision node on small meshes with known vertex, edge and face counts and
 * checks what comes back from the GPU. A mesh is registered by name with source(), bound to a node
 * by subdivide(), run through frame() and fetched with readGeometry(). The node keeps its programs
 * between frames, so several tests depend on how many frames pass between a change and the check.
 * Two tests run no frame: one looks at the packed constant block, the other at the programs built
 * for modifier factors.
 */
#include "core/file_watcher.h"
#include "fx/geometry/geometry_subdivide.h"
#include "fx/geometry/modifier_factor_baking.h"
#include "fx/instancing/modifier_factors.h"
#include "graph/component_registry.h"
#include "renderer/lookup_textures.h"
#include "scene/primitive_meshes.h"
#include "shaders/shader_program.h"

#include "geometry_fixture.h"

#include <cmath>
#include <set>

namespace
{
using F = geometrysubdividefx;

class GeometrySubdivideTest : public GeometryGpuTest
{
  protected:
    void SetUp() override
    {
        GeometryGpuTest::SetUp();
        lookupTexturesInstall(); // falloff curves
    }

    // Binds a new node to the object of that name; the tests register the object with source()
    // beforehand.
    F* subdivide(const char* objectName)
    {
        auto* created = node<F>("GeometrySubdivide", "subdivide");
        useSource(created, objectName);
        return created;
    }
};

// Two triangles on one edge: four vertices, five edges.
GeometryInformation* quad()
{
    GeometryInformation* g = geometryCreate(4, 1, 1024, 1, {vtxCoordsDesc});
    // A 2 x 2 square in the plane y = 0, so the pieces must add up to an area of 4. A corner is
    // three floats, hence the 12 bytes copied.
    const float corners[4][3] = {{0, 0, 0}, {2, 0, 0}, {2, 0, -2}, {0, 0, -2}};
    for (uint32_t v = 0; v < 4; ++v)
        memcpy(geometryAttributeElement(g, GeometrySlotCoords, v), corners[v], 12);
    surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    // Both triangles index the diagonal as 0 and 2, which makes it one shared edge: four sides and
    // one diagonal are the five edges.
    surfaceAddTriangle(g->surfaces[0], 0, 2, 3);
    return g;
}

// A closed tetrahedron: four vertices, six edges, four faces.
GeometryInformation* tetrahedron()
{
    GeometryInformation* g = geometryCreate(4, 1, 1024, 1, {vtxCoordsDesc});
    // Three faces are right triangles of area 0.5 and the slanted one is equilateral with side
    // sqrt(2), area sqrt(3) / 2. The area test relies on this sum.
    const float corners[4][3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
    for (uint32_t v = 0; v < 4; ++v)
        memcpy(geometryAttributeElement(g, GeometrySlotCoords, v), corners[v], 12);
    // The faces wind outwards, so the two faces at an edge run through it in opposite directions,
    // such as 1 to 0 in the first face and 0 to 1 in the second.
    for (const auto& [a, b, c] : {std::array<uint32_t, 3>{0, 2, 1}, {0, 1, 3}, {0, 3, 2}, {1, 2, 3}})
        surfaceAddTriangle(g->surfaces[0], a, b, c);
    return g;
}

std::array<float, 3> sub(std::array<float, 3> a, std::array<float, 3> b)
{
    return {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
}

float area(const GeometryReadback& r, uint32_t a, uint32_t b, uint32_t c)
{
    const auto u = sub(r.vec3(0, b), r.vec3(0, a));
    const auto v = sub(r.vec3(0, c), r.vec3(0, a));
    // The cross product of two sides has twice the triangle's area as its length.
    const float x = u[1] * v[2] - u[2] * v[1], y = u[2] * v[0] - u[0] * v[2], z = u[0] * v[1] - u[1] * v[0];
    return 0.5f * std::sqrt(x * x + y * y + z * z);
}

// The edges of a geometry's index buffers, counted on the CPU.
size_t edgeCount(const GeometryInformation* g)
{
    // Pairs are stored with the smaller index first, so an edge used by two triangles counts once
    // whichever way each runs through it. Vertices are told apart by index alone: two at the same
    // position still give separate edges.
    std::set<std::pair<uint32_t, uint32_t>> edges;
    for (const Surface* surface : g->surfaces)
    {
        const auto* indices = reinterpret_cast<const uint32_t*>(surface->indexBuffer->shadow.get());
        for (uint32_t t = 0; t < surface->triangleCount; ++t)
            for (uint32_t k = 0; k < 3; ++k)
            {
                const uint32_t a = indices[3 * t + k], b = indices[3 * t + (k + 1) % 3];
                edges.insert({std::min(a, b), std::max(a, b)});
            }
    }
    return edges.size();
}

// A plain write to the value tells the node nothing, so the change is also reported by hand. The
// new programs take effect with the next frame.
void setDense(F* node, bool on)
{
    node->dense.value.x = on ? 1.0f : 0.0f;
    node->VariableResourceModified(&node->dense);
}
} // namespace

// The same node serves all rows, so each row first writes every switch before its block is packed.
TEST_F(GeometrySubdivideTest, BlockCarriesTheCopyMaskTheSurfaceAndTheFinalizeWords)
{
    F* sub = node<F>("GeometrySubdivide", "subdivide");
    const struct
    {
        std::vector<Cvar F::*> on;
        bool all, exportFactor;
        // Bit 0 is set in every row, even with no copy switch on. Normal, UV1 and custom1 together
        // add bits 1, 4 and 7; albedo, UV0 and custom0 add bits 2, 3 and 6. Copying all gives all
        // 32 bits, not just the union of the single switches.
        uint32_t mask;
    } cases[] = {
        {{}, false, false, 1},
        {{&F::copyNormal, &F::copyUV1, &F::copyCustom1}, false, true, 0b10010011},
        {{&F::copyAlbedo, &F::copyUV0, &F::copyCustom0}, false, false, 0b01001101},
        {{}, true, true, 0xFFFFFFFFu},
    };
    for (const auto& c : cases)
    {
        for (Cvar* cvar :
             {&sub->copyNormal, &sub->copyAlbedo, &sub->copyUV0, &sub->copyUV1, &sub->copyCustom0, &sub->copyCustom1})
            cvar->value.x = 0.3f;
        // The switches hold 0.3 or 0.8 instead of 0 or 1 to show that the value is compared with a
        // threshold: 0.3 must read as off and 0.8 as on.
        for (auto member : c.on)
            (sub->*member).value.x = 0.8f;
        sub->copyAll.value.x = c.all ? 1.0f : 0.0f;
        sub->exportFactor.value.x = c.exportFactor ? 1.0f : 0.0f;
        const uint32_t flag = c.exportFactor ? 1 : 0;
        // Steps: Prepare, Finalize, allocation, Render.
        for (const auto& [step, words] : {std::pair<size_t, std::array<uint32_t, 5>>{0, {0, 3, 2, c.mask, flag}},
                                          {1, {0xFFFFFFFFu, 3, 0xFFFFFFFFu, c.mask, flag}},
                                          {3, {0, 3, 2, c.mask, flag}}})
        {
            // Surface 2 of 3 is passed for each step, yet Finalize must carry all ones in the
            // capacity and surface words. The surface count, mask and export flag are the same in
            // all three steps checked.
            EXPECT_EQ(packed(*sub, {.step = step, .surface = 2, .surfaces = 3})
                          .words({"subdivideCpuTriangleCapacity", "subdivideSurfaceCount", "subdivideSurface",
                                  "subdivideCopyMask", "subdivideExportFactor"}),
                      std::vector<uint32_t>(words.begin(), words.end()))
                << "step " << step << " mask " << c.mask;
        }
    }
}

// The key is the transform text followed by the parameter text, so equal texts must lead to the
// same program pointer and different texts to different ones.
TEST_F(GeometrySubdivideTest, FactorBakingProgramsAreKeyedByTheirBlockTexts)
{
    VertexModifierProgram empty;
    EXPECT_EQ(modifierFactorBakingKey(empty), "");
    ShaderProgram* plain = modifierFactorBakingProgram(empty);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(plain->errorFlags, 0u);
    EXPECT_EQ(plain->defines.at("INLINE_MODIFIERS_TRANSFORM_LOCAL_BLOCK"), "");
    EXPECT_EQ(plain->defines.at("GPU_THREADS_COUNT"), "65536");

    // Two nodes with one chain share its program; another chain gets its own.
    auto* radial = dynamic_cast<modifierfactorfx*>(
        create(ComponentRegistry[size_t(ComponentType::ModifierFactorDistanceRadial)].typeName, "radial"));
    auto* hash = dynamic_cast<modifierfactorfx*>(
        create(ComponentRegistry[size_t(ComponentType::ModifierFactorHash)].typeName, "hash"));
    ASSERT_TRUE(radial && hash);
    const int32_t radialOut = radial->output->id, hashOut = hash->output->id;
    const struct
    {
        std::vector<int32_t> chain;
        // Compared with the program of the first row, which trivially shares with itself; the
        // second row is the one that proves reuse.
        bool sharesWithFirst;
    } chains[] = {{{radialOut}, true}, {{radialOut}, true}, {{radialOut, hashOut}, false}, {{hashOut}, false}};
    InputPin* input = node<F>("GeometrySubdivide", "host")->FindInput("mf");
    std::vector<ShaderProgram*> programs;
    for (const auto& c : chains)
    {
        VertexModifierProgram chain;
        // Replaces the links of the one input, so a row does not inherit the chain of the row
        // before it.
        input->connections = c.chain;
        BuildVertexModifierProgram(collectModifierChain(*input), 0, chain);
        EXPECT_EQ(modifierFactorBakingKey(chain), chain.transformBlock + chain.paramsBlock);
        programs.push_back(modifierFactorBakingProgram(chain));
        EXPECT_EQ(programs.back() == programs.front(), c.sharesWithFirst);
        EXPECT_NE(programs.back(), plain);
    }
    // The loop compares only with the first row. This shows that the last two, both containing the
    // hash factor, also differ from each other.
    EXPECT_NE(programs[2], programs[3]);
}

TEST_F(GeometrySubdivideTest, EachTriangleBecomesFourOrNineSharingTheEdgePoints)
{
    const struct
    {
        const char* name;
        GeometryInformation* (*make)();
        // Plain subdivision adds one vertex per edge, dense adds two per edge and one per face.
        // The quad goes from 4 to 9 or 16 vertices, the tetrahedron from 4 to 10 or 20.
        uint32_t vertices, denseVertices, triangles;
        float area;
    } meshes[] = {
        {"quad", quad, 4 + 5, 4 + 2 * 5 + 2, 2, 4.0f},
        {"tetrahedron", tetrahedron, 4 + 6, 4 + 2 * 6 + 4, 4, 1.5f + std::sqrt(3.0f) / 2.0f},
    };
    for (const auto& m : meshes)
    {
        GeometryInformation* g = m.make();
        source(m.name, g);
        F* node = subdivide(m.name);
        for (bool dense : {false, true})
        {
            // The dense programs are built in the frame after the switch.
            setDense(node, dense);
            frame({node});
            const GeometryReadback r = readGeometry(outputOf(node));
            SCOPED_TRACE(std::string(m.name) + (dense ? " dense" : ""));
            ASSERT_EQ(r.vertexCount(), dense ? m.denseVertices : m.vertices);
            ASSERT_EQ(r.triangleCount(0), (dense ? 9 : 4) * m.triangles);
            for (uint32_t v = 0; v < 4; ++v)
            {
                std::array<float, 3> corner;
                memcpy(corner.data(), geometryAttributeElement(g, GeometrySlotCoords, v), 12);
                // Compared exactly: source vertices keep both their index and their position, and
                // new ones follow them.
                EXPECT_EQ(r.vec3(0, v), corner);
            }
            // Without normals the points stay on the faces: the pieces cover the source's area exactly once, and
            // every vertex is used.
            float total = 0;
            std::set<uint32_t> used;
            const std::vector<uint32_t>& t = r.triangles[0];
            for (size_t i = 0; i < t.size(); i += 3)
            {
                const float a = area(r, t[i], t[i + 1], t[i + 2]);
                // A triangle that used the same point twice would have no area. The sum alone
                // would not reveal it.
                EXPECT_GT(a, 0.0f);
                total += a;
                used.insert({t[i], t[i + 1], t[i + 2]});
            }
            EXPECT_NEAR(total, m.area, 1e-4f);
            EXPECT_EQ(used.size(), r.vertexCount());
            // As many distinct indices as vertices, the largest being the count minus one, means
            // that exactly 0 to count - 1 occur: for the plain quad, nine indices up to 8.
            EXPECT_EQ(*used.rbegin(), r.vertexCount() - 1);
        }
    }

    // A smooth torus: one new vertex per edge of its index buffers, found by many threads at once; the new points
    // leave the flat faces towards the surface.
    GeometryInformation* torus = primitiveTorus({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 0.4f, 48, 24);
    source("torus", torus);
    F* node = subdivide("torus");
    frame({node});
    const GeometryReadback r = readGeometry(outputOf(node));
    EXPECT_EQ(r.vertexCount(), torus->vertexCount + edgeCount(torus));
    EXPECT_EQ(r.triangleCount(0), 4 * torus->surfaces[0]->triangleCount);
    float worst = 0;
    // Starts after the source vertices, which are on the surface anyway and would say nothing
    // about the new ones.
    for (uint32_t v = torus->vertexCount; v < r.vertexCount(); ++v)
    {
        const auto p = r.vec3(0, v);
        // Distance from the y axis less the ring radius 1. Together with the height it gives the
        // distance to the centre line of the tube, which is 0.4 for a point on the torus.
        const float ring = std::sqrt(p[0] * p[0] + p[2] * p[2]) - 1.0f;
        worst = std::max(worst, std::fabs(std::sqrt(ring * ring + p[1] * p[1]) - 0.4f));
    }
    // Tight enough to notice flat midpoints: the middle of a straight edge spanning a 24th of a
    // circle of radius 0.4 is 0.4 x (1 - cos 7.5°) = 0.0034 off.
    EXPECT_LT(worst, 0.002f);
}

TEST_F(GeometrySubdivideTest, BakedCustom0IsTheChainsFactorAfterTheCountdown)
{
    source("tetrahedron", tetrahedron());
    auto* radial = dynamic_cast<modifierfactorfx*>(
        create(ComponentRegistry[size_t(ComponentType::ModifierFactorDistanceRadial)].typeName, "radial"));
    ASSERT_NE(radial, nullptr);
    CvarTreeFindCvar("Position", radial->GetCvarBranch())->value = {0.2f, 0.1f, 0.0f, 0};
    CvarTreeFindCvar("Radius", radial->GetCvarBranch())->value = {0.9f, 0.9f, 0.9f, 0};
    radial->PostConfigure();
    F* node = subdivide("tetrahedron");
    node->exportFactor.value.x = 1.0f;
    node->FindInput("mf")->connections.push_back(radial->output->id);
    // The link was added straight to the list, so the node has to be told. The loop below then
    // runs 49 frames that must still show the old programs; the 50th shows the chain.
    node->OnInputChanged(node->FindInput("mf")->id);

    // Before the rebuild the programs have no chain: the factor is 1 everywhere.
    for (int i = 1; i < 50; ++i)
        frame({radial, node});
    GeometryReadback r = readGeometry(outputOf(node));
    // The source has coordinates only, so slot 6 exists because of the export switch.
    ASSERT_TRUE(r.has(6));
    for (uint32_t v = 0; v < r.vertexCount(); ++v)
        EXPECT_EQ(r.value(6, v, 0), 1.0f) << v;

    frame({radial, node});
    r = readGeometry(outputOf(node));
    ASSERT_EQ(r.vertexCount(), 10u);
    std::set<float> distinct;
    for (uint32_t v = 0; v < r.vertexCount(); ++v)
    {
        const auto p = r.vec3(0, v);
        const float d = std::sqrt((p[0] - 0.2f) * (p[0] - 0.2f) + (p[1] - 0.1f) * (p[1] - 0.1f) + p[2] * p[2]);
        // Falls linearly from 1 at the centre to 0 at the radius. The origin is 0.2236 away and
        // gets 1 - 0.2236 / 0.9 = 0.75; the corner (0, 0, 1) is 1.02 away and is clamped to 0.
        const float expected = 1.0f - std::clamp(d / 0.9f, 0.0f, 1.0f);
        EXPECT_NEAR(r.value(6, v, 0), expected, 0.01f) << v;
        distinct.insert(std::round(expected * 100.0f));
    }
    // Guards the comparison itself: at least five expected values must differ when rounded to
    // hundredths, so a constant factor could not pass.
    EXPECT_GE(distinct.size(), 5u);
}

TEST_F(GeometrySubdivideTest, ANodeWhoseProgramsFailedRecoversWhenItsCountdownEnds)
{
    source("quad", quad());
    F* node = subdivide("quad");
    frame({node});
    ASSERT_EQ(readGeometry(outputOf(node)).vertexCount(), 9u);

    // A chain whose code did not compile.
    ShaderDefines broken = node->frame.program(0)->defines;
    // The other defines stay those of the working program, so the compile error comes from the
    // replaced blocks.
    broken["INLINE_VERTEX_MODIFIERS_PARAMS_BLOCK"] = "";
    broken["INLINE_VERTEX_MODIFIERS_TRANSFORM_LOCAL_BLOCK"] = "not a statement";
    node->frame.ownPrograms = {shaderCreateComputeProgram("shaders/geometry/geometry_subdivide.comp", broken), nullptr,
                               nullptr};
    ASSERT_NE(node->frame.ownPrograms[0]->errorFlags, 0u);
    frame({node});
    // With a failed program the node gives an empty geometry, not the nine vertices of the frame
    // before.
    EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), 0u);

    // The switch makes the next frame rebuild the programs, which replaces the broken one. The
    // result has 4 + 2 x 5 + 2 = 16 vertices.
    setDense(node, true);
    frame({node});
    EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), 16u);
}

TEST_F(GeometrySubdivideTest, ReplacedProgramsStopBeingWatchedThreeFramesLate)
{
    source("quad", quad());
    F* node = subdivide("quad");
    setDense(node, true);
    // Enough frames for the programs replaced by the switch to dense to leave the list, so the
    // count below covers current programs only.
    for (int i = 0; i < 4; ++i)
        frame({node});
    const size_t settled = resWatchList().size();

    // Ends on dense again, the state in which the list was measured; otherwise the two sizes could
    // not be compared.
    for (bool dense : {false, true})
    {
        setDense(node, dense);
        frame({node});
        frame({node});
    }
    // The programs replaced by the last rebuild are still watched, those before it are gone.
    EXPECT_GT(resWatchList().size(), settled);
    // The last rebuild happened two frames ago; these two take the list past the delay.
    frame({node});
    frame({node});
    EXPECT_EQ(resWatchList().size(), settled);
    EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), 16u);
}
