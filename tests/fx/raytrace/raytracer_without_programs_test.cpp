#include "declared_cvar.h"
#include "engine/api/command_observer.h"
#include "fx/raytrace/raytracer.h"
#include "fx/raytrace/voxelizer.h"
#include "graph/component_status.h"
#include "graph/cvar_tree_file.h"
#include "renderer/raytrace_partition.h"
#include "scene_gpu_fixture.h"

#include <memory>

namespace
{
struct StatusRecorder : ComponentStatusListener
{
    void onComponentStatus(EngineComponent*, int32_t severity, const std::string& message) override
    {
        severities.push_back(severity);
        messages.push_back(message);
    }
    std::vector<int32_t> severities;
    std::vector<std::string> messages;
};
} // namespace

// Runs alone in its process: the shared programs are built once, and here their files do not exist. The ray
// tracer is still made (so that its settings are saved with the graph), says why it renders nothing, and its
// task records nothing.
TEST_F(ScenePlayerGpuTest, RaytracerWhoseProgramsFailIsKeptAndReportsIt)
{
    ScopedTempDir empty;
    dataSetBasePath((empty.path.string() + "/").c_str());
    StatusRecorder recorder;
    StatusListeners.push_back(&recorder);
    std::unique_ptr<raytracerfx> rt(static_cast<raytracerfx*>(componentRegistryCreate("Raytracer", "rt")));
    StatusListeners.clear();
    ASSERT_NE(rt, nullptr);
    EXPECT_FALSE(rt->programsReady);
    ASSERT_EQ(recorder.severities.size(), 1u);
    EXPECT_EQ(recorder.severities[0], 2);
    rt->maxBounces.value.x = 3.0f;
    EXPECT_NE(CvarTreeToString(rt->GetCvarBranch()).find("\"max bounces\""), std::string::npos);

    RenderList list;
    rt->Process(&list, {});
    ASSERT_EQ(list.items.size(), 1u);
    Camera camera;
    for (Renderer::Pass pass : {Renderer::Geometry, Renderer::Deferred})
        list.items[0].task(&camera, &list.items[0].matrix, pass, {});
    EXPECT_EQ(gpuValidationErrors(), 0);
}

// The same for the voxelizer: kept with its settings and a status line; its step publishes the settings but
// records no GPU work.
TEST_F(ScenePlayerGpuTest, VoxelizerWhoseProgramsFailIsKeptAndReportsIt)
{
    if (!raytracePartition)
        raytracePartition = raytracePartitionCreate();
    ScopedTempDir empty;
    dataSetBasePath((empty.path.string() + "/").c_str());
    StatusRecorder recorder;
    StatusListeners.push_back(&recorder);
    std::unique_ptr<voxelizationfx> vx(static_cast<voxelizationfx*>(componentRegistryCreate("Voxelizer", "vx")));
    StatusListeners.clear();
    ASSERT_NE(vx, nullptr);
    EXPECT_FALSE(vx->programsReady);
    ASSERT_EQ(recorder.severities.size(), 1u);
    EXPECT_EQ(recorder.severities[0], 2);
    declaredCvar(vx.get(), "trace max range").value.x = 300.0f;
    EXPECT_NE(CvarTreeToString(vx->GetCvarBranch()).find("\"trace max range\""), std::string::npos);

    CommandObserver observer;
    commandObserverInstall(&observer);
    voxelizationStep(vx.get(), raytracePartition);
    commandObserverInstall(nullptr);
    EXPECT_TRUE(observer.commands.empty());
    EXPECT_TRUE(vx->settings.voxelized);
    EXPECT_EQ(gpuValidationErrors(), 0);
}
