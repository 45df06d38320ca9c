#include "core/log.h"
#include "core/project.h"
#include "fx/scene/transform_nodes.h"
#include "graph/engine_component.h"
#include "graph/render_item.h"
#include "log_capture.h"
#include "renderer/layer_scene.h"

#include <gtest/gtest.h>

#include <memory>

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

    sceneHierarchy.clear();
    project.components.clear();
    projectMakeCurrent(nullptr);
}
