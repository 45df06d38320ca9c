#include "declared_cvar.h"
#include "engine/api/gpu_test_helpers.h"
#include "fx/instancing/geometry_instancing.h"
#include "fx/instancing/grid_instancing.h"
#include "fx/instancing/placer_gpu_fixture.h"
#include "fx/instancing/replicator.h"
#include "fx/instancing/trace_bounces_instancing.h"
#include "fx/raytrace/voxelizer.h"
#include "raytrace_layer.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "scene_drawing_fixture.h"

#include <cmath>
#include <cstring>
#include <set>
#include <tuple>

namespace
{
// The drawing fixture's sphere in a ray tracer's grid filled by a voxelizer, with instancing generators fed
// from it.
class PartitionInstancingTest : public SceneDrawingTest
{
  protected:
    PartitionInstancingTest() { layerSize = kRaytraceLayer; }

    void SetUp() override
    {
        SceneDrawingTest::SetUp();
        sphere->voxelize.value.x = 1.0f;
        sphere->reflect.value.x = 1.0f;
        sphere->PostConfigure();
        for (EngineComponent* component : {create("Raytracer", "rt"), create("Voxelizer", "vx")})
            component->PostConfigure();
        player->PostConfigure();
        render();
        render();
    }
    void TearDown() override
    {
        activeRaytracer = nullptr;
        SceneDrawingTest::TearDown();
    }

    // One frame of a generator's task, every pass.
    static void generate(EngineComponent* generator)
    {
        GFXAPI::GetDeviceContext().beginNextFrame();
        RenderList list;
        generator->Process(&list, Timestep{});
        for (RenderItem& item : list.items)
            for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
                item.task(nullptr, &item.matrix, pass, Timestep{});
        for (FunctionItem& item : list.functions)
            item.task(nullptr, Timestep{});
    }

    static InstanceBufferSet& setOf(EngineComponent* generator)
    {
        return *static_cast<InstancesResource*>(output(generator, "inst")->value)->set;
    }

    static int32_t liveCount(EngineComponent* generator)
    {
        const std::vector<uint8_t> bytes = readBack(setOf(generator).paramsRange.buffer, 16);
        int32_t words[4];
        memcpy(words, bytes.data(), sizeof(words));
        return words[3];
    }

    // Rows of n instances' transforms.
    static std::vector<float> transforms(EngineComponent* generator, int32_t n)
    {
        std::vector<float> rows(size_t(n) * 12);
        if (n > 0)
        {
            const std::vector<uint8_t> bytes = readBack(setOf(generator).transforms, rows.size() * sizeof(float));
            memcpy(rows.data(), bytes.data(), bytes.size());
        }
        return rows;
    }

    static float distanceToCentre(const float* row, vec3 centre)
    {
        const float dx = row[3] - centre.x, dy = row[7] - centre.y, dz = row[11] - centre.z;
        return std::sqrt(dx * dx + dy * dy + dz * dz);
    }

    // Two sources 0.2 apart, 3 units in front of the sphere's first place, each traced for 3 bounces along +z.
    instancingtracebouncesfx* bouncesTowardsTheSphere()
    {
        auto* source = static_cast<replicatorfx*>(create("Replicator", "source"));
        source->replicas.value = {2, 1, 1, 0};
        source->instancePosition.value = {0.2f, 0, 0, 0};
        generate(source);
        auto* bounces = static_cast<instancingtracebouncesfx*>(create("InstancingTraceBounces", "bounces"));
        bounces->position.value = {centre.x, centre.y, centre.z - 3.0f, 0};
        bounces->bounces.value.x = 3;
        InputPin* input = bounces->FindInput("inst");
        input->connections = {output(source, "inst")->id};
        bounces->OnInputChanged(input->id);
        generate(bounces);
        return bounces;
    }

    // Geometry instancing fed from the sphere's "entity" output.
    instancinggeometryfx* sphereInstancing()
    {
        auto* geometry = static_cast<instancinggeometryfx*>(create("InstancingGeometry", "geometry"));
        InputPin* input = geometry->FindInput("fx_ent");
        input->connections = {sphere->entityOutput->id};
        geometry->OnInputChanged(input->id);
        return geometry;
    }

