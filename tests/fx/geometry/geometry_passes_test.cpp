/*
 * Runs the attribute, mirror and normal-rebuilding passes on small meshes and checks the
 * attributes, indices, counts and masks they leave on the GPU. A test builds a mesh on the CPU,
 * registers it as a source, points a node at it, renders a frame and reads the output's record and
 * pool back. The test of a full pool drives the node's task by hand instead, because it has to set
 * the pool's use between the start of the frame and the task. The last fixture feeds a mirror's
 * output to a mesh renderer and judges the rendered picture.
 */
#include "engine/api/gpu_only_allocator.h"
#include "fx/geometry/geometry_create_attribute.h"
#include "fx/geometry/geometry_mirror.h"
#include "fx/geometry/geometry_rebuild_normals.h"
#include "fx/scene/mesh_renderer.h"
#include "scene/primitive_meshes.h"

#include "geometry_fixture.h"
#include "scene_drawing_fixture.h"

#include <cmath>

namespace
{
using GeometryPassesTest = GeometryGpuTest;

// Copies three 32-bit floats, so the slot has to hold at least three components.
void setVec3(GeometryInformation* g, int32_t slot, uint32_t vertex, std::array<float, 3> value)
{
    memcpy(geometryAttributeElement(g, slot, vertex), value.data(), 12);
}

// Four vertices with normals in two surfaces of one triangle each.
GeometryInformation* twoSurfaces()
{
    GeometryInformation* g = geometryCreate(4, 1, 1024, 2, {vtxCoordsDesc, vtxNormalsDesc, vtxUV0Desc});
    const float points[4][3] = {{0, 0, 0}, {1, 0.5f, 0}, {0, 1, 0.25f}, {1, 1.5f, 1}};
    for (uint32_t v = 0; v < 4; ++v)
    {
        setVec3(g, GeometrySlotCoords, v, {points[v][0], points[v][1], points[v][2]});
        // This normal has unit length and parts along both x and y, so a reflection in either
        // direction shows.
        setVec3(g, GeometrySlotNormals, v, {0.6f, 0.8f, 0});
        // The first coordinate is the vertex's own number, so a value copied to the wrong vertex
        // is noticed.
        const float uv[2] = {float(v), 0.5f};
        memcpy(geometryUV0Element(g, v), uv, 8);
    }
    surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    // The second triangle shares the edge from 1 to 2 with the first, so both surfaces use the
    // same vertices.
    surfaceAddTriangle(g->surfaces[1], 1, 3, 2);
    return g;
}
} // namespace

