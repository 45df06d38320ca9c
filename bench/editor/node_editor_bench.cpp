/*
 * Measures the cost of drawing one frame of the node editor window without a visible display, for
 * an empty graph and for chains of 500 and 1000 nodes. EditorGraph builds the whole setting in its
 * constructor, and its destructor takes it down again, so each benchmark run starts from its own
 * graph. The editor lives in globals (current project, canvas context, nodeEditor), so only one
 * EditorGraph may exist at a time.
 */
#include "core/data_files.h"
#include "core/log.h"
#include "core/project.h"
#include "editor/node_canvas.h"
#include "editor/node_editor.h"
#include "fx/scene/scene_components.h"
#include "graph/component_registry.h"
#include "graph/cvar.h"
#include "graph/engine_component.h"
#include "graph/resource_registry.h"
#include "headless_ui.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <string>

namespace
{
// n scene nodes in rows of 40, each but the first taking the previous one as its child, all in view.
struct EditorGraph
{
    explicit EditorGraph(int64_t n) : ui(ImVec2(1920, 1080)), project("bench")
    {
        logSetConsoleEcho(false);
        CvarTreeReset();
        registryInstallFactory();
        fxSceneInstallHooks();
        projectMakeCurrent(&project);
        canvasContextCreate();
        nodeEditor = new NodeEditor();
        for (int64_t i = 0; i < n; ++i)
        {
            EngineComponent* component = componentRegistryCreate(i % 2 ? "Null" : "SceneGroup", std::to_string(i));
            component->addChildInputPin();
            component->addEntityOutputPin();
            // Node 41 lands in column 1, row 1, at (150, 90).
            component->editorX = float(i % 40) * 150.0f;
            component->editorY = float(i / 40) * 90.0f;
            appendComponentToCurrentList(component);
            if (i > 0)
                component->childInput->connections = {project.components[size_t(i - 1)]->entityOutput->id};
        }
        ui.runFrames(1, [] { uiDrawNodeEditorWindow(); });
        // At 0.3 the last column starts at 39 * 150 * 0.3 = 1755 of 1920 pixels, and the last row
        // of 1000 nodes at 24 * 90 * 0.3 = 648 of 1080.
        canvasSetZoom(0.3f);
        ui.runFrames(2, [] { uiDrawNodeEditorWindow(); });
    }
    ~EditorGraph()
    {
        delete nodeEditor;
        nodeEditor = nullptr;
        canvasContextDestroy();
        for (EngineComponent* component : project.components)
            delete component;
        // Emptied while the project member still exists, since its pointers now dangle.
        project.components.clear();
        projectMakeCurrent(nullptr);
    }

    HeadlessUi ui;
    Project project;
};

// One whole UI frame of the node editor window; the CPU column is the benchmark thread's time.
void NodeEditorFrame(benchmark::State& state)
{
    EditorGraph graph(state.range(0));
    for (auto _ : state)
        graph.ui.runFrames(1, [] { uiDrawNodeEditorWindow(); });
    benchmark::DoNotOptimize(graph.ui.drawData()->TotalVtxCount);
}
BENCHMARK(NodeEditorFrame)->Arg(0)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);
} // namespace