    // Voxelizer instancing over a 4-unit box round the sphere, 24 cells a side, sampling occupancy at full detail.
    instancingvoxelizerfx* voxelizerOverTheSphere()
    {
        auto* voxels = static_cast<instancingvoxelizerfx*>(create("InstancingVoxelizer", "voxels"));
        voxels->boundaryFromVoxelizer.value.x = 0;
        voxels->boundaryPosition.value = {centre.x, centre.y, centre.z, 0};
        voxels->boundaryDimensions.value = {4, 4, 4, 0};
        voxels->resolution.value = {24, 24, 24, 0};
        declaredCvar(voxels, "Occupancy Sampling LOD").value.x = 0;
        return voxels;
    }
};
} // namespace

TEST_F(PartitionInstancingTest, VoxelizerInstancesLieOnlyInTheSphereOccupiedCells)
{
    ASSERT_NE(raytracePartition, nullptr);
    auto* voxels = voxelizerOverTheSphere();
    declaredCvar(voxels, "Color Sampling LOD").value.x = 0;
    generate(voxels);
    const int32_t n = liveCount(voxels);
    ASSERT_GT(n, 0);
    EXPECT_LT(n, 24 * 24 * 24 / 4) << "empty cells around the sphere emit nothing";
    // A grid cell: the voxel box over 256 cells, the largest axis.
    const float* low = raytracePartition->bounds[2];
    const float* high = raytracePartition->bounds[3];
    const float voxel = std::max({high[0] - low[0], high[1] - low[1], high[2] - low[2]}) / 256.0f;
    const std::vector<float> rows = transforms(voxels, n);
    const float radius = sphere->object->boundsMax.x;
    for (int32_t i = 0; i < n; ++i)
        ASSERT_LT(distanceToCentre(&rows[size_t(i) * 12], centre), radius + 2.0f * voxel + 0.125f) << i;
}

// The renderers of voxelizer instances build their draws in the Geometry pass, before the instances of the frame are
// placed, from the count the set held then. When a frame places fewer instances than the frame before, the instances
// past the new count are empty, not the cells of that frame.
TEST_F(PartitionInstancingTest, VoxelizerInstancesPastTheFramesCountAreEmpty)
{
    auto* voxels = voxelizerOverTheSphere();
    generate(voxels);
    const int32_t before = liveCount(voxels);
    // A coarser grid over the same cells places fewer.
    voxels->resolution.value = {16, 16, 16, 0};
    generate(voxels);
    const int32_t after = liveCount(voxels);
    ASSERT_GT(after, 0);
    ASSERT_LT(after, before);
    const std::vector<float> rows = transforms(voxels, before);
    for (size_t i = size_t(after) * 12; i < rows.size(); ++i)
        ASSERT_EQ(rows[i], 0.0f) << "instance " << i / 12 << " of " << before << ", " << after << " placed";
}

TEST_F(PartitionInstancingTest, TraceBouncesGiveBouncesTimesSourceInstancesWithHitsOnTheSphere)
{
    instancingtracebouncesfx* bounces = bouncesTowardsTheSphere();
    ASSERT_EQ(liveCount(bounces), 6);
    const float radius = sphere->object->boundsMax.x;
    const std::vector<float> rows = transforms(bounces, 6);
    for (int32_t s = 0; s < 2; ++s)
    {
        const float* hit = &rows[size_t(s * 3) * 12];
        EXPECT_NEAR(distanceToCentre(hit, centre), radius, 0.05f * radius) << "source " << s << " hits the sphere";
        EXPECT_LT(hit[11], centre.z) << "on the side facing the source";
        // The reflected ray heads back out of the grid: the later bounces are zero-scale.
        const float* missed = &rows[size_t(s * 3 + 1) * 12];
        EXPECT_EQ(missed[0], 0.0f);
        EXPECT_EQ(missed[5], 0.0f);
        EXPECT_EQ(missed[10], 0.0f);
    }
}