TEST_F(GeometryPassesTest, CreatedAttributesFollowTheSwitchesFromFrameToFrame)
{
    GeometryInformation* g = triangle({vtxCoordsDesc, vtxAlbedoDesc, vtxCustom0Desc});
    for (uint32_t v = 0; v < 3; ++v)
    {
        setVec3(g, GeometrySlotAlbedo, v, {0.25f, 0.5f, float(v)});
        // Vertices 0, 1 and 2 carry 7, 8 and 9, stored as integers.
        const int32_t custom = 7 + int32_t(v);
        memcpy(geometryFindAttributeData(g, "VTXCustom0") + 4 * v, &custom, 4);
    }
    source("src", g);
    auto* create = node<geometrycreateattributefx>("GeometryCreateAttribute", "create");
    useSource(create, "src");
    // The switches must work on this one output. Its pointer is compared in each case to show that
    // a switch does not build a new one.
    GeometryInformation* output = outputOf(create);
    ASSERT_NE(output, nullptr);

    const struct
    {
        std::vector<Cvar geometrycreateattributefx::*> on;
        bool copy;
        // The source has albedo (bit 2) and custom0 (bit 6), so copying adds 0b1000100 to the
        // coordinates' bit 0. In the last case normal, UV1 and custom1 add bits 1, 4 and 7, which
        // gives 0b11010111. The third case follows one that copies, so it also shows that copied
        // attributes go away again.
        uint32_t mask;
    } cases[] = {
        {{}, false, 0b1},
        {{}, true, 0b1000101},
        {{&geometrycreateattributefx::createNormal}, false, 0b11},
        {{&geometrycreateattributefx::createNormal, &geometrycreateattributefx::createUV1,
          &geometrycreateattributefx::createCustom1},
         true,
         0b11010111},
    };
    for (const auto& c : cases)
    {
        setSwitches(create, c.on, c.copy);
        frame({create});
        ASSERT_EQ(outputOf(create), output) << "a switch rebuilt the output";
        const GeometryReadback out = readGeometry(output);
        EXPECT_EQ(out.mask(), c.mask);
        ASSERT_EQ(out.vertexCount(), 3u);
        EXPECT_EQ(out.triangles.at(0), (std::vector<uint32_t>{0, 1, 2}));
        EXPECT_EQ(out.vec3(0, 1), (std::array<float, 3>{1, 0, 0}));
        if (out.has(1)) // created without a source normal: up
        {
            EXPECT_EQ(out.vec3(1, 2), (std::array<float, 3>{0, 1, 0}));
        }
        if (out.has(2))
        {
            EXPECT_EQ(out.vec3(2, 2), (std::array<float, 3>{0.25f, 0.5f, 2}));
        }
        if (out.has(6))
        {
            // The slot's first word is its start in the pool, counted in words. With one word a
            // vertex, vertex 1 is at + 1 and must hold 7 + 1 = 8. The pool is read directly
            // because the value is an integer, not a float.
            EXPECT_EQ(out.pool.at(out.record.slots[6][0] + 1), 8u);
        }
        if (out.has(7))
        {
            // The source has no custom1, so the created attribute is zero.
            EXPECT_EQ(out.pool.at(out.record.slots[7][0] + 2), 0u);
        }
    }
}

TEST_F(GeometryPassesTest, MirrorReflectsEveryVertexKeepsTheCountsAndTurnsTheWinding)
{
    GeometryInformation* g = twoSurfaces();
    source("src", g);
    auto* mirror = node<geometrymirrorfx>("GeometryMirror", "mirror");
    useSource(mirror, "src");
    ASSERT_EQ(outputOf(mirror)->surfaces.size(), 2u);

    // The plane y = 1, then the plane x = 0 (the XZ plane rolled a quarter turn), without a rebuild between.
    const struct
    {
        vec4 position, rotation;
        // A plain function pointer is enough, since the lambdas below capture nothing.
        std::array<float, 3> (*reflect)(std::array<float, 3>);
        std::array<float, 3> normal;
    } planes[] = {
        {{0, 1, 0, 0},
         {0, 0, 0, 0},
         [](std::array<float, 3> p) {
             return std::array<float, 3>{p[0], 2 - p[1], p[2]};
         },
         {0.6f, -0.8f, 0}},
        {{0, 0, 0, 0},
         {0, 0, 90, 0},
         [](std::array<float, 3> p) {
             return std::array<float, 3>{-p[0], p[1], p[2]};
         },
         {-0.6f, 0.8f, 0}},
    };
    for (const auto& plane : planes)
    {
        // The cvars are written without telling the node, so the next frame has to take the plane
        // from their current values.
        mirror->position.value = plane.position;
        mirror->rotation.value = plane.rotation;
        frame({mirror});
        const GeometryReadback out = readGeometry(outputOf(mirror));
        ASSERT_EQ(out.vertexCount(), 4u);
        EXPECT_EQ(out.record.surfaceCount, 2u);
        EXPECT_EQ(out.triangleCount(0), 1u);
        EXPECT_EQ(out.triangleCount(1), 1u);
        // Coordinates, normals and UV0 are bits 0, 1 and 3, as in the source.
        EXPECT_EQ(out.mask(), 0b1011u);
        for (uint32_t v = 0; v < 4; ++v)
        {
            // The expected position comes from the source's CPU data. In the plane y = 1, vertex 3
            // moves from y = 1.5 to 2 - 1.5 = 0.5.
            const std::array<float, 3> expected =
                plane.reflect({reinterpret_cast<float*>(geometryAttributeElement(g, GeometrySlotCoords, v))[0],
                               reinterpret_cast<float*>(geometryAttributeElement(g, GeometrySlotCoords, v))[1],
                               reinterpret_cast<float*>(geometryAttributeElement(g, GeometrySlotCoords, v))[2]});
            for (uint32_t k = 0; k < 3; ++k)
            {
                // A quarter turn goes through sines and cosines that are not exactly 0 and 1,
                // hence the tolerance.
                EXPECT_NEAR(out.value(0, v, k), expected[k], 1e-5f) << v;
                EXPECT_NEAR(out.value(1, v, k), plane.normal[k], 1e-5f) << v;
            }
            // Texture coordinates are not reflected, so they can be compared exactly.
            EXPECT_EQ(out.value(3, v, 0), float(v));
        }
        // A reflection reverses the winding, which would turn the faces inside out. Swapping the
        // last two indices makes up for it: 0 1 2 becomes 0 2 1, and 1 3 2 becomes 1 2 3.
        EXPECT_EQ(out.triangles.at(0), (std::vector<uint32_t>{0, 2, 1}));
        EXPECT_EQ(out.triangles.at(1), (std::vector<uint32_t>{1, 2, 3}));
    }

    // The statistics come from a copy of the record made frames earlier, read without waiting.
    for (int i = 0; i < 4; ++i)
        frame({mirror});
    // The first 28 characters end right after "Memory", before the sizes, which depend on how the
    // mesh is stored.
    EXPECT_EQ(mirror->statistics.string_value.substr(0, 28), "Faces:   2\nVertices:4\nMemory");
    EXPECT_NE(mirror->statistics.string_value.find("UV0:     Yes\nUV1:     No\nAlbedo:  No\nNormal:  Yes"),
              std::string::npos);
}

