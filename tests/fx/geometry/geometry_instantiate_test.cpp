/*
 * Runs the instantiate node on the GPU and compares its output, vertex by vertex and index by
 * index, with what the CPU works out from the source mesh. A test registers a source geometry,
 * links the node's "inst" input to an output that carries an instance set, renders a frame and
 * reads the output back. The tests own the sets and pass on raw pointers, so a set has to outlive
 * the frames that use it. The last test needs no fixture: it checks the matrices derived from a
 * model matrix and a camera.
 */
#include "fx/geometry/geometry_instantiate.h"
#include "renderer/instance_buffer_set.h"
#include "scene/camera.h"
#include "scene/primitive_meshes.h"

#include "geometry_fixture.h"
#include "log_capture.h"

namespace
{
// Instances translated by (3k, k, 0), unrotated.
std::unique_ptr<InstanceBufferSet> translatedInstances(uint32_t count)
{
    auto set = CreateInstanceBufferSet(count);
    std::vector<float> rows;
    // An instance takes three rows of four floats, 48 bytes, with the translation in the fourth
    // column: instance 2 is 1 0 0 6, 0 1 0 2, 0 0 1 0.
    for (uint32_t k = 0; k < count; ++k)
        for (float value : {1.0f, 0.0f, 0.0f, 3.0f * float(k), 0.0f, 1.0f, 0.0f, float(k), 0.0f, 0.0f, 1.0f, 0.0f})
            rows.push_back(value);
    // An empty set has no rows to upload; its count of 0 is still written below.
    if (count)
        gpubufferWrite(set->transforms, 0, rows.size() * 4, rows.data());
    set->WriteParams(count);
    return set;
}

class GeometryInstantiateTest : public GeometryGpuTest
{
  protected:
    // The instantiate node on the object "src", its "inst" linked to a generator output holding `set`.
    geometryinstantiatefx* instantiate(InstanceBufferSet* set)
    {
        // The list grows by one with each call, so a second call in the same test gets the new
        // names inst1 and inst1gen.
        const std::string name = "inst" + std::to_string(resources.size());
        auto* node = this->node<geometryinstantiatefx>("GeometryInstantiate", name.c_str());
        useSource(node, "src");
        // This second node gets no source and does not run in the frame; it is there to own a pin
        // that the link can refer to by id.
        auto* generator = this->node<geometryinstantiatefx>("GeometryInstantiate", (name + "gen").c_str());
        OutputPin* pin = generator->addOutputPin("inst", PinTypeInstances);
        resources.push_back(std::make_unique<InstancesResource>(name, set));
        pin->value = resources.back().get();
        node->FindInput("inst")->connections.push_back(pin->id);
        return node;
    }
    // Pins hold raw pointers into this list. The unique_ptr keeps each resource at its address
    // when the vector grows.
    std::vector<std::unique_ptr<InstancesResource>> resources;
};
} // namespace

TEST_F(GeometryInstantiateTest, EachInstanceGetsOneTransformedCopy)
{
    GeometryInformation* cube = primitiveCube({vtxCoordsDesc, vtxNormalsDesc}, 1.0f, 1);
    // The index check below finds the instance by dividing by 12, so the triangle count is pinned
    // first.
    ASSERT_EQ(geometryTriangleCount(cube), 12);
    source("src", cube);
    const uint32_t V = cube->vertexCount;

    const struct
    {
        // A set of zero instances must give an empty output. That differs from having no set,
        // which leaves the output as it was.
        uint32_t instances;
    } cases[] = {{10}, {0}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.instances);
        auto set = translatedInstances(c.instances);
        geometryinstantiatefx* node = instantiate(set.get());
        frame({node});
        const GeometryReadback out = readGeometry(outputOf(node));
        ASSERT_EQ(out.vertexCount(), V * c.instances);
        ASSERT_EQ(out.triangleCount(0), 12 * c.instances);
        for (uint32_t k = 0; k < c.instances; ++k)
            for (uint32_t v = 0; v < V; ++v)
            {
                const float* p = reinterpret_cast<const float*>(geometryAttributeElement(cube, GeometrySlotCoords, v));
                const std::array<float, 3> moved = {p[0] + 3.0f * float(k), p[1] + float(k), p[2]};
                // The copies lie one after the other, V vertices each, so vertex v of instance k
                // is at k * V + v.
                ASSERT_EQ(out.vec3(0, k * V + v), moved) << "instance " << k << " vertex " << v;
            }
        for (uint32_t t = 0; t < 12 * c.instances; ++t)
            for (uint32_t corner = 0; corner < 3; ++corner)
            {
                // Triangle 25 belongs to instance 2 (25 / 12) and repeats source triangle 1 with 2
                // * V added to its indices.
                const uint32_t k = t / 12;
                ASSERT_EQ(out.triangles[0][3 * t + corner],
                          surfaceTrianglePtr(cube->surfaces[0], t % 12)[corner] + k * V);
            }
    }
}

