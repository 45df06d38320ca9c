#include "fx/geometry/geometry_copy_deform.h"
#include "fx/instancing/modifier_factors.h"

#include "geometry_fixture.h"

#include "core/event_sink.h"

#include <algorithm>
#include <fmt/format.h>

namespace
{
using Point = std::array<float, 3>;

class GeometryCopyDeformTest : public GeometryGpuTest
{
  protected:
    void SetUp() override
    {
        GeometryGpuTest::SetUp();
        fxModifierFactorsRegisterComponents();
    }

    geometrycopydeformfx* copyDeform(const char* name)
    {
        auto* node = this->node<geometrycopydeformfx>("GeometryCopyDeform", name);
        useSource(node, "src");
        return node;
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

    static Point corner(const GeometryReadback& out, uint32_t surface, uint32_t triangle, uint32_t k)
    {
        return out.vec3(0, out.triangles.at(surface).at(3 * triangle + k));
    }
};

void setPoint(GeometryInformation* g, int32_t slot, uint32_t vertex, Point value)
{
    memcpy(geometryAttributeElement(g, slot, vertex), value.data(), 12);
}
} // namespace

TEST_F(GeometryCopyDeformTest, DeformMovesTheSourceAndTheCopyKeepsTheMaskedAttributes)
{
    GeometryInformation* g = triangle({vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc});
    for (uint32_t v = 0; v < 3; ++v)
    {
        setPoint(g, GeometrySlotNormals, v, {0, 0, 1});
        const float uv[2] = {0.25f, float(v)};
        memcpy(geometryUV0Element(g, v), uv, 8);
    }
    source("src", g);
    const Point corners[3] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}};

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
        if (c.vertices == 3)
            continue;
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(corner(out, 0, 1, k), corners[k]) << "the copy stays where the source was";
            const uint32_t v = out.triangles[0][3 + k];
            EXPECT_EQ(out.vec3(1, v), (Point{0, 0, 1})) << "normals are copied with every mask here";
            EXPECT_EQ(out.value(3, v, 0), c.copiedUV0 ? 0.25f : 0.0f);
        }
    }
}

TEST_F(GeometryCopyDeformTest, EachSurfaceCopiesItsOwnTriangles)
{
    GeometryInformation* g = geometryCreate(4, 1, 1024, 2, {vtxCoordsDesc});
    const Point points[4] = {{0, 0, 0}, {1, 0.5f, 0}, {0, 1, 0.25f}, {1, 1.5f, 1}};
    for (uint32_t v = 0; v < 4; ++v)
        setPoint(g, GeometrySlotCoords, v, points[v]);
    surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    surfaceAddTriangle(g->surfaces[1], 1, 3, 2);
    source("src", g);
    geometrycopydeformfx* node = copyDeform("cd");
    frame({node});
    const GeometryReadback out = readGeometry(outputOf(node));
    ASSERT_EQ(out.vertexCount(), 10u) << "the source and three copied corners per surface";
    const uint32_t expected[2][3] = {{0, 1, 2}, {1, 3, 2}};
    for (uint32_t s = 0; s < 2; ++s)
    {
        ASSERT_EQ(out.triangleCount(s), 2u);
        for (uint32_t k = 0; k < 3; ++k)
        {
            EXPECT_EQ(out.triangles[s][k], expected[s][k]);
            EXPECT_GE(out.triangles[s][3 + k], 4u) << "the copy draws copied vertices";
            EXPECT_EQ(corner(out, s, 1, k), points[expected[s][k]]) << "surface " << s << " corner " << k;
        }
    }
}

TEST_F(GeometryCopyDeformTest, StageParametersFollowTheSwitchesAndTheCopyChain)
{
    geometrycopydeformfx* node = copyDeform("cd");
    auto* factor = static_cast<modifierfactorfx*>(create("VertexModifierDisplace", "factor"));
    factor->PostConfigure();
    const struct
    {
        bool createCopy, copyAll, copyUV0, copyNormal, chainBindsBuffers;
        uint32_t mask, prepareFlag, renderFlag;
    } cases[] = {
        {false, true, false, false, false, 0xFFFFFFFFu, 0, 0},
        {true, false, false, false, false, 1, 1, 1},
        {true, false, true, true, false, 0b1011, 1, 1},
        {false, false, false, false, true, 1, 1, 0},
    };
    for (const auto& c : cases)
    {
        node->createCopy.value.x = c.createCopy;
        node->copyAll.value.x = c.copyAll;
        node->copyUV0.value.x = c.copyUV0;
        node->copyNormal.value.x = c.copyNormal;
        node->copyAlbedo.value.x = node->copyUV1.value.x = node->copyCustom0.value.x = 0;
        node->copy.bindings.clear();
        if (c.chainBindsBuffers)
            node->copy.bindings["VM0"] = {};
        for (size_t step = 0; step < 3; ++step)
        {
            const GeometryParams p = geometrycopydeformfx::Pack(*node, {step, 1, 2, nullptr});
            EXPECT_EQ(p.bytes, 32u);
            EXPECT_EQ(p.words[0], 2u);
            EXPECT_EQ(p.words[1], step == 1 ? 0xFFFFFFFFu : 1u);
            EXPECT_EQ(p.words[2], c.mask);
            EXPECT_EQ(p.words[3], step == 2 ? c.renderFlag : c.prepareFlag) << "step " << step;
        }
    }
}

TEST_F(GeometryCopyDeformTest, ChainsRebuildOnceTheOutputHasAGeometryWithNamesContinuingAcrossChains)
{
    std::vector<std::string> events;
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
    frame({node});
    EXPECT_TRUE(events.empty()) << "rebuilt without a source";
    EXPECT_EQ(node->countdown, 1);

    source("src", triangle({vtxCoordsDesc}));
    useSource(node, "src");
    frame({node});
    frame({node});
    eventSinkInstall({});
    EXPECT_EQ(events, (std::vector<std::string>{"Rebuild shader. Inject vertex deform modifiers\n",
                                                "Rebuild shader. Inject vertex copy modifiers\n"}));
    // Per chain, in name order: the bindings map keeps none.
    std::vector<std::vector<std::string>> names;
    for (const VertexModifierProgram* chain : {&node->deform, &node->copy})
    {
        std::vector<std::string>& chainNames = names.emplace_back();
        for (const auto& [name, range] : chain->bindings)
            chainNames.push_back(name);
        std::sort(chainNames.begin(), chainNames.end());
    }
    EXPECT_EQ(names, (std::vector<std::vector<std::string>>{{"VM0", "VM1"}, {"VM2"}}));
}
