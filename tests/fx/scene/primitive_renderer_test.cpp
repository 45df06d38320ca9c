/*
 * Checks the meshes a primitivefx builds from its cvars, by statistics text, material slots,
 * vertex positions and triangle indices. make creates a node, lets a callback set cvars and has
 * PostConfigure rebuild from them; the tests then read geometryStats or the data under
 * object->geometry. Some compare two nodes whose cvars differ, others compare the counts with
 * fixed text.
 */
#include "core/project.h"
#include "fx/scene/primitive_renderer.h"
#include "gpu_test_device.h"
#include "graph/cvar_tree_lookup.h"
#include "scene/geometry_information.h"
#include "scene/object.h"

#include <cstring>

namespace
{
class PrimitiveRendererTest : public GpuTest
{
  protected:
    // Without a callback PostConfigure is not called, so the node is tested just as Create leaves
    // it. With one, the call has to follow the writes, since assigning a value alone rebuilds
    // nothing. The lambda given to owned deletes the node, so tests keep plain pointers.
    primitivefx* make(std::function<void(primitivefx&)> configure = {})
    {
        auto* primitive =
            owned(static_cast<primitivefx*>(primitivefx::Create("prim")), [](primitivefx* made) { delete made; });
        if (configure)
        {
            configure(*primitive);
            primitive->PostConfigure();
        }
        return primitive;
    }

    // Copies x, y and z of each vertex, so vertex n starts at float 3n. The geometry must carry a
    // VTXCoords attribute of three packed floats per vertex.
    static std::vector<float> positions(const GeometryInformation* geometry)
    {
        const auto* data = reinterpret_cast<const float*>(geometryFindAttributeData(geometry, "VTXCoords"));
        return std::vector<float>(data, data + geometry->vertexCount * 3);
    }
};
} // namespace

TEST_F(PrimitiveRendererTest, DefaultTorusStatisticsSlotsAndSurfaceIds)
{
    primitivefx* torus = make();
    // A torus closes both ways, so 10 x 10 subdivisions need 100 vertices and 2 x 100 triangles;
    // level 1 halves both counts to 5, giving 25 and 50.
    EXPECT_EQ(torus->geometryStats.string_value, "L0:Faces:200 Vertices:100\nL1:Faces:50 Vertices:25");
    EXPECT_TRUE(torus->GetSurfaceIds().empty()) << "no surface has an id before the first partition pass";
    ASSERT_EQ(torus->materialSlots.size(), 16u);
    CvarTreeNode* materials = CvarTreeFindBranch("materials", CvarRegisterMode::Node, torus->GetCvarBranch());
    ASSERT_NE(materials, nullptr);
    const CvarTreeNode* first = CvarTreeFindBranch("Material 0", CvarRegisterMode::Node, materials);
    ASSERT_NE(first, nullptr);
    EXPECT_TRUE(first->save) << "the torus's one surface has a slot that is shown and saved";
    const CvarTreeNode* second = CvarTreeFindBranch("Material 1", CvarRegisterMode::Node, materials);
    ASSERT_NE(second, nullptr);
    EXPECT_FALSE(second->save) << "slots beyond the surfaces are neither shown nor saved";

    // FormatStats reads the switch itself: no PostConfigure is needed for the L1 line to go.
    torus->simplifiedForReflections.value.x = 0.0f;
    torus->FormatStats();
    EXPECT_EQ(torus->geometryStats.string_value, "L0:Faces:200 Vertices:100");
}

TEST_F(PrimitiveRendererTest, SphereIsTheSplitFaceCubeAndCountsAreClamped)
{
    primitivefx* sphere = make([](primitivefx& p) { p.type.value.x = 3; });
    primitivefx* split = make([](primitivefx& p) { p.type.value.x = 2; });
    EXPECT_EQ(positions(sphere->object->geometry), positions(split->object->geometry));

    primitivefx* thin = make(
        [](primitivefx& p)
        {
            p.subdivisions1.value.x = -5;
            p.type.value.x = 2;
        });
    primitivefx* one = make(
        [](primitivefx& p)
        {
            p.subdivisions1.value.x = 1;
            p.type.value.x = 2;
        });
    EXPECT_EQ(thin->geometryStats.string_value, one->geometryStats.string_value) << "counts below 1 act as 1";

    // A huge count from a file is clamped instead of exhausting memory.
    primitivefx* torus = make(
        [](primitivefx& p)
        {
            p.subdivisions1.value.x = 3;
            p.subdivisions2.value.x = 1.0e6f;
        });
    // 12288 is 3 x 4096, so the million is cut to 4096. Level 1 has 6144 = 3 x 2048 vertices: the
    // long count halves while the count of 3 stays.
    EXPECT_EQ(torus->geometryStats.string_value, "L0:Faces:24576 Vertices:12288\nL1:Faces:12288 Vertices:6144");
}