TEST_F(GeometryInstantiateTest, WithoutASetTheOutputKeepsItsContents)
{
    source("src", primitiveCube({vtxCoordsDesc}, 1.0f, 1));
    auto set = translatedInstances(2);
    geometryinstantiatefx* node = instantiate(set.get());
    frame({node});
    const uint32_t vertices = readGeometry(outputOf(node)).vertexCount();
    // With an output that was empty from the start, the comparisons below would hold without
    // proving anything.
    ASSERT_GT(vertices, 0u);
    // Cut the link, then a link to an output that carries no set.
    for (std::vector<int32_t> connections :
         {std::vector<int32_t>{}, std::vector<int32_t>{node->allOutputs.front()->id}})
    {
        // In the second case the node is linked to its own object output: the id is valid, but the
        // value behind it is no instance set.
        node->FindInput("inst")->connections = connections;
        frame({node});
        EXPECT_EQ(readGeometry(outputOf(node)).vertexCount(), vertices);
    }
}

TEST_F(GeometryInstantiateTest, ASourceOfSeveralSurfacesIsWarnedAboutUnderTheNodesLabel)
{
    GeometryInformation* g = geometryCreate(3, 1, 1024, 2, {vtxCoordsDesc});
    surfaceAddTriangle(g->surfaces[0], 0, 1, 2);
    surfaceAddTriangle(g->surfaces[1], 0, 2, 1);
    source("src", g);
    auto set = translatedInstances(1);
    geometryinstantiatefx* node = instantiate(set.get());
    // The warning is logged while the frame runs, so the frame has to run inside the capture.
    const std::string log = capturedLog([&] { frame({node}); });
    EXPECT_NE(log.find("[geometryinstantiatefxrender_frame]\"GeometryInstantiate: More than one surface"),
              std::string::npos)
        << log;
}

TEST(GeometryTransformParams, SlotsForAKnownCameraAndMatrix)
{
    Camera camera;
    mat4Identity(&camera.world);
    camera.world.m[3] = 1; // at (1, 2, 3)
    camera.world.m[7] = 2;
    camera.world.m[11] = 3;
    camera.position = {1, 2, 3};
    // Nothing here derives the view from the camera's position, so it is set by hand to the
    // inverse of the world matrix.
    mat4Identity(&camera.view);
    camera.view.m[3] = -1;
    camera.view.m[7] = -2;
    camera.view.m[11] = -3;
    mat4Identity(&camera.projection);
    camera.projection.m[0] = 2;
    Matrix model;
    mat4Identity(&model);
    model.m[0] = 2; // scale x by 2, then move by (5, 0, 0)
    model.m[3] = 5;

    // Matrices are stored row by row. The model maps x to 2x + 5, so its inverse maps x to 0.5x -
    // 2.5; transposed for normals, the -2.5 moves to element 12. Model and view together give 2x +
    // 5 - 1 = 2x + 4.
    const TransformParams p = geometryTransformParams(model, &camera);
    const struct
    {
        const Matrix& slot;
        std::array<float, 16> expected;
    } cases[] = {
        {p.model, {2, 0, 0, 5, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {p.view, {1, 0, 0, -1, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1}},
        {p.normal, {0.5f, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -2.5f, 0, 0, 1}},
        {p.modelView, {2, 0, 0, 4, 0, 1, 0, -2, 0, 0, 1, -3, 0, 0, 0, 1}},
        {p.modelViewInverseTransposed, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, -8, 2, 3, 1}},
        {p.projection, {2, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1}},
        {p.modelInverse, {}},
        {p.cameraWorld, {1, 0, 0, 1, 0, 1, 0, 2, 0, 0, 1, 3, 0, 0, 0, 1}},
    };
    for (size_t i = 0; i < std::size(cases); ++i)
        for (int e = 0; e < 16; ++e)
            EXPECT_FLOAT_EQ(cases[i].slot.m[e], cases[i].expected[e]) << "matrix " << i << " element " << e;
    // The outer parentheses keep the commas of the braced lists from splitting the macro's
    // arguments.
    EXPECT_EQ((std::array<float, 3>{p.cameraPosition[0], p.cameraPosition[1], p.cameraPosition[2]}),
              (std::array<float, 3>{1, 2, 3}));
}
