#include "engine/api/gpu_test_helpers.h"
#include "fx/instancing/grid_instancing.h"
#include "fx/instancing/instancing_components.h"
#include "fx/instancing/replicator.h"
#include "fx/instancing/trace_bounces_instancing.h"
#include "fx/raytrace/raytrace_components.h"
#include "fx/raytrace/voxelizer.h"
#include "raytrace_layer.h"
#include "renderer/layer_scene.h"
#include "renderer/raytrace_partition.h"
#include "scene_drawing_fixture.h"

#include <cmath>
#include <cstring>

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
        fxRaytraceRegisterComponents();
        componentRegistryRegister({&voxelizationfx::descriptor});
        fxInstancingRegisterComponents();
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
};
} // namespace

TEST_F(PartitionInstancingTest, VoxelizerInstancesLieOnlyInTheSphereOccupiedCells)
{
    ASSERT_NE(raytracePartition, nullptr);
    auto* voxels = static_cast<instancingvoxelizerfx*>(create("InstancingVoxelizer", "voxels"));
    voxels->boundaryFromVoxelizer.value.x = 0;
    voxels->boundaryPosition.value = {centre.x, centre.y, centre.z, 0};
    voxels->boundaryDimensions.value = {4, 4, 4, 0};
    voxels->resolution.value = {24, 24, 24, 0};
    voxels->occupancySamplingLod.value.x = 0;
    voxels->colorSamplingLod.value.x = 0;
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

TEST_F(PartitionInstancingTest, TraceBouncesGiveBouncesTimesSourceInstancesWithHitsOnTheSphere)
{
    // Two sources 0.2 apart, 3 units in front of the sphere, looking along +z at it.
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
