#include "core/log.h"
#include "core/project.h"
#include "fx/scene/transform_nodes.h"
#include "graph/engine_component.h"
#include "graph/graph_evaluation.h"
#include "graph/render_item.h"
#include "log_capture.h"
#include "renderer/deferred_state.h"
#include "renderer/layer_scene.h"
#include "renderer/scene_stages.h"
#include "renderer/step_list.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

// The hierarchy is walked every frame: a parent cycle is reported when it appears, not at every frame while it
// stays, and again when it is made anew.
TEST(SceneHierarchy, AParentCycleIsReportedOncePerCause)
{
    logSetConsoleEcho(false);
    Project project("cycle");
    projectMakeCurrent(&project);
    std::unique_ptr<EngineComponent> a(scenegroupfx::Create("a")), b(scenegroupfx::Create("b"));
    for (EngineComponent* component : {a.get(), b.get()})
    {
        appendComponentToCurrentList(component);
        component->addChildInputPin();
        component->addEntityOutputPin();
    }
    a->childInput->connections = {b->entityOutput->id};
    b->childInput->connections = {a->entityOutput->id};
    Matrix identity;
    mat4Identity(&identity);
    const auto reportsOver = [&](int frames)
    {
        const std::string log = capturedLog(
            [&]
            {
                for (int frame = 0; frame < frames; ++frame)
                {
                    RenderList list;
                    list.items.push_back(makeRenderItem({}, a.get(), identity));
                    list.items.push_back(makeRenderItem({}, b.get(), identity));
                    sceneHierarchy.clear();
                    updateSceneHierarchy(list);
                }
            });
        size_t reports = 0;
        for (size_t at = log.find("Parent or target links form a cycle"); at != std::string::npos;
             at = log.find("Parent or target links form a cycle", at + 1))
            reports++;
        EXPECT_TRUE(reports == 0 || log.find("in <projects/cycle/graph.json>") != std::string::npos) << log;
        return reports;
    };
    EXPECT_EQ(reportsOver(3), 1u);
    b->childInput->connections.clear();
    EXPECT_EQ(reportsOver(1), 0u);
    b->childInput->connections = {a->entityOutput->id};
    EXPECT_EQ(reportsOver(3), 1u);

    // Made anew and evaluated first, as in a frame: the evaluation names the cycle, and the hierarchy walk that
    // meets it again in the same frame does not name it a second time.
    b->childInput->connections.clear();
    EXPECT_EQ(reportsOver(1), 0u);
    b->childInput->connections = {a->entityOutput->id};
    const std::string log = capturedLog(
        [&]
        {
            for (int frame = 0; frame < 3; ++frame)
            {
                RenderList list;
                ++evaluationStamp;
                evaluateComponent(&list, a.get(), {}, evaluationStamp);
                sceneHierarchy.clear();
                updateSceneHierarchy(list);
                renderListDestroy(list);
            }
        });
    EXPECT_EQ(log.find("Parent or target links form a cycle"), std::string::npos) << log;
    EXPECT_NE(log.find("Links of component a form a cycle (<a>, <b>)"), std::string::npos) << log;

    sceneHierarchy.clear();
    project.components.clear();
    projectMakeCurrent(nullptr);
}

// A priming run makes what the layer's generators read later in a frame; the stages that only light and compose
// the picture, and the editor's pick, are left out of it, the others kept in their order.
TEST(SceneStages, APrimingRunLeavesOutTheStagesThatOnlyMakeThePicture)
{
    using S = SceneStage;
    const std::vector<S> all = {S::RenderBegin,      S::ShadowmapFinalize,   S::GeometryPartition, S::Voxelization,
                                S::ComponentPicking, S::DownscaleShadowmaps, S::VolumetricFog,     S::VoxelLighting,
                                S::AmbientOcclusion, S::Background,          S::VoxelizationDebug, S::Lighting,
                                S::RenderEnd,        S::Wireframe,           S::Composite,         S::ShadowmapCleanup};
    const std::vector<S> primed = {S::RenderBegin,         S::ShadowmapFinalize, S::GeometryPartition, S::Voxelization,
                                   S::DownscaleShadowmaps, S::RenderEnd,         S::ShadowmapCleanup};
    DeferredRendererState state;
    SceneStageItems stages(nullptr, nullptr);
    for (const bool priming : {false, true})
    {
        SCOPED_TRACE(priming);
        state.priming = priming;
        currentDeferredState = &state;
        std::vector<RenderStep> steps;
        for (const SceneStageRow& row : sceneStages)
            stages.append(&steps, row.stage, nullptr);
        std::vector<Renderer::Pass> passes, expected;
        for (const RenderStep& step : steps)
            passes.push_back(step.pass);
        for (const S stage : priming ? primed : all)
            expected.push_back(sceneStages[size_t(stage)].pass);
        EXPECT_EQ(passes, expected);
    }
    currentDeferredState = nullptr;
}