TEST_F(PartitionInstancingTest, GeometryInstancesStandOnTheSphereWithinTheSurfaceDistance)
{
    auto* geometry = sphereInstancing();
    // The task runs after the sphere has put its surfaces into the frame's partition.
    RenderList list;
    geometry->Process(&list, Timestep{});
    ASSERT_EQ(list.functions.size(), 1u);
    ASSERT_EQ(list.functions[0].dependencies.size(), 1u);
    EXPECT_EQ(list.functions[0].dependencies[0].component, sphere);
    EXPECT_EQ(list.functions[0].dependencies[0].pass, Renderer::Geometry);

    const float radius = sphere->object->boundsMax.x;
    // Reflections see the sphere's coarser level: that is what the partition holds.
    ASSERT_NE(sphere->objectLevel1, nullptr);
    const int32_t faces = int32_t(sphere->objectLevel1->geometry->surfaces[0]->triangleCount);
    struct Case
    {
        float mode, replicas, distance;
        int32_t instances;
    };
    // All faces: one instance per face of the first surface, the set made large enough for them.
    for (const Case& c : {Case{0, 300, 0.0f, 300}, Case{0, 200, 0.25f, 200}, Case{1, float(faces), 0.1f, faces}})
    {
        geometry->mode.value.x = c.mode;
        geometry->replicas.value.x = c.replicas;
        declaredCvar(geometry, "surface distance").value.x = c.distance;
        declaredCvar(geometry, "Scale").value = {0.5f, 0.5f, 0.5f, 0};
        generate(geometry);
        const int32_t n = liveCount(geometry);
        ASSERT_EQ(n, c.instances) << "mode " << c.mode;
        const std::vector<float> rows = transforms(geometry, n);
        for (int32_t i = 0; i < n; ++i)
        {
            const float* row = &rows[size_t(i) * 12];
            const float d = distanceToCentre(row, centre);
            // Points on the faces of the partition's coarser sphere lie a little inside its radius.
            ASSERT_GT(d, 0.9f * radius + c.distance) << "mode " << c.mode << " #" << i;
            ASSERT_LT(d, radius + c.distance + 1e-3f) << "mode " << c.mode << " #" << i;
            // The z axis, scaled by 0.5, points away from the centre.
            const vec3 z = {row[2], row[6], row[10]};
            const vec3 out = {(row[3] - centre.x) / d, (row[7] - centre.y) / d, (row[11] - centre.z) / d};
            ASSERT_GT(z.x * out.x + z.y * out.y + z.z * out.z, 0.45f) << "mode " << c.mode << " #" << i;
        }
    }
}

TEST_F(PartitionInstancingTest, DuplicateEliminationKeepsOneInstancePerCellEveryFrame)
{
    auto* geometry = sphereInstancing();
    geometry->replicas.value.x = 2000;
    generate(geometry);
    ASSERT_EQ(liveCount(geometry), 2000) << "elimination off keeps every instance";
    const std::vector<float> every = transforms(geometry, 2000);

    using Key = std::tuple<int32_t, int32_t, int32_t>;
    struct Case
    {
        const char* what;
        bool position, normal;
        vec3 decimation;
        std::function<Key(const float* row)> key;
    };
    const auto cell = [](float p, float size) { return size == 0 ? 0 : int32_t(std::floor(p / size)); };
    const Case cases[] = {
        {"position cells of 0.25",
         true,
         false,
         {0.25f, 0.25f, 0.25f},
         [&](const float* r) {
             return Key{cell(r[3], 0.25f), cell(r[7], 0.25f), cell(r[11], 0.25f)};
         }},
        // A zero size does not split that axis.
        {"columns along y",
         true,
         false,
         {0.25f, 0, 0.25f},
         [&](const float* r) {
             return Key{cell(r[3], 0.25f), 0, cell(r[11], 0.25f)};
         }},
        {"normal buckets of 2",
         false,
         true,
         {1, 1, 1},
         [](const float* r)
         {
             const float l = std::sqrt(r[2] * r[2] + r[6] * r[6] + r[10] * r[10]);
             return Key{int32_t(std::round(r[2] / l * 2)), int32_t(std::round(r[6] / l * 2)),
                        int32_t(std::round(r[10] / l * 2))};
         }},
    };
    geometry->normalDecimation.value.x = 2;
    for (const Case& c : cases)
    {
        geometry->positionBased.value.x = c.position;
        geometry->normalBased.value.x = c.normal;
        geometry->positionDecimation.value = {c.decimation.x, c.decimation.y, c.decimation.z, 0};
        int32_t first = -1;
        // The pooled map is emptied every frame: the second frame keeps as many as the first.
        for (int frame = 0; frame < 2; ++frame)
        {
            generate(geometry);
            const int32_t n = liveCount(geometry);
            ASSERT_GT(n, 0) << c.what;
            ASSERT_LT(n, 2000) << c.what;
            if (first < 0)
                first = n;
            EXPECT_EQ(n, first) << c.what << ", frame " << frame;
            const std::vector<float> rows = transforms(geometry, n);
            std::set<Key> keys;
            for (int32_t i = 0; i < n; ++i)
                keys.insert(c.key(&rows[size_t(i) * 12]));
            EXPECT_EQ(keys.size(), size_t(n)) << c.what << ": no two instances share a key";
            // Of each key the instance of the lowest invocation stays, in invocation order.
            std::vector<float> expected;
            std::set<Key> seen;
            for (size_t i = 0; i < 2000; ++i)
                if (seen.insert(c.key(&every[i * 12])).second)
                    expected.insert(expected.end(), &every[i * 12], &every[i * 12] + 12);
            EXPECT_EQ(rows, expected) << c.what << ", frame " << frame;
        }
    }
}