TEST_F(PrimitiveRendererTest, TranslationIsScaledWithTheMeshAndFlipReversesTriangles)
{
    primitivefx* plain = make([](primitivefx& p) { p.type.value.x = 2; });
    primitivefx* moved = make(
        [](primitivefx& p)
        {
            p.type.value.x = 2;
            p.translation.value = {1, 0, 0, 0};
            p.dimensions.value = {2, 2, 2, 0};
        });
    const std::vector<float> a = positions(plain->object->geometry), b = positions(moved->object->geometry);
    ASSERT_EQ(a.size(), b.size());
    for (size_t i = 0; i < a.size(); i += 3)
    {
        // The offset is added before scaling: x = 0.5 ends at (0.5 + 1) * 2 = 3, where scaling
        // first would give 2.
        EXPECT_FLOAT_EQ(b[i], (a[i] + 1.0f) * 2.0f);
        EXPECT_FLOAT_EQ(b[i + 1], a[i + 1] * 2.0f);
    }

    primitivefx* flipped = make(
        [](primitivefx& p)
        {
            p.type.value.x = 2;
            p.flipFaces.value.x = 1;
        });
    const Surface* original = plain->object->geometry->surfaces[0];
    const Surface* reversed = flipped->object->geometry->surfaces[0];
    ASSERT_EQ(original->triangleCount, reversed->triangleCount);
    for (uint32_t t = 0; t < original->triangleCount; ++t)
    {
        const uint32_t* x = surfaceTrianglePtr(original, t);
        const uint32_t* y = surfaceTrianglePtr(reversed, t);
        // Swapping the outer two indices turns the winding; the middle index and the order of the
        // triangles stay.
        EXPECT_EQ(x[0], y[2]);
        EXPECT_EQ(x[1], y[1]);
        EXPECT_EQ(x[2], y[0]);
    }
}

// Type 2 shows the counting: six faces of 11 x 11 vertices make 726, and 6 x 10 x 10 x 2 triangles
// make 1200; at level 1, 10 / 4 gives 2, hence 6 x 9 = 54 and 48. Type 9 starts from 20 triangles
// and quadruples them per level: 20 x 4^8 = 1310720.
TEST_F(PrimitiveRendererTest, StatisticsOfEveryTypeWithDefaultValues)
{
    // Subdivisions 10 (level 1: a quarter, half for the torus, the icosphere clamped to 8 then 6).
    const std::pair<int32_t, const char*> expected[] = {
        {0, "L0:Faces:200 Vertices:100\nL1:Faces:50 Vertices:25"},
        {1, "L0:Faces:1448 Vertices:726\nL1:Faces:48 Vertices:26"},
        {2, "L0:Faces:1200 Vertices:726\nL1:Faces:48 Vertices:54"},
        {3, "L0:Faces:1200 Vertices:726\nL1:Faces:48 Vertices:54"},
        {4, "L0:Faces:200 Vertices:121\nL1:Faces:8 Vertices:9"},
        {5, "L0:Faces:400 Vertices:121\nL1:Faces:16 Vertices:9"},
        {6, "L0:Faces:200 Vertices:121\nL1:Faces:8 Vertices:9"},
        {7, "L0:Faces:400 Vertices:121\nL1:Faces:16 Vertices:9"},
        {8, "L0:Faces:10 Vertices:30\nL1:Faces:10 Vertices:30"},
        {9, "L0:Faces:1310720 Vertices:655362\nL1:Faces:81920 Vertices:40962"},
        {10, "L0:Faces:8 Vertices:8\nL1:Faces:8 Vertices:8"},
        {11, "L0:Faces:1200 Vertices:602\nL1:Faces:48 Vertices:26"},
    };
    for (const auto& row : expected)
    {
        const int32_t type = row.first;
        primitivefx* primitive = make([type](primitivefx& p) { p.type.value.x = float(type); });
        EXPECT_EQ(primitive->geometryStats.string_value, row.second) << "type " << type;
    }
}