TEST_F(GeometryPassesTest, RebuiltNormalsAreUnitFaceNormalsAndTwoNodesDoNotMixTheirSums)
{
    // The faces do not share vertices, so a corner gets the normal of one face instead of a mix of
    // three.
    GeometryInformation* cube = primitiveCubeSplitFaces({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 1);
    // With the source's normals set to zero, correct ones in the output can only come from the
    // pass.
    for (uint32_t v = 0; v < cube->vertexCount; ++v)
        setVec3(cube, GeometrySlotNormals, v, {0, 0, 0});
    source("cube", cube);
    source("triangle", triangle({vtxCoordsDesc}));
    auto* first = node("GeometryRebuildNormals", "first");
    auto* second = node("GeometryRebuildNormals", "second");
    useSource(first, "cube");
    useSource(second, "triangle");

    // Both nodes run in the same frame, which is when sums kept in common would mix.
    frame({first, second});
    const GeometryReadback out = readGeometry(outputOf(first));
    ASSERT_EQ(out.vertexCount(), cube->vertexCount);
    EXPECT_EQ(out.mask(), 0b11u);
    for (uint32_t v = 0; v < out.vertexCount(); ++v)
    {
        const std::array<float, 3> n = out.vec3(1, v);
        const std::array<float, 3> p = out.vec3(0, v);
        // One axis, unit length, pointing out of the cube through the vertex's face.
        const int axis = std::fabs(n[0]) > 0.5f ? 0 : std::fabs(n[1]) > 0.5f ? 1 : 2;
        EXPECT_NEAR(std::fabs(n[axis]), 1.0f, 1e-4f) << v;
        // One component is already known to be 1, so a sum of 1 forces the other two to 0.
        EXPECT_NEAR(std::fabs(n[0]) + std::fabs(n[1]) + std::fabs(n[2]), 1.0f, 1e-4f) << v;
        // A cube with edge 1 around the origin has its faces at 0.5 and -0.5. The product is +0.5
        // only if the normal points outwards; an inward one gives -0.5.
        EXPECT_NEAR(p[axis] * n[axis], 0.5f, 1e-4f) << v;
    }
    EXPECT_EQ(out.triangles.at(0).size(), size_t(geometryTriangleCount(cube)) * 3);

    // This source has no normals at all, so the attribute itself is new here.
    const GeometryReadback alone = readGeometry(outputOf(second));
    ASSERT_EQ(alone.vertexCount(), 3u);
    for (uint32_t v = 0; v < 3; ++v)
        EXPECT_EQ(alone.vec3(1, v), (std::array<float, 3>{0, 0, 1})) << v;
}

TEST_F(GeometryPassesTest, OutputsThatDoNotFitThePoolComeOutEmpty)
{
    source("src", twoSurfaces());
    for (const char* type : {"GeometryMirror", "GeometryCreateAttribute", "GeometryRebuildNormals"})
    {
        EngineComponent* n = node(type, type);
        useSource(n, "src");
        GFXAPI::GetDeviceContext().beginNextFrame();
        // Earlier geometries of the frame have left ten words of the pool.
        const uint32_t words[2] = {uint32_t(GPUOnlyMemoryAllocator::data->size / 4) - 10, 0};
        // Written after the frame has begun and before the task runs, so the task finds the pool
        // nearly full. The coordinates alone need 4 * 3 = 12 words, two more than are left.
        gpubufferWrite(GPUOnlyMemoryAllocator::info, 0, 8, words);
        RenderList list;
        n->Process(&list, Timestep{});
        // The queued task is called directly, so that nothing else changes the pool's use in
        // between.
        list.items.front().task(nullptr, &list.items.front().matrix, Renderer::Geometry, Timestep{});
        const GeometryReadback out = readGeometry(outputOf(n));
        EXPECT_EQ(out.vertexCount(), 0u) << type;
        EXPECT_EQ(out.triangleCount(0), 0u) << type;
        EXPECT_EQ(out.triangleCount(1), 0u) << type;
        EXPECT_EQ(out.record.meshPoolBytes, 0u) << type;
        // Nothing was placed: the pool's use stays where it was.
        const std::vector<uint8_t> info = readBack(GPUOnlyMemoryAllocator::info, 4);
        uint32_t used = 0;
        memcpy(&used, info.data(), 4);
        EXPECT_EQ(used, words[0]) << type;
    }
}

namespace
{
// The drawing scene's sphere drawn through a mirror whose plane runs through the sphere's centre: the mesh
// renderer draws the reflection that the mirror builds in the same frame.
class MirrorDrawingTest : public SceneDrawingTest
{
  protected:
    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        group->childInput->connections.pop_back();
        // The sphere's own link to the player is cut, so that it does not stand in for the
        // reflection.
        std::erase(player->FindInput("fx")->connections, output(sphere, "obj")->id);
        // The mirror finds its source by name, so the sphere's object has to be registered before
        // the mirror is configured.
        registryAddObjectsToCurrent("ball", {sphere->object});
        mirror = static_cast<geometrymirrorfx*>(create("GeometryMirror", "mirror"));
        mirror->objectName.string_value = "ball";
        // The plane y = 0 of the sphere's own space runs through its centre.
        mirror->PostConfigure();
        mesh = static_cast<meshrendererfx*>(create("Meshrenderer", "mesh"));
        // The mirror works in the sphere's own space, so the renderer must be placed where the
        // sphere stands.
        mesh->position.value = sphere->position.value;
        mesh->FindInput("obj")->connections.push_back(output(mirror, "obj")->id);
        mesh->PostConfigure();
        mesh->materialSlots[0].diffuse.value = {1, 0, 0, 1};
        group->childInput->connections.push_back(mesh->entityOutput->id);
    }

    geometrymirrorfx* mirror = nullptr;
    meshrendererfx* mesh = nullptr;
};
} // namespace

TEST_F(MirrorDrawingTest, MeshRendererDrawsTheReflectionBuiltInTheSameFrame)
{
    std::vector<uint8_t> frame = render();
    frame = render();
    const vec3 red = colour(frame, front);
    EXPECT_GT(red.x, red.y + 40.0f) << "the reflection is not drawn";
    const float lit = brightness(frame, litSide), dark = brightness(frame, darkSide);
    // A sphere mirrored through its centre keeps its outline, so it is the shading that shows
    // whether the normals were reflected along with the positions.
    EXPECT_GT(lit, dark + 40.0f) << "the reflection's normals do not face the light";
}