TEST_F(PartitionInstancingTest, GeometryInstancingWithoutASourceInThePartitionPlacesNothing)
{
    StatusLog status;
    StatusListeners.push_back(&status);
    auto* geometry = static_cast<instancinggeometryfx*>(create("InstancingGeometry", "geometry"));
    auto* source = static_cast<replicatorfx*>(create("Replicator", "source"));
    InputPin* input = geometry->FindInput("fx_ent");
    struct Case
    {
        const char* what;
        int32_t linked; // output pin id, 0 for none
        bool reported;
    };
    const Case cases[] = {
        {"nothing linked", 0, false},
        {"an output that is no entity", output(source, "inst")->id, true},
        // The infinite ground plane never enters the partition: it has no surface ids.
        {"a renderer that submits nothing", ground->entityOutput->id, false},
    };
    for (float mode : {0.0f, 1.0f})
        for (const Case& c : cases)
        {
            geometry->mode.value.x = mode;
            input->connections.clear();
            if (c.linked)
                input->connections.push_back(c.linked);
            status.reports.clear();
            generate(geometry);
            EXPECT_EQ(liveCount(geometry), 0) << c.what << ", mode " << mode;
            EXPECT_EQ(status.reports.size(), c.reported ? 1u : 0u) << c.what << ", mode " << mode;
            EXPECT_EQ(geometry->debug.string_value, "Instances:0") << c.what << ", mode " << mode;
        }
    StatusListeners.clear();
}

TEST_F(PartitionInstancingTest, ASurfaceWithAFactorChainIsMovedInThePartitionToo)
{
    // The factor's params buffer is declared by the program that writes the partition's copy of the vertices.
    EngineComponent* factor = create("ModifierFactorMulAdd", "factor");
    InputPin* fm = sphere->FindInput("fm");
    fm->connections.push_back(output(factor, "mf")->id);
    sphere->Invalidate(fm->id);
    const vec3 moved = {centre.x, centre.y, centre.z + 0.5f};
    sphere->position.value = {moved.x, moved.y, moved.z, 0};
    sphere->VariableResourceModified(&sphere->position);
    render();
    render();

    instancingtracebouncesfx* bounces = bouncesTowardsTheSphere();
    ASSERT_EQ(liveCount(bounces), 6);
    const std::vector<float> rows = transforms(bounces, 6);
    const float radius = sphere->object->boundsMax.x;
    for (int32_t s = 0; s < 2; ++s)
        EXPECT_NEAR(distanceToCentre(&rows[size_t(s * 3) * 12], moved), radius, 0.05f * radius)
            << "source " << s << " hits the sphere where it was";
}
